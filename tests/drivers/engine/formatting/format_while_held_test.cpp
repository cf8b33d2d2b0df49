// Formatting a live volume while a save holds its store: the format waits for the holder and
// then writes a file system its checker accepts; the formatter's reads wait the same way.
#include "old_volume_fixture.h"

#include <fstream>
#include <thread>
#include <unistd.h>

#include "format/format_test_support.h"
#include "formatting/format_store.h"
#include "image/backend.h"
#include "store/store_api.h"
#include "volume/volume.h"
#include "wait_for.h"

namespace {

// Long enough after the formatter came in for it to meet the held flag.
constexpr auto kHoldAfterEntry = std::chrono::milliseconds(100);

// Holds the store's exclusive flag, as a save does, from construction until the formatter
// has come in (the store turned write-protected) or, for a plain reader, for a fixed while.
class Holder {
public:
    Holder(TvStore *store, bool untilFormatting) : store_(store) {
        EXPECT_EQ(StoreBeginExclusive(store_), STATUS_SUCCESS);
        thread_ = std::thread([this, untilFormatting] {
            if (untilFormatting) {
                EXPECT_TRUE(WaitFor([this] { return StoreIsWriteProtected(store_) != FALSE; }, 30000));
            }
            std::this_thread::sleep_for(kHoldAfterEntry);
            StoreEndExclusive(store_);
        });
    }
    ~Holder() { thread_.join(); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

private:
    TvStore *store_;
    std::thread thread_;
};

class FormatWhileHeldTest : public OldVolumeTest {
protected:
    void SetUp() override {
        OldVolumeTest::SetUp();
        if (HasFatalFailure())
            return;
        store_ = volume_->backend->store;
    }

    NTSTATUS Format(ULONG spec, const std::string &label) {
        TvFormatVolumeRequest head = {0, handle_, spec, (USHORT)label.size(), 0};
        std::vector<UCHAR> bytes = Bytes(head);
        Append(&bytes, label.data(), label.size());
        return Control(IOCTL_TV_FORMAT_VOLUME, bytes).Status;
    }

    // The whole store in a host file, for the checkers; named for this process, as test runs of
    // other trees share the folder.
    std::string SaveStore(const std::string &name) {
        std::vector<UCHAR> bytes(kOldVolumeSize);
        StoreStatusBlock block = {};
        EXPECT_EQ(StoreRead(store_, bytes.data(), 0, (ULONG)bytes.size(), &block, StoreCopyPlain), STATUS_SUCCESS);
        EXPECT_EQ(block.Status, STATUS_SUCCESS);
        std::string path = ::testing::TempDir() + "held_" + std::to_string(::getpid()) + "_" + name + ".img";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return path;
    }

    // The old file system mounts at the first open of its root, as a user's would.
    void MountOldFileSystem() {
        std::u16string name(volume_->deviceName->Buffer, volume_->deviceName->Length / sizeof(WCHAR));
        name += u"\\";
        UNICODE_STRING path = {(USHORT)(name.size() * 2), (USHORT)(name.size() * 2), name.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK io = {};
        HANDLE root = nullptr;
        ASSERT_EQ(ZwCreateFile(&root, FILE_READ_DATA | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
                  STATUS_SUCCESS);
        ZwClose(root);
        ASSERT_NE(volume_->device->Vpb->Flags & VPB_MOUNTED, 0u);
    }

    TvStore *store_ = nullptr;
};

TEST_F(FormatWhileHeldTest, FormatWaitsForTheHolderAndPassesItsChecker) {
    struct Case {
        const char *Name;
        ULONG Spec;
        bool (*Clean)(const std::string &, std::string *);
    } cases[] = {
        {"fat16", TV_FS_FAT, fmttest::FsckFatClean},
        {"fat32", TV_FS_FAT32, fmttest::FsckFatClean},
        {"exfat", TV_FS_EXFAT, fmttest::FsckExfatClean},
    };
    for (const Case &c : cases) {
        {
            Holder holder(store_, true);
            EXPECT_EQ(Format(c.Spec, "NEW"), STATUS_SUCCESS) << c.Name;
        }
        EXPECT_FALSE(StoreIsWriteProtected(store_)) << c.Name;
        std::string path = SaveStore(c.Name);
        std::string report;
        EXPECT_TRUE(c.Clean(path, &report)) << c.Name << "\n" << report;
        std::remove(path.c_str());
    }
}

// The old file system loses its first cluster through the volume while the save holds the
// store: that write waits for the holder as well.
TEST_F(FormatWhileHeldTest, MountedVolumeIsReformattedOnceTheHolderEnds) {
    MountOldFileSystem();
    {
        Holder holder(store_, false);
        EXPECT_EQ(Format(TV_FS_EXFAT, "NEW"), STATUS_SUCCESS);
    }
    EXPECT_EQ(volume_->device->Vpb->Flags & VPB_MOUNTED, 0u) << "the old file system is gone";
    std::string path = SaveStore("mounted");
    std::string report;
    EXPECT_TRUE(fmttest::FsckExfatClean(path, &report)) << report;
    std::remove(path.c_str());
}

// The exFAT writer reads its boot region back; those reads, aligned or inside one sector,
// wait for a holder that took the store after the zero-fill.
TEST_F(FormatWhileHeldTest, FormatterReadsWaitForTheHolder) {
    std::vector<UCHAR> pattern(8192);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = (UCHAR)(i * 29 + 3);
    }
    StoreStatusBlock block = {};
    ASSERT_EQ(StoreWrite(store_, 0, pattern.data(), 1 << 20, (ULONG)pattern.size(), &block, StoreCopyPlain),
              STATUS_SUCCESS);
    struct Case {
        const char *Name;
        ULONGLONG Offset;
        ULONG Length;
    } cases[] = {{"aligned", 0, 8192}, {"inside one sector", 515, 40}};
    FormattingIoContext io = {store_, 1 << 20};
    for (const Case &c : cases) {
        std::vector<UCHAR> got(c.Length);
        {
            Holder holder(store_, false);
            EXPECT_EQ(FormattingWriteStore(&io, got.data(), c.Length, c.Offset, FMT_MODE_READ), STATUS_SUCCESS)
                << c.Name;
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern.begin() + (ptrdiff_t)c.Offset)) << c.Name;
    }
    // A real fault is still told as it is once the holder ends: nothing lies past the end.
    std::vector<UCHAR> got(512);
    FormattingIoContext past = {store_, kOldVolumeSize};
    Holder holder(store_, false);
    EXPECT_EQ(FormattingWriteStore(&past, got.data(), 512, 0, FMT_MODE_READ), STATUS_END_OF_FILE);
}

} // namespace
