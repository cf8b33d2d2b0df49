// A drive's folder while its driver is not mounted over it: writes into it fail instead of
// landing in the plain folder beneath, where the drive, once back, would hide them; and files
// found there before a drive mounts are left in sight, not covered.
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "drive_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class DriveFolder : public E2eTest {
public:
    std::string Drive() const { return Folder + "/drives/R"; }
    std::string Path(const std::string &name) const { return Root + "/" + name; }
};

// Each row takes its drive down and up while a program writes new files into the folder as
// fast as it can: every file whose write and close reported success is in the drive after.
struct Restart {
    const char *Name;
    const char *Fs;
    std::function<ProgramResult(DriveFolder &, const std::string &folder)> Run;
};

TEST_F(DriveFolder, WritesDuringADrivesRestartFailOrReachTheDrive) {
    const Restart rows[] = {
        // With nothing open in it, a FAT drive's flush is an unmount and a mount.
        {"fat32 flushed by saves", "fat32",
         [](DriveFolder &test, const std::string &folder) {
             ProgramResult save;
             for (int i = 0; i < 3 && (i == 0 || save.Code == 0); i++)
                 save = Tvcmd(folder, {"save", "R", "--to", test.Path("flushed.img")});
             return save;
         }},
        // Growing an NTFS volume unmounts it for ntfsresize.
        {"ntfs resized", "ntfs",
         [](DriveFolder &, const std::string &folder) {
             return Tvcmd(folder, {"resize", "R", "--size", "96M"});
         }},
    };
    StartMachine();
    for (const Restart &row : rows) {
        SCOPED_TRACE(row.Name);
        ProgramResult made = Tvcmd(Folder, {"create", "--size", "64M", "--fs", row.Fs, "--letter", "R"});
        ASSERT_EQ(made.Code, 0) << made.Err;
        ASSERT_TRUE(IsMountPoint(Drive())) << HostLog();
        std::atomic<bool> done{false};
        std::vector<int> written;
        int refused = 0;
        std::thread writer([&] {
            for (int i = 0; !done.load(); i++) {
                if (WriteText(Drive() + "/w" + std::to_string(i), std::to_string(i)))
                    written.push_back(i);
                else
                    refused++;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        ProgramResult restarted = row.Run(*this, Folder);
        ASSERT_TRUE(WaitMountPoint(Drive(), true)) << HostLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done.store(true);
        writer.join();
        EXPECT_EQ(restarted.Code, 0) << restarted.Err;
        ASSERT_TRUE(IsMountPoint(Drive()));
        int lost = 0;
        for (int i : written)
            if (ReadText(Drive() + "/w" + std::to_string(i)) != std::to_string(i))
                lost++;
        EXPECT_EQ(lost, 0) << written.size() << " written, " << refused << " refused";
        EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
        EXPECT_FALSE(fs::exists(Drive())) << "the folder goes with its drive";
    }
}

// Files in the plain folder (left by a machine of an older build, or written while no drive was
// mounted) stay in sight: no drive mounts over them, and the machine says why.
TEST_F(DriveFolder, FilesFoundInThePlainFolderAreNotCoveredByTheDrive) {
    StartMachine();
    fs::create_directories(Drive());
    ASSERT_TRUE(WriteText(Drive() + "/stray.txt", "left beneath\n"));
    ProgramResult made = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    EXPECT_FALSE(IsMountPoint(Drive()));
    EXPECT_EQ(ReadText(Drive() + "/stray.txt"), "left beneath\n");
    EXPECT_NE(HostLog().find("R: gets no drive: " + Drive() +
                             " holds files written while no drive was mounted on it (stray.txt)"),
              std::string::npos)
        << HostLog();
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
    EXPECT_EQ(ReadText(Drive() + "/stray.txt"), "left beneath\n");
}

} // namespace
} // namespace e2e
