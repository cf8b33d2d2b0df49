// Stopping a machine from the command line: the running one shuts down cleanly, a folder
// with no machine says so, and a stale host.pid never signals the process it names.
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace e2e {
namespace {

class Stop : public E2eTest {
protected:
    ProgramResult StopCommand() { return RunProgram(Folder, ProgramPath("tellvane-host"), {"--stop", Folder}); }
    bool PidFileExists() const {
        struct stat st = {};
        return ::stat((Folder + "/host.pid").c_str(), &st) == 0;
    }
};

TEST_F(Stop, StopsTheRunningMachineThenFindsNone) {
    ASSERT_EQ(Tvcmd(Folder, {"list"}).Code, 0); // the tool starts the machine
    ASSERT_TRUE(PidFileExists());
    ProgramResult stopped = StopCommand();
    EXPECT_EQ(stopped.Code, 0) << stopped.Err;
    EXPECT_EQ(stopped.Out, "tellvane-host: stopped the machine in " + Folder + "\n");
    EXPECT_FALSE(PidFileExists());
    ProgramResult again = StopCommand();
    EXPECT_EQ(again.Code, 0) << again.Err;
    EXPECT_EQ(again.Out, "tellvane-host: no machine runs in " + Folder + "\n");
}

TEST_F(Stop, StalePidFileSignalsNobody) {
    // A process that is not the machine, named by a pid file left behind by a failed start.
    pid_t bystander = ::fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        ::pause();
        ::_exit(0);
    }
    ::mkdir(Folder.c_str(), 0755);
    std::ofstream(Folder + "/host.pid") << bystander << "\n";
    ProgramResult result = StopCommand();
    EXPECT_EQ(result.Code, 0) << result.Err;
    EXPECT_EQ(result.Out, "tellvane-host: no machine runs in " + Folder + " (removed a stale host.pid)\n");
    EXPECT_FALSE(PidFileExists());
    int status = 0;
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the bystander was signalled";
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, &status, 0);
}

} // namespace
} // namespace e2e
