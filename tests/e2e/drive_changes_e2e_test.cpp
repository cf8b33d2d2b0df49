// Changes to a mounted volume seen in its drive's folder: an NTFS volume grown while its
// drive holds files, a busy one refused without harm.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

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
    EXPECT_EQ(ReadText(r + "/kept/file.txt"), "before the growth\n");
    ASSERT_TRUE(WriteText(r + "/kept/after.txt", std::string(100 << 20, 'a'))); // room only the growth gave
    ProgramResult check = SaveAndCheck('R', "ntfsfix -n");
    EXPECT_EQ(check.Code, 0) << check.Out;

    // A file open in the folder keeps the drive: the file system is not grown, nothing is lost.
    int open = ::open((r + "/kept/file.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    ProgramResult busy = Tvcmd(Folder, {"resize", "R", "--size", "200M"});
    EXPECT_EQ(busy.Code, 1);
    EXPECT_NE(busy.Err.find("could not be extended"), std::string::npos) << busy.Err;
    ::close(open);
    EXPECT_LT(Size(r), 170u << 20);
    EXPECT_EQ(ReadText(r + "/kept/file.txt"), "before the growth\n");
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
}

} // namespace
} // namespace e2e
