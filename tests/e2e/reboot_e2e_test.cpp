// What outlives the machine: auto volumes come back after a shutdown and a start; plain
// volumes do not.
#include <chrono>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

class Reboot : public E2eTest {};

TEST_F(Reboot, AutoVolumesComeBackAfterShutdownAndStart) {
    StartMachine();
    ProgramResult added = RunProgram(Folder, ClientPath(), {"add-auto", "A"});
    ASSERT_EQ(added.Code, 0) << added.Out << added.Err;
    EXPECT_EQ(added.Out, "auto volume A recorded\n");
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    StopMachine();

    StartMachine();
    // The engine recreates its auto volumes on a work item after it started: wait for it.
    ProgramResult status;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        status = Tvcmd(Folder, {"status", "A"});
        if (status.Code == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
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

} // namespace
} // namespace e2e
