/*
 * Tests how volume definitions are stored under one registry key, with a subkey per drive letter,
 * and read back as one packed list. Save turns a Definition into the arguments of
 * SettingsSaveAutoVolume; List fetches the records and Split cuts them into copies that the tests
 * compare. Some tests change raw values between saving and listing to see what the reader refuses,
 * and one plants the older single-value layout for conversion. All share autoKey_, which must be
 * opened again after a Reboot.
 */
#include "settings/auto_volumes.h"

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "pool.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "registry_fixture.h"

namespace {

// One definition as a caller passes it to SettingsSaveAutoVolume.
struct Definition {
    // The defaults form a definition that is accepted as it stands: a 64 MiB NTFS memory volume on
    // E without an image. A test therefore changes only the fields it is about.
    WCHAR letter = u'e';
    std::u16string letters;
    // Zero means "take the size of letters", so a non-zero count overrides the true number and can
    // contradict the letters passed.
    ULONG count = 0; // with letters: letters.size()
    ULONG mountFlags = TV_MOUNT_MEMORY;
    ULONG numaNode = 0;
    ULONG properties = 0;
    ULONGLONG size = 64ull << 20;
    ULONG fileSystem = TV_FS_NTFS;
    const char *label = nullptr;
    const char16_t *path = nullptr;
    ULONG pathCut = 0; // bytes taken off the path's length (odd lengths)
    std::vector<UCHAR> folders;
    bool nullFolders = false; // folders pointer null while foldersLength may be set
    // Zero means the size of folders; any other number is passed on as it is, even with a null
    // pointer.
    ULONG foldersLength = 0;
    ULONG autoflushFlags = 0;
    ULONG autoflushPeriod = 0;
    const char16_t *owner = nullptr;
    // Without this, empty letters still go out as a valid pointer with a count of 0.
    bool nullLetters = false;
};

// Each entry is its length in bytes, low byte first, then the UTF-16 text without terminator.
// "\Temp" has 5 characters and becomes 10, 0 and 10 bytes of text; with "\a\b" (8, 0 and 8 bytes)
// the whole block is 12 + 10 = 22 bytes.
std::vector<UCHAR> Folders(std::initializer_list<const char16_t *> paths) {
    std::vector<UCHAR> bytes;
    for (const char16_t *path : paths) {
        USHORT length = (USHORT)(std::char_traits<char16_t>::length(path) * 2);
        bytes.push_back((UCHAR)length);
        bytes.push_back((UCHAR)(length >> 8));
        const UCHAR *raw = reinterpret_cast<const UCHAR *>(path);
        bytes.insert(bytes.end(), raw, raw + length);
    }
    return bytes;
}

// Absent strings are passed as null pointers, not as empty strings. The string headers only point
// into d and the locals here, which live until the call returns.
NTSTATUS Save(HANDLE autoKey, const Definition &d) {
    ANSI_STRING label;
    if (d.label != nullptr) {
        label.Length = label.MaximumLength = (USHORT)strlen(d.label);
        label.Buffer = const_cast<char *>(d.label);
    }
    UNICODE_STRING path = d.path != nullptr ? View(d.path) : UNICODE_STRING{};
    path.Length = (USHORT)(path.Length - d.pathCut);
    UNICODE_STRING owner = d.owner != nullptr ? View(d.owner) : UNICODE_STRING{};
    ULONG count = d.count != 0 ? d.count : (ULONG)d.letters.size();
    ULONG foldersLength = d.foldersLength != 0 ? d.foldersLength : (ULONG)d.folders.size();
    const void *folders = d.nullFolders || d.folders.empty() ? nullptr : d.folders.data();
    return SettingsSaveAutoVolume(
        autoKey, d.letter, d.nullLetters ? nullptr : (const WCHAR *)d.letters.data(), count, d.mountFlags, d.numaNode,
        d.properties, d.size, d.fileSystem, d.label != nullptr ? &label : nullptr, d.path != nullptr ? &path : nullptr,
        folders, foldersLength, d.autoflushFlags, d.autoflushPeriod, d.owner != nullptr ? &owner : nullptr);
}

// A field of a packed record, by value (no reference to a misaligned field).
template <typename T> T V(T value) {
    return value;
}

// A record of a list, with its variable parts.
struct Record {
    TvAutoVolumeRecord head;
    std::string label;
    std::u16string path;
    std::vector<UCHAR> folders;
};

// The records lie back to back, each a fixed head followed by label, path and folders. The parts
// have no terminators, so the lengths in the head are the only way to find where one ends and the
// next begins.
std::vector<Record> Split(const TvAutoVolumeRecord *list, ULONG count) {
    std::vector<Record> records;
    const UCHAR *at = reinterpret_cast<const UCHAR *>(list);
    for (ULONG i = 0; i < count; ++i) {
        Record r;
        // Copied instead of read in place, since a record can start at an odd address: one without
        // variable parts is 95 bytes long.
        memcpy(&r.head, at, sizeof(r.head));
        const UCHAR *part = at + sizeof(r.head);
        r.label.assign(reinterpret_cast<const char *>(part), r.head.LabelLength);
        part += r.head.LabelLength;
        // PathLength counts bytes, while the string is sized in characters.
        r.path.resize(r.head.PathLength / 2);
        memcpy(r.path.data(), part, r.head.PathLength);
        part += r.head.PathLength;
        r.folders.assign(part, part + r.head.FoldersLength);
        at += TvAutoVolumeRecordSize(r.head);
        records.push_back(r);
    }
    return records;
}

// The engine's "Options\Auto" key, open for each test and again after a reboot.
class AutoVolumesTest : public ServiceKeyTest {
protected:
    void SetUp() override {
        ServiceKeyTest::SetUp();
        OpenAutoKey();
    }
    // Create opens the keys when they exist, so this serves both the first boot and the time after
    // a reboot. The Options handle is needed only to reach Auto and is closed before the check, so
    // a failure does not leave it open.
    void OpenAutoKey() {
        HANDLE options = Create(serviceKey_, u"Options");
        ASSERT_NE(options, nullptr);
        autoKey_ = Create(options, u"Auto");
        ZwClose(options);
        ASSERT_NE(autoKey_, nullptr);
    }
    // Runs while the kernel is still up. Clearing the handle matters when a test ends between a
    // reboot and OpenAutoKey: the next stop would otherwise close a handle of the previous boot.
    void OnStop() override {
        if (autoKey_ != nullptr) {
            ZwClose(autoKey_);
            autoKey_ = nullptr;
        }
    }
    // Hides the two-argument Open of the base class and looks under autoKey_. The caller closes
    // the handle.
    HANDLE Open(const char16_t *name) { return ServiceKeyTest::Open(autoKey_, name); }
    bool HasSubkey(const char16_t *name) {
        HANDLE key = Open(name);
        if (key != nullptr) {
            ZwClose(key);
        }
        return key != nullptr;
    }

    NTSTATUS List(std::vector<Record> *records) {
        // Both outputs start with values no good call would leave behind, so the checks below
        // prove that the function itself sets null and 0 when it fails or finds nothing.
        TvAutoVolumeRecord *list = reinterpret_cast<TvAutoVolumeRecord *>(1);
        ULONG count = 99;
        NTSTATUS status = SettingsEnumerateAutoVolumes(autoKey_, &list, &count);
        if (NT_SUCCESS(status) && count != 0) {
            *records = Split(list, count);
        } else {
            records->clear();
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(count, 0u);
        }
        PxFree(list);
        return status;
    }

    // Two definitions that use every value.
    static Definition Memory() {
        Definition d;
        d.letter = u'e';
        d.letters.assign({u'g', u'f'});
        // TV_MOUNT_FROM_REQUEST is passed on purpose: the listing must come back without it.
        d.mountFlags = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC | TV_MOUNT_FROM_REQUEST;
        d.numaNode = 1;
        d.properties = 0x4; // a bit of its own: no save without an image
        d.fileSystem = TvMakeFormatSpec(TV_FS_EXFAT, 12);
        d.label = "DATA";
        d.folders = Folders({u"\\Temp", u"\\a\\b"});
        d.autoflushFlags = 0x3;
        d.owner = u"S-1-5-21-100-200-300-1001";
        return d;
    }
    // The counterpart of Memory(): size 0 and no file system are accepted for a raw image. The
    // save properties and the autoflush period are allowed because there is a path; without one
    // the same values are refused.
    static Definition Image() {
        Definition d;
        d.letter = u'D';
        d.mountFlags = TV_MOUNT_RAW_IMAGE;
        d.size = 0;
        d.fileSystem = TV_FS_NONE;
        d.path = u"\\??\\C:\\images\\d.img";
        d.properties = 0x3;
        d.autoflushPeriod = 60;
        return d;
    }

    HANDLE autoKey_ = nullptr;
};

TEST_F(AutoVolumesTest, StoredDefinitionsListBackFieldByField) {
    ASSERT_EQ(Save(autoKey_, Memory()), STATUS_SUCCESS);
    ASSERT_EQ(Save(autoKey_, Image()), STATUS_SUCCESS);
    EXPECT_TRUE(HasSubkey(u"E:")) << "letter e is stored as E:";
    std::vector<Record> records;
    ASSERT_EQ(List(&records), STATUS_SUCCESS);
    ASSERT_EQ(records.size(), 2u);

    // D: was stored second but is expected first, so the list does not follow the order of saving.
    const Record &d = records[0];
    EXPECT_EQ(V(d.head.DriveLetter), u'D');
    EXPECT_EQ(V(d.head.MountFlags), (ULONG)TV_MOUNT_RAW_IMAGE);
    EXPECT_EQ(V(d.head.VolumeSize), 0u);
    EXPECT_EQ(d.path, u"\\??\\C:\\images\\d.img");
    EXPECT_EQ(V(d.head.LabelLength), 0u);
    EXPECT_EQ(V(d.head.FoldersLength), 0u);
    EXPECT_EQ(V(d.head.AdditionalLetterCount), 0u);
    EXPECT_EQ(V(d.head.Properties), 3u);
    EXPECT_EQ(V(d.head.AutoflushPeriod), 60u);
    // The path has 19 characters, 38 bytes, which makes this record 133 bytes long.
    EXPECT_EQ(TvAutoVolumeRecordSize(d.head), 95u + d.head.PathLength);

    const Record &e = records[1];
    Definition expected = Memory();
    EXPECT_EQ(V(e.head.DriveLetter), u'E');
    EXPECT_EQ(V(e.head.MountFlags), (ULONG)(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC)) << "bit 31 is never stored";
    EXPECT_EQ(V(e.head.NumaNodeIndex), 1u);
    EXPECT_EQ(V(e.head.Properties), 4u);
    EXPECT_EQ(V(e.head.VolumeSize), expected.size);
    EXPECT_EQ(V(e.head.FileSystem), expected.fileSystem);
    EXPECT_EQ(e.label, "DATA");
    EXPECT_EQ(V(e.head.PathLength), 0u) << "a record without image path";
    EXPECT_EQ(e.folders, expected.folders);
    EXPECT_EQ(V(e.head.AutoflushFlags), 3u);
    EXPECT_EQ(V(e.head.AutoflushPeriod), 0u);
    ASSERT_EQ(V(e.head.AdditionalLetterCount), 2u);
    EXPECT_EQ(V(e.head.AdditionalLetters[0]), u'G');
    EXPECT_EQ(V(e.head.AdditionalLetters[1]), u'F');
    // 4 bytes of label and 22 of folders give 121. The additional letters sit inside the fixed
    // head and add nothing to the size.
    EXPECT_EQ(TvAutoVolumeRecordSize(e.head), 95u + 4 + expected.folders.size());

    PUNICODE_STRING owner = nullptr;
    ASSERT_EQ(SettingsQueryAutoVolumeOwner(autoKey_, u'e', &owner), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(owner->Buffer, owner->Length / 2), u"S-1-5-21-100-200-300-1001");
    PxFreeString(&owner);
    // A definition without an owner is reported as an error of its own, and the pointer must come
    // back null so that the caller has nothing to free.
    EXPECT_EQ(SettingsQueryAutoVolumeOwner(autoKey_, u'D', &owner), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(owner, nullptr);
}

TEST_F(AutoVolumesTest, StoringAgainReplacesTheWholeDefinition) {
    ASSERT_EQ(Save(autoKey_, Memory()), STATUS_SUCCESS);
    Definition plain;
    plain.letter = u'E';
    ASSERT_EQ(Save(autoKey_, plain), STATUS_SUCCESS);
    HANDLE key = Open(u"E:");
    ASSERT_NE(key, nullptr);
    // Memory() wrote the first four of these values and the second save has none of them, so each
    // must be deleted, not left over from the earlier definition. The image path was absent both
    // times.
    for (const char16_t *name : {AUTOVOL_VOLUME_LABEL, AUTOVOL_INITIAL_FOLDERS, AUTOVOL_ADDITIONAL_LETTERS,
                                 AUTOVOL_OWNER, AUTOVOL_IMAGE_PATH}) {
        EXPECT_FALSE(HasValue(key, name)) << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
    ZwClose(key);
    std::vector<Record> records;
    ASSERT_EQ(List(&records), STATUS_SUCCESS);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(TvAutoVolumeRecordSize(records[0].head), 95u);
    EXPECT_EQ(V(records[0].head.AdditionalLetterCount), 0u);
}

TEST_F(AutoVolumesTest, BadDefinitionsAreRefusedAndChangeNothing) {
    struct Case {
        const char *name;
        // Applied to a fresh default Definition, so the change made here is the only reason for
        // the refusal.
        std::function<void(Definition &)> change;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"digit letter", [](Definition &d) { d.letter = u'1'; }, STATUS_INVALID_PARAMETER},
        {"letter after Z", [](Definition &d) { d.letter = u'['; }, STATUS_INVALID_PARAMETER},
        {"accented letter", [](Definition &d) { d.letter = u'\u00e9'; }, STATUS_INVALID_PARAMETER},
        {"file system 5", [](Definition &d) { d.fileSystem = 5; }, STATUS_INVALID_PARAMETER},
        {"image volume without path", [](Definition &d) { d.mountFlags = 0; }, STATUS_INVALID_PARAMETER},
        {"odd folders length",
         [](Definition &d) {
             // The first entry uses 4 of the 5 bytes; the one left over is too short to hold
             // another length.
             d.folders = {2, 0, 'a', 0, 'b'};
         },
         STATUS_INVALID_PARAMETER},
        {"folders not filling their length",
         [](Definition &d) {
             // The entry announces 8 bytes of text but only 2 follow.
             d.folders = {8, 0, 'a', 0};
         },
         STATUS_INVALID_PARAMETER},
        {"length without folders",
         [](Definition &d) {
             d.nullFolders = true;
             d.foldersLength = 4;
         },
         STATUS_INVALID_PARAMETER},
        {"count without letters",
         [](Definition &d) {
             d.nullLetters = true;
             d.count = 1;
         },
         STATUS_INVALID_PARAMETER},
        {"27 additional letters", [](Definition &d) { d.letters = std::u16string(27, u'F'); },
         STATUS_INVALID_PARAMETER},
        {"additional letter not a letter", [](Definition &d) { d.letters = u"F:"; }, STATUS_INVALID_PARAMETER},
        {"odd path length",
         [](Definition &d) {
             d.path = u"\\??\\C:\\x";
             d.pathCut = 1;
         },
         STATUS_OBJECT_PATH_SYNTAX_BAD},
        {"owner not a SID", [](Definition &d) { d.owner = u"S-1-5-x"; }, STATUS_INVALID_PARAMETER},
        {"owner without sub-authority", [](Definition &d) { d.owner = u"S-1-5"; }, STATUS_INVALID_PARAMETER},
        // Saves that run without a caller, as the live requests refuse them.
        {"save at shutdown without image", [](Definition &d) { d.properties = 0x1; }, STATUS_INVALID_DEVICE_STATE},
        {"save at sleep without image", [](Definition &d) { d.properties = 0x3; }, STATUS_INVALID_DEVICE_STATE},
        {"autoflush without image", [](Definition &d) { d.autoflushPeriod = 60; }, STATUS_INVALID_DEVICE_STATE},
        {"save at shutdown, load only",
         [](Definition &d) {
             // A path is given here, so the missing image of the cases above is not the reason: a
             // load-only volume cannot be combined with a save at shutdown.
             d.mountFlags |= TV_MOUNT_LOAD_ONLY;
             d.path = u"\\??\\C:\\images\\e.img";
             d.properties = 0x1;
         },
         STATUS_INVALID_DEVICE_STATE},
    };
    // Stored under E, the letter most cases use as well. None of the cases sets a label, so a
    // refused save that wrote anything over it would show as a lost "KEPT".
    Definition earlier;
    earlier.label = "KEPT";
    ASSERT_EQ(Save(autoKey_, earlier), STATUS_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Definition d;
        c.change(d);
        EXPECT_EQ(Save(autoKey_, d), c.status);
        std::vector<Record> records;
        ASSERT_EQ(List(&records), STATUS_SUCCESS);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].label, "KEPT");
    }
    EXPECT_EQ(SettingsSaveAutoVolume(nullptr, u'E', nullptr, 0, TV_MOUNT_MEMORY, 0, 0, 1, 0, nullptr, nullptr, nullptr,
                                     0, 0, 0, nullptr),
              STATUS_INVALID_PARAMETER);
}

TEST_F(AutoVolumesTest, DeleteOneAndDeleteAll) {
    ASSERT_EQ(Save(autoKey_, Memory()), STATUS_SUCCESS);
    ASSERT_EQ(Save(autoKey_, Image()), STATUS_SUCCESS);
    // The lower-case letter must find the subkey "E:", and the definition of D must stay.
    EXPECT_EQ(SettingsDeleteAutoVolume(autoKey_, u'e'), STATUS_SUCCESS);
    EXPECT_FALSE(HasSubkey(u"E:"));
    EXPECT_TRUE(HasSubkey(u"D:"));
    // Deleting what is not there counts as success, so callers need not check first.
    EXPECT_EQ(SettingsDeleteAutoVolume(autoKey_, u'E'), STATUS_SUCCESS) << "a letter without definition";
    for (WCHAR bad : {u'#', u'1', u'\u00e9', u'\0'}) {
        EXPECT_EQ(SettingsDeleteAutoVolume(autoKey_, bad), STATUS_INVALID_PARAMETER) << (int)bad;
    }

    // Names of two characters beginning with a letter are definitions to delete-all,
    // even when they could not be read ("E1"); others stay.
    for (const char16_t *name : {u"E1", u"12", u"Other"}) {
        HANDLE key = Create(autoKey_, name);
        ASSERT_NE(key, nullptr);
        ZwClose(key);
    }
    std::vector<Record> records;
    ASSERT_EQ(List(&records), STATUS_SUCCESS) << "E1 is not read";
    // Only D: is left to list; the three names just created are passed over without an error.
    EXPECT_EQ(records.size(), 1u);
    // An empty "F:" is a definition without its values: the whole list fails.
    HANDLE empty = Create(autoKey_, u"F:");
    ASSERT_NE(empty, nullptr);
    ZwClose(empty);
    EXPECT_EQ(List(&records), STATUS_OBJECT_NAME_NOT_FOUND);
    // Works although the listing has just failed: names alone decide what is deleted, so a
    // definition that cannot be read can still be removed.
    EXPECT_EQ(SettingsDeleteAllAutoVolumes(autoKey_), STATUS_SUCCESS);
    for (const char16_t *name : {u"D:", u"E1", u"F:"}) {
        EXPECT_FALSE(HasSubkey(name));
    }
    EXPECT_TRUE(HasSubkey(u"12"));
    EXPECT_TRUE(HasSubkey(u"Other"));
    ASSERT_EQ(List(&records), STATUS_SUCCESS);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(SettingsDeleteAllAutoVolumes(autoKey_), STATUS_SUCCESS) << "nothing left to delete";
}

TEST_F(AutoVolumesTest, BadRegistryValuesAreRefused) {
    // 27 characters and the terminator make the 56 bytes passed as the size below.
    const std::u16string many(27, u'H');
    const ULONG fat32 = TV_FS_FAT32, bad = 7, flags = TV_MOUNT_MEMORY | TV_MOUNT_FROM_REQUEST;
    const ULONGLONG wide = 1;
    const UCHAR oddFolders[] = {2, 0, 'a', 0, 'b'};
    // The entry claims 9 bytes of text where only 2 follow.
    const UCHAR overrun[] = {9, 0, 'a', 0};
    struct Case {
        const char *name;
        const char16_t *value;
        ULONG type; // REG_NONE: delete the value
        const void *data;
        // In bytes, and for strings including the terminator: u"ab" is 6.
        ULONG size;
        NTSTATUS status;
        // Set for the cases that must still list; it receives the one record. Null where the
        // listing has to fail.
        std::function<void(const Record &)> check;
    };
    const Case cases[] = {
        {"mount flags missing", AUTOVOL_MOUNT_FLAGS, REG_NONE, nullptr, 0, STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
        {"mount flags as qword", AUTOVOL_MOUNT_FLAGS, REG_QWORD, &wide, 8, STATUS_OBJECT_TYPE_MISMATCH, nullptr},
        {"size of 4 bytes", AUTOVOL_VOLUME_SIZE, REG_QWORD, &fat32, 4, STATUS_INVALID_BUFFER_SIZE, nullptr},
        {"numa node missing", AUTOVOL_NUMA_NODE, REG_NONE, nullptr, 0, STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
        {"file system 7", AUTOVOL_FILE_SYSTEM, REG_DWORD, &bad, 4, STATUS_INVALID_PARAMETER, nullptr},
        {"folders as string", AUTOVOL_INITIAL_FOLDERS, REG_SZ, u"ab", 6, STATUS_OBJECT_TYPE_MISMATCH, nullptr},
        {"folders of odd length", AUTOVOL_INITIAL_FOLDERS, REG_BINARY, oddFolders, 5, STATUS_INVALID_PARAMETER,
         nullptr},
        {"folder entry past the end", AUTOVOL_INITIAL_FOLDERS, REG_BINARY, overrun, 4, STATUS_INVALID_PARAMETER,
         nullptr},
        {"27 additional letters", AUTOVOL_ADDITIONAL_LETTERS, REG_SZ, many.c_str(), 56, STATUS_INVALID_PARAMETER,
         nullptr},
        {"additional letter not a letter", AUTOVOL_ADDITIONAL_LETTERS, REG_SZ, u"F1", 6, STATUS_INVALID_PARAMETER,
         nullptr},
        {"autoflush period as string", AUTOVOL_AUTOFLUSH_PERIOD, REG_SZ, u"60", 6, STATUS_OBJECT_TYPE_MISMATCH,
         nullptr},
        {"image path as binary", AUTOVOL_IMAGE_PATH, REG_BINARY, "ab", 2, STATUS_OBJECT_TYPE_MISMATCH, nullptr},
        {"autoflush flags missing count as 0", AUTOVOL_AUTOFLUSH_FLAGS, REG_NONE, nullptr, 0, STATUS_SUCCESS,
         [](const Record &r) { EXPECT_EQ(V(r.head.AutoflushFlags), 0u); }},
        {"unreadable label is no label", AUTOVOL_VOLUME_LABEL, REG_DWORD, &fat32, 4, STATUS_SUCCESS,
         [](const Record &r) { EXPECT_EQ(V(r.head.LabelLength), 0u); }},
        {"bit 31 of stored flags dropped", AUTOVOL_MOUNT_FLAGS, REG_DWORD, &flags, 4, STATUS_SUCCESS,
         [](const Record &r) { EXPECT_EQ(V(r.head.MountFlags), (ULONG)TV_MOUNT_MEMORY); }},
        {"additional letters upper-cased", AUTOVOL_ADDITIONAL_LETTERS, REG_SZ, u"xy", 6, STATUS_SUCCESS,
         [](const Record &r) {
             ASSERT_EQ(V(r.head.AdditionalLetterCount), 2u);
             EXPECT_EQ(V(r.head.AdditionalLetters[1]), u'Y');
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Saving replaces the whole definition, which repairs the value that the previous case
        // damaged. Each case thus starts with one broken value and no more.
        ASSERT_EQ(Save(autoKey_, Memory()), STATUS_SUCCESS);
        HANDLE key = Open(u"E:");
        ASSERT_NE(key, nullptr);
        if (c.type == REG_NONE) {
            UNICODE_STRING name = View(c.value);
            ASSERT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
        } else {
            Set(key, c.value, c.type, c.data, c.size);
        }
        ZwClose(key);
        std::vector<Record> records;
        // One bad value fails the whole listing, but not every oddity counts as bad: a label of
        // the wrong type or missing autoflush flags are tolerated, while folders, an image path or
        // an autoflush period of the wrong type are not.
        EXPECT_EQ(List(&records), c.status);
        if (c.check) {
            ASSERT_EQ(records.size(), 1u);
            c.check(records[0]);
        }
    }

    // A file-backed definition whose path value went missing cannot be brought back.
    ASSERT_EQ(SettingsDeleteAutoVolume(autoKey_, u'E'), STATUS_SUCCESS);
    ASSERT_EQ(Save(autoKey_, Image()), STATUS_SUCCESS);
    HANDLE key = Open(u"D:");
    ASSERT_NE(key, nullptr);
    UNICODE_STRING name = View(AUTOVOL_IMAGE_PATH);
    ASSERT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
    std::vector<Record> records;
    // Not STATUS_OBJECT_NAME_NOT_FOUND, as for missing mount flags: a path may be absent, as it is
    // for memory volumes. It is the combination with a file-backed volume that is refused.
    EXPECT_EQ(List(&records), STATUS_INVALID_PARAMETER);
    // A recorded owner that is not a SID string is refused.
    Set(key, AUTOVOL_OWNER, REG_SZ, u"Administrator", 28);
    ZwClose(key);
    PUNICODE_STRING owner = nullptr;
    // The query has its own status for a bad owner, whereas saving one gives
    // STATUS_INVALID_PARAMETER. It reads the owner apart from the rest, so the missing path does
    // not get in the way.
    EXPECT_EQ(SettingsQueryAutoVolumeOwner(autoKey_, u'D', &owner), STATUS_INVALID_SID);
    EXPECT_EQ(owner, nullptr);
}

// The older layout: one REG_BINARY value per letter directly under "Options\Auto".
std::vector<UCHAR> OldValue(USHORT letter, ULONG flags, ULONG properties, ULONGLONG size, ULONG spec,
                            const std::string &label, const std::u16string &path) {
    USHORT labelLength = (USHORT)label.size(), pathLength = (USHORT)(path.size() * 2);
    // A fixed part of 26 bytes, then the label and the path without terminators. The fields are
    // not aligned, hence the copies: with the label "OLD" the path starts at offset 29, and 14
    // characters of path end the value at 57 bytes.
    std::vector<UCHAR> data(26 + labelLength + pathLength);
    memcpy(&data[0], &letter, 2);
    memcpy(&data[2], &flags, 4);
    memcpy(&data[6], &properties, 4);
    memcpy(&data[10], &size, 8);
    memcpy(&data[18], &spec, 4);
    memcpy(&data[22], &labelLength, 2);
    memcpy(&data[24], &pathLength, 2);
    std::copy(label.begin(), label.end(), data.begin() + 26);
    // With an empty path the offset below would be the size of the vector, and indexing there is
    // not allowed.
    if (pathLength != 0)
        memcpy(&data[26 + labelLength], path.data(), pathLength);
    return data;
}

TEST_F(AutoVolumesTest, OldOneValueFormIsConverted) {
    auto good = OldValue(u'd', TV_MOUNT_MEMORY, 1, 64ull << 20, TV_FS_NTFS, "OLD", u"\\??\\C:\\old.img");
    // Well-formed, but without the memory flag it describes a file-backed volume, which needs a
    // path.
    auto noPath = OldValue(u'G', 0, 0, 1ull << 20, TV_FS_FAT, "", u"");
    auto zeroSize = OldValue(u'F', TV_MOUNT_MEMORY, 0, 0, TV_FS_FAT, "", u"");
    auto badLength = OldValue(u'H', TV_MOUNT_MEMORY, 0, 1ull << 20, TV_FS_FAT, "AB", u"");
    // One byte more than the lengths inside account for: 26 + 2 = 28, but the value has 29.
    badLength.push_back(0);
    auto badFs = OldValue(u'I', TV_MOUNT_MEMORY, 0, 1ull << 20, 9, "", u"");
    const ULONG dword = 1;
    Set(autoKey_, u"D:", REG_BINARY, good.data(), (ULONG)good.size());
    Set(autoKey_, u"F:", REG_BINARY, zeroSize.data(), (ULONG)zeroSize.size());
    Set(autoKey_, u"H:", REG_BINARY, badLength.data(), (ULONG)badLength.size());
    Set(autoKey_, u"I:", REG_BINARY, badFs.data(), (ULONG)badFs.size());
    Set(autoKey_, u"J:", REG_DWORD, &dword, 4);
    Set(autoKey_, u"G:", REG_BINARY, noPath.data(), (ULONG)noPath.size());
    // Valid contents under a name that is not a drive letter; the conversion must leave it alone.
    Set(autoKey_, u"Keep", REG_BINARY, good.data(), (ULONG)good.size());

    // The last value is refused by the store (a file-backed volume without path) and kept.
    EXPECT_EQ(SettingsConvertOldAutoVolumes(autoKey_), STATUS_INVALID_PARAMETER);
    // The old value is gone once its definition is stored. The subkey that replaces it has the
    // same name, "D:", but keys and values do not clash.
    EXPECT_FALSE(HasValue(autoKey_, u"D:"));
    for (const char16_t *malformed : {u"F:", u"H:", u"I:", u"J:"}) {
        EXPECT_FALSE(HasValue(autoKey_, malformed)) << "malformed values are deleted";
    }
    EXPECT_TRUE(HasValue(autoKey_, u"G:"));
    EXPECT_TRUE(HasValue(autoKey_, u"Keep"));

    std::vector<Record> records;
    ASSERT_EQ(List(&records), STATUS_SUCCESS);
    // Only D: became a definition: the malformed values were dropped without leaving a partly
    // written subkey.
    ASSERT_EQ(records.size(), 1u);
    const Record &d = records[0];
    EXPECT_EQ(V(d.head.DriveLetter), u'D');
    EXPECT_EQ(V(d.head.MountFlags), (ULONG)TV_MOUNT_MEMORY);
    EXPECT_EQ(V(d.head.Properties), 1u);
    EXPECT_EQ(V(d.head.VolumeSize), 64ull << 20);
    EXPECT_EQ(V(d.head.FileSystem), (ULONG)TV_FS_NTFS);
    EXPECT_EQ(d.label, "OLD");
    EXPECT_EQ(d.path, u"\\??\\C:\\old.img");

    // Nothing left to convert but the refused value.
    EXPECT_EQ(SettingsConvertOldAutoVolumes(autoKey_), STATUS_INVALID_PARAMETER);
    // This removes definitions, that is subkeys, and G has none. The old value of the same name
    // stays and has to be deleted separately below.
    ASSERT_EQ(SettingsDeleteAutoVolume(autoKey_, u'G'), STATUS_SUCCESS);
    UNICODE_STRING name = View(u"G:");
    ASSERT_EQ(ZwDeleteValueKey(autoKey_, &name), STATUS_SUCCESS);
    EXPECT_EQ(SettingsConvertOldAutoVolumes(autoKey_), STATUS_SUCCESS);
}

TEST_F(AutoVolumesTest, DefinitionsSurviveAReboot) {
    ASSERT_EQ(Save(autoKey_, Memory()), STATUS_SUCCESS);
    ASSERT_EQ(Save(autoKey_, Image()), STATUS_SUCCESS);
    std::vector<Record> before;
    ASSERT_EQ(List(&before), STATUS_SUCCESS);

    // This closes autoKey_ through OnStop, so the key must be opened again before the list is
    // read.
    Reboot();
    OpenAutoKey();

    std::vector<Record> after;
    ASSERT_EQ(List(&after), STATUS_SUCCESS);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        // Compares the raw bytes of the head, so the letter slots beyond AdditionalLetterCount
        // must match as well as the fields in use.
        EXPECT_EQ(memcmp(&after[i].head, &before[i].head, sizeof(TvAutoVolumeRecord)), 0) << i;
        EXPECT_EQ(after[i].label, before[i].label);
        EXPECT_EQ(after[i].path, before[i].path);
        EXPECT_EQ(after[i].folders, before[i].folders);
    }
    PUNICODE_STRING owner = nullptr;
    // The owner is not part of the listed record, so it needs a check of its own.
    ASSERT_EQ(SettingsQueryAutoVolumeOwner(autoKey_, u'E', &owner), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(owner->Buffer, owner->Length / 2), u"S-1-5-21-100-200-300-1001");
    PxFreeString(&owner);
}

} // namespace
