// What outlives the machine: auto volumes come back after a shutdown and a start, and after a
// restart a client asks for; plain volumes do not.
#include <chrono>
#include <thread>

#include "drive_support.h"
#include "e2e_support.h"

namespace e2e {
namespace {

class Reboot : public E2eTest {
protected:
    size_t Boots() const {
        std::string log = HostLog();
        size_t count = 0;
        for (size_t at = log.find(": serving "); at != std::string::npos; at = log.find(": serving ", at + 1))
            ++count;
        return count;
    }
};

TEST_F(Reboot, AutoVolumesComeBackAfterShutdownAndStart) {
    StartMachine();
    ProgramResult added = RunProgram(Folder, ClientPath(), {"add-auto", "A"});
    ASSERT_EQ(added.Code, 0) << added.Out << added.Err;
    EXPECT_EQ(added.Out, "auto volume A recorded\n");
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    StopMachine();

    StartMachine();
    ProgramResult status = StatusOnceMade("A");
    ASSERT_EQ(status.Code, 0) << status.Err;
    EXPECT_EQ(status.Out, "Disk [A]:\n"
                          "  Device:          A:\n"
                          "  Virtual size:    64.0 MB (67108864 bytes)\n"
                          "  Allocated:       0 KB (0 pages)\n"
                          "  File system:     exfat\n"
                          "  Mount point:     A:\\\n"
                          "  GC freed:        0 pages\n"
                          "  GC passes:       0\n"
                          "  Flags:           0x0000\n");
    ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_NE(list.Out.find("\nAUTO         64.0 MB    exfat  A:"), std::string::npos) << list.Out;
    ProgramResult gone = Tvcmd(Folder, {"status", "R"});
    EXPECT_EQ(gone.Code, 1);
    EXPECT_EQ(gone.Err, "tvcmd: there is no disk at R:\n"
                        "tvcmd: status failed: no disk with this label\n");
}

// A restart through the library runs the machine's shutdown (the drive written out, the disk
// marked for it saved) and boots the same machine again from its folder, auto volumes and all.
TEST_F(Reboot, ARestartSavesWhatItMustAndBringsAutoVolumesBack) {
    StartMachine();
    pid_t machine = PidOnFile(Folder);
    ASSERT_EQ(RunProgram(Folder, ClientPath(), {"add-auto", "A"}).Code, 0);
    const std::string image = Root + "/s.img";
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
    ASSERT_EQ(RunProgram(Folder, ClientPath(), {"save-at-shutdown", "S"}).Code, 0);
    ASSERT_TRUE(WriteText(Folder + "/drives/S/note.txt", "written before the restart\n"));
    ASSERT_EQ(Boots(), 1u);

    ProgramResult rebooted = RunProgram(Folder, ClientPath(), {"reboot"});
    ASSERT_EQ(rebooted.Out, "reboot: ok\n") << rebooted.Err;
    // The same process boots again once its shutdown is done; nothing else starts one meanwhile.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Boots() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Boots(), 2u) << HostLog();
    EXPECT_EQ(PidOnFile(Folder), machine);
    std::string log = HostLog();
    EXPECT_NE(log.find("restarting: shutting down"), std::string::npos) << log;

    ProgramResult status = StatusOnceMade("A");
    EXPECT_EQ(status.Code, 0) << status.Err << HostLog();
    EXPECT_EQ(Tvcmd(Folder, {"status", "S"}).Code, 1); // not an auto volume: gone with the shutdown
    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "S"});
    ASSERT_EQ(loaded.Code, 0) << loaded.Err;
    EXPECT_EQ(ReadWholeFile(Folder + "/drives/S/note.txt"), "written before the restart\n");
    StopMachine();
}

} // namespace
} // namespace e2e
