// Stops that keep what programs wrote: a shutdown with files still open in the drives puts
// every byte acknowledged to the program into the image saved at shutdown, on every file
// system; a machine killed during flushes does not keep the next one from starting, and its
// image is whole.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "drive_support.h"

namespace e2e {
namespace {

class DriveStops : public E2eTest {
protected:
    std::string Drive(char letter) const { return Folder + "/drives/" + letter; }
};

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = (char)random();
    return bytes;
}

TEST_F(DriveStops, FilesStillOpenAtTheShutdownKeepEveryAcknowledgedByte) {
    for (const char *fs : {"ntfs", "exfat", "fat32"}) {
        SCOPED_TRACE(fs);
        StartMachine();
        const std::string image = Root + "/" + fs + ".img";
        ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "128M", "--fs", fs}).Code, 0);
        ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
        ProgramResult marked = RunProgram(Folder, ClientPath(), {"save-at-shutdown", "S"});
        ASSERT_EQ(marked.Code, 0) << marked.Out << marked.Err;
        // Two files written and left open, neither synced nor closed.
        const std::string first = RandomBytes(1000000, 1), second = RandomBytes(500000, 2);
        int a = ::open((Drive('S') + "/first.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        int b = ::open((Drive('S') + "/second.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        for (size_t at = 0; at < first.size(); at += 65536)
            ASSERT_EQ(::write(a, first.data() + at, std::min<size_t>(65536, first.size() - at)),
                      (ssize_t)std::min<size_t>(65536, first.size() - at));
        ASSERT_EQ(::write(b, second.data(), second.size()), (ssize_t)second.size());
        StopMachine();
        ::close(a);
        ::close(b);
        EXPECT_NE(HostLog().find("first.bin is still open"), std::string::npos) << "the log names the open files";

        StartMachine();
        ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
        EXPECT_TRUE(ReadWholeFile(Drive('S') + "/first.bin") == first);
        EXPECT_TRUE(ReadWholeFile(Drive('S') + "/second.bin") == second);
        StopMachine();
    }
}

TEST_F(DriveStops, AMachineKilledDuringAFlushLetsTheNextStartComeUpWithTheImageWhole) {
    const std::string image = Root + "/fat.img", volume = Root + "/fat.vol";
    std::vector<std::unique_ptr<Machine>> killed; // waited for only once a new machine runs
    std::mt19937 random(7);
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "128M", "--fs", "fat32"}).Code, 0);
    for (int round = 0; round < 20 && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
        for (int i = 0; i < 8; i++)
            ASSERT_TRUE(WriteText(Drive('S') + "/r" + std::to_string(round) + "-" + std::to_string(i) + ".bin",
                                  RandomBytes(200000, round * 8 + i)));
        // A save flushes the drive first; the machine dies somewhere in it.
        std::thread save([this] { Tvcmd(Folder, {"save", "S"}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        pid_t dead = PidOnFile(Folder);
        ::kill(dead, SIGKILL);
        killed.emplace_back(Host);
        Host = nullptr;
        // The tool gives up on the dead machine (or, had it not reached it yet, starts one of
        // its own, which goes before the test's next).
        save.join();
        if (pid_t started = PidOnFile(Folder); started > 0 && started != dead && ::kill(started, SIGTERM) == 0) {
            ASSERT_TRUE(WaitGone(started, 60000));
        }
        StartMachine();
        ASSERT_TRUE(ExtractVolume(image, volume)) << Shell("ls -la '" + Root + "'").Out;
        ProgramResult check = Shell("fsck.fat -n '" + volume + "'");
        EXPECT_EQ(check.Code, 0) << check.Out;
    }
    killed.clear();
}

} // namespace
} // namespace e2e
