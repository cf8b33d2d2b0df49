// tvapi's auto-volume functions against the stand-in engine: the records sent byte for
// byte, the folder checks made before sending, and the readers over the list it returns.
#include <string>

#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "tvapi_fixture.h"

namespace {

using namespace tvapi_test;

// A record head as the engine keeps it; the variable parts follow.
Bytes Head(USHORT letter, ULONG flags, ULONG numa, ULONG properties, ULONGLONG size, ULONG fs, USHORT labelLength,
           USHORT pathLength, ULONG foldersLength, ULONG autoflushFlags, ULONG autoflushPeriod,
           std::u16string extra = u"") {
    // The fields are put in record order without padding: 30 bytes up to pathLength, then 13 up to
    // the count of extra letters, then the letter slots. The three lengths are byte counts of the
    // parts the caller appends, and nothing here checks them, which lets the damaged-reply test
    // lie about them.
    Builder b;
    b.Put(letter).Put(flags).Put(numa).Put(properties).Put(size).Put(fs).Put(labelLength).Put(pathLength);
    b.Put(foldersLength).Put(autoflushFlags).Put(autoflushPeriod).Put<UCHAR>((UCHAR)extra.size());
    // Unused slots are written as zero, so the head has the same length however many extra letters
    // there are.
    for (size_t i = 0; i < TV_MAX_ADDITIONAL_LETTERS; i++)
        b.Put<USHORT>(i < extra.size() ? extra[i] : 0);
    return b.Out;
}

// The head is taken by value, so the caller's bytes stay as they were and can be used again.
Bytes Concat(Bytes head, const Bytes &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A list reply: the count, then the records.
Bytes ListReply(ULONG count, const std::vector<Bytes> &records) {
    // The count is written as given and not taken from records, so a test can announce a record
    // that does not follow.
    Bytes out = Builder{}.Put(count).Out;
    for (const Bytes &r : records)
        out = Concat(out, r);
    return out;
}

// Makes a null pointer comparable and printable, and keeps it apart from an empty string.
std::u16string Wide(PCWSTR text) {
    return text ? std::u16string(text) : u"(null)";
}

// Lists stay allocated until TearDown, because the records that the tests walk through point into
// them.
struct AutoVolumes : TvapiTest {
    // The list as TvapiGetAutoVolumes gives it; the block is freed at the end of the test.
    TvAutoVolumeRecord *List(ULONG *count) {
        TvAutoVolumeRecord *list = nullptr;
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function with a
        // result does not allow.
        EXPECT_TRUE(TvapiGetAutoVolumes(&list, count)) << TvapiGetErrorCode();
        Blocks.push_back(list);
        return list;
    }
    void TearDown() override {
        // TvapiFree takes the address of a pointer; it gets that of the loop's copy.
        for (PVOID block : Blocks)
            TvapiFree(&block);
    }
    std::vector<PVOID> Blocks;
};

// Sends one volume through each form of the add call and compares the request with a record built
// by hand. The cases run in order on one engine, and the check after the loop relies on what they
// leave behind.
TEST_F(AutoVolumes, RecordsByteForByte) {
    const WCHAR extra[] = {u'S', u'T'};
    const WCHAR *folders[] = {u"\\Docs"};
    struct Case {
        const char *Name;
        std::function<BOOL8()> Call;
        Bytes Record;
    } cases[] = {
        {"plain form: no letters, node, folders or autoflush",
         [] {
             return TvapiAddAutoVolume(u'R', TV_MOUNT_MEMORY, 1, 64ull << 20, TvMakeFormatSpec(TV_FS_EXFAT, 0), "Lab",
                                       u"C:\\i.img");
         },
         Concat(Head(u'R', TV_MOUNT_MEMORY, 0, 1, 64ull << 20, TV_FS_EXFAT, 3, 24, 0, 0, 0),
                Builder{}.Ansi("Lab").Wide(u"\\??\\C:\\i.img").Out)},
        {"plain form without label or image",
         [] { return TvapiAddAutoVolume(u'Q', TV_MOUNT_MEMORY, 0, 1 << 20, 0, nullptr, nullptr); },
         Head(u'Q', TV_MOUNT_MEMORY, 0, 0, 1 << 20, 0, 0, 0, 0, 0, 0)},
        {"Ex form: the 150-byte record",
         [&] {
             return TvapiAddAutoVolumeEx(u'R', extra, 2, TV_MOUNT_MEMORY, 1, 2, 128ull << 20, TV_FS_NTFS, "abc",
                                         u"C:\\img\\disk1.img", folders, 1, 3, 60);
         },
         Concat(Head(u'R', TV_MOUNT_MEMORY, 1, 2, 128ull << 20, TV_FS_NTFS, 3, 40, 12, 3, 60, u"ST"),
                Builder{}.Ansi("abc").Wide(u"\\??\\C:\\img\\disk1.img").Put<USHORT>(10).Wide(u"\\Docs").Out)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRequest(c.Call, IOCTL_TV_ADD_AUTO_VOLUME, c.Record, 0);
    }
    // The head is 95 bytes; the label adds 3, the image path 20 characters or 40 bytes, and the
    // folder list 12: a 2-byte length and the 10 bytes of "\Docs".
    EXPECT_EQ(cases[2].Record.size(), 150u);
    ULONG count = 0;
    TvAutoVolumeRecord *list = List(&count);
    ASSERT_EQ(count, 2u); // Q, then R (the Ex form replaced the plain one)
    // The engine keeps its records ordered by letter, so Q comes first and the step from it lands
    // on the 150-byte R.
    TvAutoVolumeRecord *r = TvapiGetNextAutoVolume(list);
    EXPECT_EQ(TvapiGetAutoVolumeSize(r), 150u);
}

// A folder has to start with a single backslash and have a name after it. A refusal must happen in
// the library, which shows in the engine's log staying empty.
TEST_F(AutoVolumes, InitialFoldersAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const WCHAR *Folder;
        bool Accepted;
    } cases[] = {
        {u"\\Docs", true},      {u"\\a\\b", true}, {u"Docs", false}, {u"\\", false},
        {u"\\\\server", false}, {u"", false},      {nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Folder ? "folder" : "null") + " " + std::to_string(c.Accepted));
        // Drops what earlier cases sent, so the count below belongs to this case alone.
        fake_engine::TakeRequests();
        // The folder under test comes second, after a good one, so a check of the first entry only
        // would not pass.
        const WCHAR *folders[] = {u"\\Fine", c.Folder};
        // Gives the error code a known start, so a value left by the previous case cannot be taken
        // for this one's.
        SetLastError(ERROR_SUCCESS);
        BOOL8 ok = TvapiAddAutoVolumeEx(u'R', nullptr, 0, TV_MOUNT_MEMORY, 0, 0, 1 << 20, 0, nullptr, nullptr, folders,
                                        2, 0, 0);
        EXPECT_EQ(ok, c.Accepted ? TRUE : FALSE);
        EXPECT_EQ(TvapiGetErrorCode(), c.Accepted ? (ULONG)ERROR_SUCCESS : (ULONG)ERROR_INVALID_PARAMETER);
        EXPECT_EQ(fake_engine::TakeRequests().size(), c.Accepted ? 1u : 0u);
    }
    // An image path that cannot be made an NT path, and letters the caller did not give.
    EXPECT_FALSE(TvapiAddAutoVolume(u'R', TV_MOUNT_MEMORY, 0, 1 << 20, 0, nullptr, u""));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_NAME);
    // Announces three extra letters with a null array.
    EXPECT_FALSE(TvapiAddAutoVolumeEx(u'R', nullptr, 3, 0, 0, 0, 1, 0, nullptr, nullptr, nullptr, 0, 0, 0));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_PARAMETER);
    // The log was emptied at the end of the last case, so this covers the two refused calls above.
    EXPECT_TRUE(fake_engine::TakeRequests().empty());
}

// The three volumes are added in letter order, which is also the order of the list, so expected
// can be walked in step with it.
TEST_F(AutoVolumes, ListWalkAndReaders) {
    const WCHAR *folders[] = {u"\\Docs", u"\\Music\\Old"};
    ASSERT_TRUE(TvapiAddAutoVolume(u'E', TV_MOUNT_MEMORY, 0, 64ull << 20, TV_FS_FAT32, "", nullptr));
    ASSERT_TRUE(TvapiAddAutoVolumeEx(u'F', nullptr, 0, TV_MOUNT_MEMORY, 0, 1, 32ull << 20, TV_FS_EXFAT, "Work",
                                     u"c:\\images\\f.img", folders, 2, 3, 30));
    ASSERT_TRUE(TvapiAddAutoVolume(u'G', TV_MOUNT_MEMORY, 0, 16ull << 20, TV_FS_NTFS, "Big", nullptr));
    ULONG count = 0;
    TvAutoVolumeRecord *record = List(&count);
    ASSERT_EQ(count, 3u);
    struct Expected {
        WCHAR Letter;
        const char *Label;
        std::u16string Image;
        std::vector<std::u16string> Folders;
    } expected[] = {
        {u'E', "", u"(null)", {}},
        {u'F', "Work", u"C:\\images\\f.img", {u"\\Docs", u"\\Music\\Old"}},
        {u'G', "Big", u"(null)", {}},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(std::string(1, (char)e.Letter));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ((WCHAR)record->DriveLetter, e.Letter); // packed: read as a value
        PSTR label = TvapiGetAutoVolumeLabel(record);
        ASSERT_NE(label, nullptr);
        EXPECT_STREQ(label, e.Label);
        PWSTR image = TvapiGetAutoVolumeImagePath(record);
        EXPECT_EQ(Wide(image), e.Image);
        PWSTR *names = nullptr;
        // Any value but 0 would do: it shows that the call writes the count also for a record
        // without folders.
        ULONG folderCount = 7;
        ASSERT_TRUE(TvapiGetInitialFolders(record, &names, &folderCount));
        ASSERT_EQ(folderCount, e.Folders.size());
        for (ULONG i = 0; i < folderCount; i++)
            EXPECT_EQ(Wide(names[i]), e.Folders[i]);
        if (folderCount == 0) {
            EXPECT_EQ(names, nullptr);
        }
        // Label, image path and folder array are separate blocks, each freed once. The folder
        // names need no call of their own. An absent image or folder array is null and skipped.
        for (PVOID block : {(PVOID)label, (PVOID)image, (PVOID)names})
            if (block)
                TvapiFree(&block);
        // Moves on before the next round's null check, so a list that ends early fails there and
        // is not dereferenced.
        record = TvapiGetNextAutoVolume(record);
    }
    ASSERT_TRUE(TvapiDeleteAutoVolume(u'F'));
    List(&count);
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(TvapiDeleteAllAutoVolumes());
    TvAutoVolumeRecord *empty = List(&count);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(empty, nullptr); // a block all the same, for TvapiFree
    // The log still holds the adds and list calls, so the loop below picks out the two delete
    // codes.
    auto requests = fake_engine::TakeRequests();
    std::vector<ULONG> codes = Codes(requests);
    // Without this the loop could pass by finding no delete request at all.
    EXPECT_NE(std::find(codes.begin(), codes.end(), (ULONG)IOCTL_TV_DELETE_AUTO_VOLUME), codes.end());
    for (auto &r : requests) {
        if (r.Code == IOCTL_TV_DELETE_AUTO_VOLUME) {
            // The whole input is the letter as two bytes.
            EXPECT_EQ(r.Input, Builder{}.Put<USHORT>(u'F').Out);
        } else if (r.Code == IOCTL_TV_DELETE_ALL_AUTO_VOLUMES) {
            EXPECT_TRUE(r.Input.empty());
        }
    }
}

TEST_F(AutoVolumes, ImagePathsInTheirWin32Form) {
    struct Case {
        std::u16string Stored;
        std::u16string Shown;
    } cases[] = {
        {u"\\??\\c:\\x.img", u"C:\\x.img"},
        {u"\\DosDevices\\d:\\y.img", u"D:\\y.img"},
        {u"\\dosDEVICES\\e:\\z", u"E:\\z"},
        {u"\\Device\\HarddiskVolume1\\a", u"\\Device\\HarddiskVolume1\\a"},
        {u"\\??\\", u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Stored.begin(), c.Stored.end()));
        Bytes path;
        // Stores the path as UTF-16 units without a terminator; path.size() is then the byte
        // length the head needs.
        for (char16_t ch : c.Stored)
            path = Concat(path, Builder{}.Put<USHORT>(ch).Out);
        Bytes record = Concat(Head(u'R', 0, 0, 0, 1, 0, 0, (USHORT)path.size(), 0, 0, 0), path);
        // Replaces the engine's own list, so the record can hold path forms that were never sent
        // through the add call.
        fake_engine::SetAutoVolumeListReply(ListReply(1, {record}));
        ULONG count = 0;
        TvAutoVolumeRecord *list = List(&count);
        ASSERT_EQ(count, 1u);
        PWSTR shown = TvapiGetAutoVolumeImagePath(list);
        EXPECT_EQ(Wide(shown), c.Shown);
        PVOID block = shown;
        TvapiFree(&block);
    }
}

TEST_F(AutoVolumes, DamagedRepliesAndNullArguments) {
    Bytes head = Head(u'R', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0);
    // Each reply breaks off at a different place: within the 4-byte count, right after it, 50
    // bytes into the head, and in a label that claims 9 bytes but has one.
    struct Case {
        const char *Name;
        Bytes Reply;
    } cases[] = {
        {"shorter than the count", Bytes{1, 0}},
        {"a count without its record", ListReply(1, {})},
        {"a record cut short", ListReply(1, {Bytes(head.begin(), head.begin() + 50)})},
        {"a record longer than the reply", ListReply(1, {Concat(Head(u'R', 0, 0, 0, 1, 0, 9, 0, 0, 0, 0), {'a'})})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        fake_engine::SetAutoVolumeListReply(c.Reply);
        TvAutoVolumeRecord *list = nullptr;
        ULONG count = 0;
        EXPECT_FALSE(TvapiGetAutoVolumes(&list, &count));
        EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_DATA);
        // A refused reply must not leave the caller a block to free.
        EXPECT_EQ(list, nullptr);
    }
    // A folder list whose entry reaches past its end is refused, not walked.
    Bytes folders = Builder{}.Put<USHORT>(20).Wide(u"\\ab").Out;
    fake_engine::SetAutoVolumeListReply(
        ListReply(1, {Concat(Head(u'R', 0, 0, 0, 1, 0, 0, 0, (ULONG)folders.size(), 0, 0), folders)}));
    ULONG count = 0;
    TvAutoVolumeRecord *record = List(&count);
    PWSTR *names = nullptr;
    EXPECT_FALSE(TvapiGetInitialFolders(record, &names, &count));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_DATA);

    TvAutoVolumeRecord *list = nullptr;
    EXPECT_FALSE(TvapiGetAutoVolumes(nullptr, &count));
    EXPECT_FALSE(TvapiGetAutoVolumes(&list, nullptr));
    // Cleared before each of these calls, so the code checked afterwards must come from the call
    // itself.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(TvapiGetNextAutoVolume(nullptr), nullptr);
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_PARAMETER);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(TvapiGetAutoVolumeSize(nullptr), 0u);
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TvapiGetAutoVolumeLabel(nullptr), nullptr);
    EXPECT_EQ(TvapiGetAutoVolumeImagePath(nullptr), nullptr);
    EXPECT_FALSE(TvapiGetInitialFolders(nullptr, &names, &count));
    EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TvapiLetterToUpper(u'q'), u'Q');
    // A character that is not a letter comes back unchanged.
    EXPECT_EQ(TvapiLetterToUpper(u'7'), u'7');
}

} // namespace
