#include "bench_scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class BenchScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        Parent = fs::temp_directory_path() / ("tv-bench-scratch-test-" + std::to_string(::getpid()));
        fs::create_directories(Parent);
    }
    void TearDown() override { fs::remove_all(Parent); }
    fs::path Parent;
};

void Touch(const fs::path &file) {
    std::ofstream(file) << "data";
}

} // namespace

TEST_F(BenchScratchTest, EmptiesWhatAnEarlierRunLeftAndRemovesItAtTheEnd) {
    fs::create_directories(Parent / "b" / "deep");
    Touch(Parent / "b" / "deep" / "left-over");
    {
        TBenchScratch scratch(Parent.string(), "b");
        EXPECT_TRUE(fs::is_directory(scratch.Path()));
        EXPECT_FALSE(fs::exists(Parent / "b" / "deep"));
        Touch(scratch.File("new"));
    }
    EXPECT_FALSE(fs::exists(Parent / "b"));
}

// A second run would empty the first one's folder under it: it stops with an error instead.
TEST_F(BenchScratchTest, SecondRunOfTheSameFolderStops) {
    TBenchScratch first(Parent.string(), "busy");
    Touch(first.File("in-use"));
    EXPECT_EXIT(TBenchScratch(Parent.string(), "busy"), ::testing::ExitedWithCode(1), "in use by another run");
    EXPECT_TRUE(fs::exists(first.File("in-use")));
}

// A benchmark that dies of a signal (SIGTERM, SIGINT or even SIGKILL) leaves nothing behind.
TEST_F(BenchScratchTest, RemovedWhenTheBenchmarkIsKilled) {
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            TBenchScratch scratch(Parent.string(), "killed");
            Touch(scratch.File("big"));
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_TRUE(fs::exists(Parent / "killed" / "big"));
        ::kill(child, sig);
        int status;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        // The watcher holds the folder's lock until it has removed the folder.
        int lock = ::open((Parent / "killed.lock").c_str(), O_RDWR);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        ::close(lock);
        EXPECT_FALSE(fs::exists(Parent / "killed")) << "signal " << sig;
    }
}

// Whether process pid has ended (gone, or a zombie not yet reaped).
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 1, 3, " Z ") == 0;
}

// A benchmark killed while a machine runs in a state folder of its own: the watcher stops the
// machine (as tellvane-host --stop does) before it removes the folder.
TEST_F(BenchScratchTest, MachineOfAKilledBenchmarkIsStopped) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t bench = ::fork();
    ASSERT_GE(bench, 0);
    if (bench == 0) {
        ::close(ready[0]);
        TBenchScratch scratch(Parent.string(), "machine");
        const std::string state = scratch.File("state");
        fs::create_directories(state);
        pid_t machine = ::fork();
        if (machine == 0) {
            // Holds the folder the way a machine does, and ends on SIGTERM.
            int lock = ::open((state + "/host.lock").c_str(), O_RDWR | O_CREAT, 0600);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
                ::_exit(1);
            std::ofstream(state + "/host.pid") << ::getpid() << "\n";
            pid_t self = ::getpid();
            (void)!::write(ready[1], &self, sizeof self);
            // A machine is started by exec, which closes the benchmark's descriptors (the
            // watcher's pipe among them): only the lock stays open.
            for (int fd = 3; fd < 1024; fd++)
                if (fd != lock)
                    ::close(fd);
            for (;;)
                ::pause();
        }
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    pid_t machine = 0;
    ASSERT_EQ(::read(ready[0], &machine, sizeof machine), (ssize_t)sizeof machine);
    ::close(ready[0]);
    ::kill(bench, SIGKILL);
    int status;
    ASSERT_EQ(::waitpid(bench, &status, 0), bench);
    int lock = ::open((Parent / "machine.lock").c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    ::close(lock);
    EXPECT_TRUE(Ended(machine));
    EXPECT_FALSE(fs::exists(Parent / "machine"));
    if (!Ended(machine))
        ::kill(machine, SIGKILL);
}
