// Auto volumes through the control device: storing, listing and deleting them, the older
// one-value form converted at start, and who may name which image.
#include "engine_driver_fixture.h"

#include <fstream>

#include "settings/auto_volumes.h"
#include "settings/settings_state.h"
#include "pool_string.h"

namespace {

class ControlAutoVolumesTest : public EngineDriverTest {
protected:
    // A native image of 8 MiB made by the engine, then given the mode bits.
    std::u16string MakeImage(const char *name, std::filesystem::perms perms) {
        std::string host = folder_ + "/" + name;
        std::u16string path = NtPath(host);
        TvCreateImageFileRequest head = {};
        head.Kind = TV_IMAGE_FILE_NATIVE;
        head.VolumeSize = 8ull << 20;
        head.PathLength = (USHORT)(path.size() * 2);
        std::vector<UCHAR> request = Bytes(head);
        Append(&request, path);
        EXPECT_EQ(Control(IOCTL_TV_CREATE_IMAGE_FILE, request, 4).Status, STATUS_SUCCESS);
        std::filesystem::permissions(host, perms);
        return path;
    }

    static std::u16string Owner(WCHAR letter, NTSTATUS *status) {
        PUNICODE_STRING owner = nullptr;
        *status = SettingsQueryAutoVolumeOwner(SettingsState.autoKey, letter, &owner);
        std::u16string text = owner != nullptr ? std::u16string(owner->Buffer, owner->Length / 2) : u"";
        PxFreeString(&owner);
        return text;
    }
};

TEST_F(ControlAutoVolumesTest, StoreListDeleteAndDeleteAll) {
    const std::u16string image = NtPath(folder_ + "/e.img");
    ASSERT_EQ(
        Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'e', 0x8 | 0x800, 16ull << 20, u"", "DATA", 1, 0x4)).Status,
        STATUS_SUCCESS);
    // Saving at shutdown needs an image to save into, as a live request for it does.
    EXPECT_EQ(
        Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'H', 0x8 | 0x800, 16ull << 20, u"", "", 1, 0x1)).Status,
        STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'F', 0x8, 0, image)).Status, STATUS_SUCCESS);

    auto records = AutoVolumes();
    ASSERT_EQ(records.size(), 2u);
    auto e = Read<TvAutoVolumeRecord>(records[0]);
    EXPECT_EQ(+e.DriveLetter, u'E');
    EXPECT_EQ(+e.MountFlags, 0x8u | 0x800u);
    EXPECT_EQ(+e.VolumeSize, 16ull << 20);
    EXPECT_EQ(+e.FileSystem, 1u);
    EXPECT_EQ(+e.Properties, 0x4u);
    EXPECT_EQ(std::string(records[0].begin() + 95, records[0].end()), "DATA");
    auto f = Read<TvAutoVolumeRecord>(records[1]);
    EXPECT_EQ(+f.DriveLetter, u'F');
    ASSERT_EQ(+f.PathLength, image.size() * 2);
    EXPECT_EQ(std::u16string((const char16_t *)(records[1].data() + 95), image.size()), image);

    // A letter without a definition is already deleted.
    EXPECT_EQ(Control(IOCTL_TV_DELETE_AUTO_VOLUME, Bytes(u'Q')).Status, STATUS_SUCCESS);
    EXPECT_EQ(Control(IOCTL_TV_DELETE_AUTO_VOLUME, Bytes(u'e')).Status, STATUS_SUCCESS);
    records = AutoVolumes();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(+Read<TvAutoVolumeRecord>(records[0]).DriveLetter, u'F');

    ASSERT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'G', 0x8, 8ull << 20)).Status, STATUS_SUCCESS);
    EXPECT_EQ(Control(IOCTL_TV_DELETE_ALL_AUTO_VOLUMES).Status, STATUS_SUCCESS);
    EXPECT_TRUE(AutoVolumes().empty());
}

// A value "D:" of the older layout becomes the key "D:"; a malformed one is dropped.
TEST_F(ControlAutoVolumesTest, OlderFormIsConvertedAtStart) {
    StopEngine();
    std::vector<UCHAR> old(26, 0);
    USHORT letter = u'D';
    ULONG flags = 0x8 | 0x400; // not created at start, so the test needs no letters
    ULONGLONG size = 8ull << 20;
    USHORT labelLength = 3;
    std::memcpy(old.data(), &letter, 2);
    std::memcpy(old.data() + 2, &flags, 4);
    std::memcpy(old.data() + 10, &size, 8);
    std::memcpy(old.data() + 22, &labelLength, 2);
    Append(&old, "OLD", 3);
    SetOption(u"D:", REG_BINARY, old.data(), (ULONG)old.size(), kAuto);
    std::vector<UCHAR> malformed = old;
    std::memset(malformed.data() + 10, 0, 8); // size 0
    SetOption(u"X:", REG_BINARY, malformed.data(), (ULONG)malformed.size(), kAuto);
    StartEngine();

    auto records = AutoVolumes();
    ASSERT_EQ(records.size(), 1u);
    auto head = Read<TvAutoVolumeRecord>(records[0]);
    EXPECT_EQ(+head.DriveLetter, u'D');
    EXPECT_EQ(+head.MountFlags, flags);
    EXPECT_EQ(+head.VolumeSize, size);
    EXPECT_EQ(std::string(records[0].begin() + 95, records[0].end()), "OLD");
    HANDLE key = OpenKey(kAuto);
    UNICODE_STRING name;
    UCHAR buffer[64];
    ULONG needed = 0;
    for (const char16_t *value : {u"D:", u"X:"}) {
        RtlInitUnicodeString(&name, value);
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &needed),
                  STATUS_OBJECT_NAME_NOT_FOUND);
    }
    ZwClose(key);
}

// The system drive holds its letter from boot: a definition for it, as its letter or among a
// hard disk's additional letters, is refused when it is stored, and one stored before is
// skipped at start with a line in the log.
TEST_F(ControlAutoVolumesTest, TheSystemDriveLetterIsRefusedAndSkippedAtStart) {
    auto hardDisk = [](WCHAR letter, const std::u16string &additional) {
        std::vector<UCHAR> record = AutoVolumeRecord(letter, 0x8 | 0x80, 8ull << 20);
        record[offsetof(TvAutoVolumeRecord, AdditionalLetterCount)] = (UCHAR)additional.size();
        std::memcpy(record.data() + offsetof(TvAutoVolumeRecord, AdditionalLetters), additional.data(),
                    additional.size() * 2);
        return record;
    };
    for (const std::vector<UCHAR> &record :
         {AutoVolumeRecord(u'C', 0x8, 8ull << 20), AutoVolumeRecord(u'c', 0x8, 8ull << 20), hardDisk(u'R', u"SC"),
          hardDisk(u'R', u"c")}) {
        EXPECT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, record).Status, STATUS_OBJECT_NAME_COLLISION);
    }
    EXPECT_TRUE(AutoVolumes().empty());
    EXPECT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, hardDisk(u'R', u"ST")).Status, STATUS_SUCCESS);
    EXPECT_EQ(Control(IOCTL_TV_DELETE_ALL_AUTO_VOLUMES).Status, STATUS_SUCCESS);

    StopEngine();
    const ULONG memory = 0x8, hard = 0x8 | 0x80, zero = 0;
    const ULONGLONG size = 8ull << 20;
    struct Stored {
        const char16_t *Key;
        const ULONG *Flags;
        const char16_t *Additional;
    } stored[] = {{u"\\C:", &memory, nullptr}, {u"\\R:", &hard, u"SC"}};
    for (const Stored &definition : stored) {
        const std::u16string key = std::u16string(kAuto) + definition.Key;
        SetOption(AUTOVOL_MOUNT_FLAGS, REG_DWORD, definition.Flags, 4, key.c_str());
        for (const char16_t *name : {AUTOVOL_NUMA_NODE, AUTOVOL_PROPERTIES, AUTOVOL_FILE_SYSTEM}) {
            SetOption(name, REG_DWORD, &zero, 4, key.c_str());
        }
        SetOption(AUTOVOL_VOLUME_SIZE, REG_QWORD, &size, 8, key.c_str());
        if (definition.Additional != nullptr) {
            const std::u16string letters = definition.Additional;
            SetOption(AUTOVOL_ADDITIONAL_LETTERS, REG_SZ, letters.c_str(), (ULONG)(letters.size() + 1) * 2,
                      key.c_str());
        }
    }
    testing::internal::CaptureStderr();
    StartEngine();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("tvengine: auto volume C: is skipped: C: is the system drive\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tvengine: auto volume R: is skipped: C: is the system drive\n"), std::string::npos) << log;
    EXPECT_TRUE(ListVolumes().empty());
    EXPECT_EQ(AutoVolumes().size(), 2u) << "the definitions stay stored";
}

// A user may store only an image the user may open as a mount would, and is recorded as
// the owner; administrators and the kernel are not.
TEST_F(ControlAutoVolumesTest, StoringChecksTheImageAndRecordsTheOwner) {
    const std::u16string closed =
        MakeImage("closed.img", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::u16string open = MakeImage("open.img", std::filesystem::perms::all);
    const std::u16string readable =
        MakeImage("readable.img", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                      std::filesystem::perms::others_read);
    const std::u16string missing = NtPath(folder_ + "/missing.img");
    EngineCaller user(4242, false);
    EngineCaller admin(4243, true);

    EXPECT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'G', 0x8, 0, closed)).Status,
              STATUS_ACCESS_DENIED);
    // A memory volume bound to its image saves into it: reading is not enough.
    EXPECT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'G', 0x8, 0, readable)).Status,
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'G', 0x8, 0, missing)).Status,
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(AutoVolumes().empty());
    ASSERT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'G', 0x8, 0, open)).Status, STATUS_SUCCESS);
    ASSERT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'L', 0x8 | 0x10, 0, readable)).Status,
              STATUS_SUCCESS);
    ASSERT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'M', 0x8, 8ull << 20)).Status,
              STATUS_SUCCESS);
    ASSERT_EQ(ControlAs(admin, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'H', 0x8, 0, open)).Status, STATUS_SUCCESS);
    ASSERT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'K', 0x8, 0, closed)).Status, STATUS_SUCCESS);
    EXPECT_EQ(AutoVolumes().size(), 5u);

    NTSTATUS status;
    EXPECT_EQ(Owner(u'G', &status), user.Sid());
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(Owner(u'M', &status), user.Sid());
    Owner(u'H', &status);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    Owner(u'K', &status);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
}

// At start an ordinary user's image is opened with that user's rights, never with the
// engine's: it comes up while the user may still read and write it, and not once its mode
// bits shut the user out, nor when the recorded owner is no user's SID; those definitions
// stay stored. An administrator's definition opens with the engine's rights.
TEST_F(ControlAutoVolumesTest, StartOpensAnOrdinaryUsersImageAsThatUser) {
    const std::u16string open = MakeImage("open.img", std::filesystem::perms::all);
    const std::u16string revoked = MakeImage("revoked.img", std::filesystem::perms::all);
    // Readable but not writable for the user: enough for a load-only volume.
    const std::u16string readable =
        MakeImage("readable.img", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                      std::filesystem::perms::others_read);
    {
        EngineCaller user(4242, false);
        EngineCaller admin(4243, true);
        for (WCHAR letter : {u'G', u'P', u'Q'}) {
            ASSERT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(letter, 0x8, 0, open)).Status,
                      STATUS_SUCCESS);
        }
        ASSERT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'R', 0x8, 0, revoked)).Status,
                  STATUS_SUCCESS);
        ASSERT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'M', 0x8, 8ull << 20)).Status,
                  STATUS_SUCCESS);
        ASSERT_EQ(ControlAs(admin, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'H', 0x8 | 0x10, 0, revoked)).Status,
                  STATUS_SUCCESS);
        ASSERT_EQ(ControlAs(user, IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'L', 0x8 | 0x10, 0, readable)).Status,
                  STATUS_SUCCESS);
    }
    std::filesystem::permissions(folder_ + "/revoked.img",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Owners an administrator's hand could leave behind: SYSTEM's SID, and a number too
    // large for a sub-authority.
    const struct {
        const char16_t *Key;
        std::u16string Owner;
    } owners[] = {{u"\\P:", u"S-1-5-18"}, {u"\\Q:", u"S-1-5-21-1-2-3-99999999999"}};
    for (const auto &o : owners) {
        std::u16string key = std::u16string(kAuto) + o.Key;
        SetOption(AUTOVOL_OWNER, REG_SZ, o.Owner.c_str(), (ULONG)((o.Owner.size() + 1) * 2), key.c_str());
    }
    RestartEngine();
    std::vector<WCHAR> letters;
    for (TvVolumeHandle handle : ListVolumes()) {
        letters.push_back(Query(handle).DriveLetter);
    }
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(letters, (std::vector<WCHAR>{u'G', u'H', u'L', u'M'}));
    EXPECT_EQ(AutoVolumes().size(), 7u);
}

} // namespace
