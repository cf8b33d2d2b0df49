// A drive's folder while its driver is not mounted over it: writes into it fail instead of
// landing in the plain folder beneath, where the drive, once back, would hide them; and files
// found there before a drive mounts are left in sight, not covered.
#include <fcntl.h>
#include <unistd.h>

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
    // The names in the drive's folder beneath its mount (seen through a bind of the drives'
    // folder, which leaves the mounts in it out); "?" when it cannot be seen.
    std::string Beneath() {
        const std::string peek = Path("peek");
        fs::create_directories(peek);
        if (Shell("mount --bind '" + Folder + "/drives' '" + peek + "'").Code != 0)
            return "?";
        std::string names;
        for (const fs::directory_entry &entry : fs::directory_iterator(peek + "/R"))
            names += entry.path().filename().string() + " ";
        Shell("umount '" + peek + "'");
        return names;
    }
};

// Writes new files into a folder (wN holding N) as fast as it can, until stopped or gone.
class Writer {
public:
    explicit Writer(std::string folder) : Folder(std::move(folder)), Thread([this] { Run(); }) {}
    ~Writer() { Stop(); }
    void Stop() {
        Done.store(true);
        if (Thread.joinable())
            Thread.join();
    }
    std::vector<int> Written; // read once stopped
    int Refused = 0;

private:
    void Run() {
        for (int i = 0; !Done.load(); i++) {
            if (WriteText(Folder + "/w" + std::to_string(i), std::to_string(i)))
                Written.push_back(i);
            else
                Refused++;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }
    std::string Folder;
    std::atomic<bool> Done{false};
    std::thread Thread;
};

// Each row takes its drive down and up while a program writes new files into the folder as
// fast as it can: nothing lands in the folder beneath the mount, and (unless the row formats
// the volume) every file whose write and close reported success is in the drive after.
struct Restart {
    const char *Name;
    const char *Fs;
    bool Keeps; // the files written before stay in the volume
    std::function<ProgramResult(DriveFolder &, const std::string &folder)> Run;
};

TEST_F(DriveFolder, WritesDuringADrivesRestartFailOrReachTheDrive) {
    const Restart rows[] = {
        // With nothing open in it, a FAT drive's flush is an unmount and a mount.
        {"fat32 flushed by saves", "fat32", true,
         [](DriveFolder &test, const std::string &folder) {
             ProgramResult save;
             for (int i = 0; i < 3 && (i == 0 || save.Code == 0); i++)
                 save = Tvcmd(folder, {"save", "R", "--to", test.Path("flushed.img")});
             return save;
         }},
        // Growing an NTFS volume unmounts it for ntfsresize; a file of the writer open at that
        // moment makes it busy, and the disk is grown again.
        {"ntfs resized", "ntfs", true,
         [](DriveFolder &, const std::string &folder) {
             ProgramResult resized;
             for (int megabytes = 96; megabytes <= 208; megabytes += 16)
                 if ((resized = Tvcmd(folder, {"resize", "R", "--size", std::to_string(megabytes) + "M"})).Code == 0)
                     break;
             return resized;
         }},
        // A format of the mounted volume: lock, dismount, format; the next open mounts it.
        {"exfat formatted", "exfat", false,
         [](DriveFolder &, const std::string &folder) {
             ProgramResult formatted = RunProgram(folder, ClientPath(), {"format", "R", "exfat"});
             std::string name, label;
             formatted.Code = formatted.Out == "R formatted\n" && FileSystemOf(folder, 'R', name, label) ? 0 : 1;
             return formatted;
         }},
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "the folder beneath a mount is seen through a bind, which needs root";
    StartMachine();
    for (const Restart &row : rows) {
        SCOPED_TRACE(row.Name);
        ProgramResult made = Tvcmd(Folder, {"create", "--size", "64M", "--fs", row.Fs, "--letter", "R"});
        ASSERT_EQ(made.Code, 0) << made.Err;
        ASSERT_TRUE(IsMountPoint(Drive())) << HostLog();
        Writer writer(Drive());
        ProgramResult restarted = row.Run(*this, Folder);
        EXPECT_EQ(restarted.Code, 0) << restarted.Out << restarted.Err;
        ASSERT_TRUE(WaitMountPoint(Drive(), true)) << HostLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writer.Stop();
        ASSERT_TRUE(IsMountPoint(Drive()));
        EXPECT_EQ(Beneath(), "") << HostLog();
        int lost = 0;
        for (int i : writer.Written)
            if (row.Keeps && ReadWholeFile(Drive() + "/w" + std::to_string(i)) != std::to_string(i))
                lost++;
        EXPECT_EQ(lost, 0) << writer.Written.size() << " written, " << writer.Refused << " refused";
        EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
        EXPECT_FALSE(fs::exists(Drive())) << "the folder goes with its drive";
    }
}

// A format with a file open in the drive detaches the busy drive and asks its driver to end;
// the FUSE library unmounts the driver's mount point by path on its way out, which by then
// reaches the folder's guard. The folder still refuses writes until the drive is back.
TEST_F(DriveFolder, AFormatThatDetachesABusyDriveLeavesTheFolderRefusingWrites) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "exFAT drives need a machine run by root";
    StartMachine();
    ProgramResult made = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    int held = ::open((Drive() + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ProgramResult formatted = RunProgram(Folder, ClientPath(), {"format", "R", "exfat"});
    EXPECT_EQ(formatted.Out, "R formatted\n") << formatted.Err << HostLog();
    bool probed = WriteText(Drive() + "/probe", "probe\n"); // reaches the drive, if it is back
    ::close(held);
    std::string name, label;
    EXPECT_TRUE(FileSystemOf(Folder, 'R', name, label)) << HostLog();
    EXPECT_EQ(name, "exFAT");
    ASSERT_TRUE(WaitMountPoint(Drive(), true)) << HostLog();
    EXPECT_EQ(Beneath(), "") << HostLog();
    if (probed) {
        EXPECT_EQ(ReadWholeFile(Drive() + "/probe"), "probe\n");
    }
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
}

// Files in the plain folder (left by a machine of an older build, or written while no drive was
// mounted) stay in sight: no drive mounts over them, the create fails and says why.
TEST_F(DriveFolder, FilesFoundInThePlainFolderAreNotCoveredByTheDrive) {
    StartMachine();
    fs::create_directories(Drive());
    ASSERT_TRUE(WriteText(Drive() + "/stray.txt", "left beneath\n"));
    ProgramResult made = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
    EXPECT_EQ(made.Code, 1);
    EXPECT_EQ(made.Err, "tvcmd: R: could not be mounted at R:\\: its folder holds files of its own, which the "
                        "drive would hide (host.log in the state folder names them); move them away and create "
                        "the disk again; the disk was removed\ntvcmd: create failed: the drive could not be mounted\n");
    EXPECT_FALSE(IsMountPoint(Drive()));
    EXPECT_EQ(ReadWholeFile(Drive() + "/stray.txt"), "left beneath\n");
    EXPECT_NE(HostLog().find("R: gets no drive: " + Drive() +
                             " holds files written while no drive was mounted on it (stray.txt)"),
              std::string::npos)
        << HostLog();
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Out.find("R:"), std::string::npos);
}

} // namespace
} // namespace e2e
