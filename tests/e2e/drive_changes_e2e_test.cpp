// Changes to a mounted volume seen in its drive's folder: an NTFS volume grown while its
// drive holds files (a busy one refused without harm), a volume formatted again (a refused
// format changes nothing), a compressed NTFS root, and the initial folders of an auto volume
// made at start-up.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <thread>

#include "drive_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class DriveChanges : public E2eTest {
protected:
    std::string Drive(char letter) const { return Folder + "/drives/" + letter; }
    std::string Path(const std::string &name) const { return Root + "/" + name; }
    // The size of the file system in the folder, as Linux counts it.
    static uint64_t Size(const std::string &folder) {
        struct statvfs sizes {};
        return ::statvfs(folder.c_str(), &sizes) == 0 ? (uint64_t)sizes.f_blocks * sizes.f_frsize : 0;
    }
    ProgramResult Client(const std::vector<std::string> &args) { return RunProgram(Folder, ClientPath(), args); }
    // The NTFS attributes ntfs-3g shows of a file in a drive; 0 when it shows none.
    static uint32_t NtfsAttributes(const std::string &path) {
        uint32_t attributes = 0;
        return ::getxattr(path.c_str(), "system.ntfs_attrib", &attributes, sizeof attributes) == sizeof attributes
                   ? attributes
                   : 0;
    }
    // Saves the disk at letter and runs the checker on the volume in the image.
    ProgramResult SaveAndCheck(char letter, const std::string &checker) {
        const std::string saved = Path("saved.img");
        ProgramResult save = Tvcmd(Folder, {"save", std::string(1, letter), "--to", saved});
        if (save.Code != 0 || !ExtractVolume(saved, Path("saved.vol")))
            return save;
        return Shell(checker + " '" + Path("saved.vol") + "'");
    }
};

TEST_F(DriveChanges, AGrownNtfsVolumeKeepsItsFilesAndShowsItsNewSize) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}).Code, 0);
    const std::string r = Drive('R');
    fs::create_directories(r + "/kept");
    ASSERT_TRUE(WriteText(r + "/kept/file.txt", "before the growth\n"));
    uint64_t before = Size(r);
    EXPECT_LT(before, 64u << 20);

    ProgramResult grown = Tvcmd(Folder, {"resize", "R", "--size", "160M"});
    ASSERT_EQ(grown.Code, 0) << grown.Err << HostLog();
    ASSERT_TRUE(IsMountPoint(r)) << HostLog();
    EXPECT_GT(Size(r), 150u << 20);
    EXPECT_EQ(ReadWholeFile(r + "/kept/file.txt"), "before the growth\n");
    ASSERT_TRUE(WriteText(r + "/kept/after.txt", std::string(100 << 20, 'a'))); // room only the growth gave
    ProgramResult check = SaveAndCheck('R', "ntfsfix -n");
    EXPECT_EQ(check.Code, 0) << check.Out;

    // A file open in the folder keeps the drive: neither the disk nor its file system grows,
    // and the same command works once the file is closed.
    int open = ::open((r + "/kept/file.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    ProgramResult busy = Tvcmd(Folder, {"resize", "R", "--size", "200M"});
    EXPECT_EQ(busy.Code, 1);
    EXPECT_EQ(busy.Err, "tvcmd: a file is open on R:; close it and resize again (nothing was changed)\n"
                        "tvcmd: resize failed: a file is open on the disk\n");
    EXPECT_NE(Tvcmd(Folder, {"status", "R"}).Out.find("(167772160 bytes)"), std::string::npos);
    ::close(open);
    EXPECT_LT(Size(r), 170u << 20);
    EXPECT_EQ(ReadWholeFile(r + "/kept/file.txt"), "before the growth\n");
    ProgramResult again = Tvcmd(Folder, {"resize", "R", "--size", "200M"});
    EXPECT_EQ(again.Code, 0) << again.Err;
    EXPECT_GT(Size(r), 190u << 20);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
}

// An NTFS volume smaller than its disk (laid out so in the image) fills the disk at a resize to
// the disk's own size.
TEST_F(DriveChanges, AResizeToTheCurrentSizeExtendsASmallerFileSystem) {
    StartMachine();
    const std::string image = Path("small.img"), volume = Path("small.vol");
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "ntfs"}).Code, 0);
    ASSERT_TRUE(ExtractVolume(image, volume));
    ASSERT_EQ(Shell("mkntfs -F -Q -q '" + volume + "' 81920").Code, 0); // 40 MiB of the 64
    ASSERT_EQ(Shell("dd if='" + volume + "' of='" + image + "' bs=4096 seek=1 conv=notrunc status=none").Code, 0);
    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "R"});
    ASSERT_EQ(loaded.Code, 0) << loaded.Err << HostLog();
    const std::string r = Drive('R');
    ASSERT_TRUE(WriteText(r + "/kept.txt", "kept\n"));
    EXPECT_LT(Size(r), 41u << 20);
    ProgramResult extended = Tvcmd(Folder, {"resize", "R", "--size", "64M"});
    ASSERT_EQ(extended.Code, 0) << extended.Err << HostLog();
    EXPECT_GT(Size(r), 60u << 20);
    EXPECT_EQ(ReadWholeFile(r + "/kept.txt"), "kept\n");
    EXPECT_EQ(Tvcmd(Folder, {"resize", "R", "--size", "63M"}).Err,
              "tvcmd: resize failed: new size must be larger than current (resize is grow-only)\n");
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
}

TEST_F(DriveChanges, AVolumeFormattedAgainIsMountedCleanAndARefusedFormatKeepsEveryFile) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}).Code, 0);
    const std::string r = Drive('R');
    const std::string big(3 << 20, 'b');
    fs::create_directories(r + "/docs");
    ASSERT_TRUE(WriteText(r + "/docs/big.bin", big));
    ASSERT_TRUE(WriteText(r + "/small.txt", "small\n", true));

    // NTFS with 128 KiB clusters is refused before anything is written.
    EXPECT_EQ(Client({"format", "R", "ntfs", "17"}).Out, "format refused (err 87)\n");
    ASSERT_TRUE(WaitMountPoint(r, true)) << HostLog();
    EXPECT_EQ(ReadWholeFile(r + "/docs/big.bin"), big);
    EXPECT_EQ(ReadWholeFile(r + "/small.txt"), "small\n");
    std::string name, label;
    ASSERT_TRUE(FileSystemOf(Folder, 'R', name, label));
    EXPECT_EQ(name, "NTFS");

    ProgramResult formatted = Client({"format", "R", "exfat"});
    ASSERT_EQ(formatted.Out, "R formatted\n") << HostLog();
    ASSERT_TRUE(FileSystemOf(Folder, 'R', name, label));
    EXPECT_EQ(name, "exFAT");
    EXPECT_EQ(label, "SAVED");
    ASSERT_TRUE(WaitMountPoint(r, true)) << HostLog();
    EXPECT_FALSE(fs::exists(r + "/small.txt"));
    ASSERT_TRUE(WriteText(r + "/new.txt", "on the new file system\n"));
    ProgramResult check = SaveAndCheck('R', "fsck.exfat -n");
    EXPECT_EQ(check.Code, 0) << check.Out;
    EXPECT_EQ(ReadWholeFile(r + "/new.txt"), "on the new file system\n");
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
}

TEST_F(DriveChanges, ACompressedNtfsRootCompressesTheFilesMadeInIt) {
    constexpr uint32_t Compressed = 0x800;
    StartMachine();
    ProgramResult made = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "ntfsc", "--letter", "R"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    const std::string r = Drive('R');
    EXPECT_NE(NtfsAttributes(r) & Compressed, 0u) << HostLog();
    EXPECT_EQ(HostLog().find("is not compressed"), std::string::npos) << HostLog();
    ASSERT_TRUE(WriteText(r + "/text.txt", std::string(1 << 20, 't'), true));
    EXPECT_NE(NtfsAttributes(r + "/text.txt") & Compressed, 0u);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);

    // A plain NTFS root stays as it is.
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}).Code, 0);
    EXPECT_EQ(NtfsAttributes(r) & Compressed, 0u);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
}

TEST_F(DriveChanges, AnAutoVolumesInitialFoldersAreInItsDriveAfterTheStart) {
    StartMachine();
    EXPECT_EQ(Client({"auto-add-ex", "S", "WORK", "\\Docs", "\\Music\\Old"}).Out, "add: ok\n");
    StopMachine();
    StartMachine();
    const std::string s = Drive('S');
    // The engine makes its auto volumes on a work item after it started.
    ASSERT_TRUE(WaitMountPoint(s, true)) << HostLog();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::is_directory(s + "/Music/Old") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::is_directory(s + "/Docs"));
    EXPECT_TRUE(fs::is_directory(s + "/Music/Old")) << HostLog();
    EXPECT_EQ(Client({"auto-delete-all"}).Out, "delete all: ok\n");
}

} // namespace
} // namespace e2e
