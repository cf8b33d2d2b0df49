/*
 * Runs the programs under test as child processes and gives the tests their output, exit codes and
 * machine state. Children are forked and then go through ExecProgram, which points them at a state
 * folder through TELLVANE_HOME and wires up their standard streams. One-shot runs collect output
 * in temporary files, background runs stream it through a pipe, and a machine appends to host.log
 * in its folder. The fixture ties these together: a temporary root holds the state folder, a
 * machine may be started and stopped on it, and teardown stops whatever still runs before
 * unmounting and deleting.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <windows.h>

#include "drive_support.h"
#include "machine_starter.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int RunLimitMilliseconds = 60000;

// The exit code of a child, killing it when it outlives the limit (then -1).

int TempFile(const std::string &pattern, std::string &path) {
    // mkstemp overwrites the six X characters in place, so it needs a writable copy of the
    // pattern; the caller must close the descriptor and unlink the path.
    std::string name = pattern + "XXXXXX";
    int fd = ::mkstemp(name.data());
    path = name;
    return fd;
}

} // namespace

// Runs in the forked child and never returns: it either becomes the program or exits with 126 when
// the user switch fails, or 127 when execv fails.
void ExecProgram(const std::string &folder, const std::string &program, const std::vector<std::string> &args, int out,
                 int err, uid_t uid) {
    // A uid of -1 keeps the current user. The group changes first, because after setuid the
    // process may no longer have the right to change it.
    if (uid != (uid_t)-1 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
        ::_exit(126);
    ::setenv("TELLVANE_HOME", folder.c_str(), 1);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// Polls so that the wait can be bounded. A child ended by a signal, a waitpid error and a timeout
// all give -1; after an exit or a timeout the child is already reaped, so its pid must not be used
// again.
int WaitExit(pid_t pid, int timeoutMilliseconds) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        if (Clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Signal 0 only probes for existence, which also works for a process that is not our child, where
// waitpid would fail. An unreaped child still counts as existing.
bool WaitGone(pid_t pid, int timeoutMilliseconds) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (::kill(pid, 0) == 0) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gives 0 when the file is missing or does not start with a number, so callers must check for a
// positive pid before signalling.
pid_t PidOnFile(const std::string &folder) {
    std::ifstream file(folder + "/host.pid");
    long pid = 0;
    return (file >> pid) ? (pid_t)pid : 0;
}

std::string ProgramPath(const std::string &name) {
    return std::string(TV_BINARY_DIR) + "/bin/" + name;
}

std::string ClientPath() {
    return std::string(TV_BINARY_DIR) + "/tests/bin/e2e_client";
}

// Sets TELLVANE_HOME in the test process itself, so the setting outlasts the call. On failure name
// and label are left as they were.
bool FileSystemOf(const std::string &folder, char letter, std::string &name, std::string &label) {
    ::setenv("TELLVANE_HOME", folder.c_str(), 1);
    WCHAR root[] = {(WCHAR)letter, u':', u'\\', 0};
    WCHAR volumeName[64] = {}, fsName[16] = {};
    if (!GetVolumeInformationW(root, volumeName, 64, nullptr, nullptr, nullptr, fsName, 16))
        return false;
    // The names are ASCII.
    name.assign(fsName, fsName + std::char_traits<char16_t>::length(fsName));
    label.assign(volumeName, volumeName + std::char_traits<char16_t>::length(volumeName));
    return true;
}

ProgramResult RunProgram(const std::string &folder, const std::string &program, const std::vector<std::string> &args,
                         uid_t uid) {
    ProgramResult result;
    std::string outPath, errPath;
    // Files rather than pipes let the child write any amount without blocking, since nothing is
    // read until it has ended.
    int out = TempFile("/tmp/tve2e-out-", outPath);
    int err = TempFile("/tmp/tve2e-err-", errPath);
    if (out < 0 || err < 0)
        return result;
    pid_t pid = ::fork();
    if (pid == 0)
        ExecProgram(folder, program, args, out, err, uid);
    ::close(out);
    ::close(err);
    if (pid > 0)
        result.Code = WaitExit(pid, RunLimitMilliseconds);
    result.Out = ReadWholeFile(outPath);
    result.Err = ReadWholeFile(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

Background::Background(const std::string &folder, const std::string &program, const std::vector<std::string> &args) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of executed programs; the child still has its output
    // because dup2 makes descriptor 1 without that flag. The parent closes its write end below, or
    // reading would never reach end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    int err = TempFile("/tmp/tve2e-err-", ErrPath);
    Pid = ::fork();
    if (Pid == 0)
        ExecProgram(folder, program, args, pipeFds[1], err);
    ::close(pipeFds[1]);
    ::close(err);
    OutFd = pipeFds[0];
}

Background::~Background() {
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }
    if (OutFd >= 0)
        ::close(OutFd);
    if (!ErrPath.empty())
        ::unlink(ErrPath.c_str());
}

// Returns the next line without its newline. With "a\nb\nc" pending, two calls give "a" and "b",
// and a third waits for the rest of "c". An empty string can mean an empty line, a timeout or end
// of output; an unfinished line stays in Pending.
std::string Background::ReadLine(int timeoutMilliseconds) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        size_t end = Pending.find('\n');
        if (end != std::string::npos) {
            std::string line = Pending.substr(0, end);
            Pending.erase(0, end + 1);
            return line;
        }
        // Recomputed on each pass, so the limit covers the whole line and not each read.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (OutFd < 0 || left <= 0)
            return std::string();
        pollfd ready{OutFd, POLLIN, 0};
        if (::poll(&ready, 1, left) <= 0)
            return std::string();
        char buffer[512];
        ssize_t n = ::read(OutFd, buffer, sizeof buffer);
        if (n <= 0)
            return std::string();
        Pending.append(buffer, (size_t)n);
    }
}

ProgramResult Background::Finish(int timeoutMilliseconds) {
    ProgramResult result;
    if (Pid > 0) {
        result.Code = WaitExit(Pid, timeoutMilliseconds);
        // The child is reaped, so the destructor must not signal a pid that may by now belong to
        // another process.
        Pid = -1;
    }
    char buffer[512];
    ssize_t n;
    while (OutFd >= 0 && (n = ::read(OutFd, buffer, sizeof buffer)) > 0)
        Pending.append(buffer, (size_t)n);
    // Holds only what ReadLine has not already handed out.
    result.Out = Pending;
    Pending.clear();
    result.Err = ReadWholeFile(ErrPath);
    return result;
}

Machine::Machine(std::string folder, std::string program, double clockRate)
    : Folder(std::move(folder)), Program(std::move(program)), ClockRate(clockRate) {}

Machine::~Machine() {
    if (Pid > 0)
        Stop();
}

bool Machine::Start() {
    fs::create_directories(Folder);
    int log = ::open((Folder + "/host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Taken before the fork so the child can compare it with getppid: if the test died before
    // prctl took effect, the parent differs and no death signal would come.
    const pid_t test = ::getpid();
    Pid = ::fork();
    if (Pid == 0) {
        // The machine ends with the test however the test ends (a crash, a kill, a failed
        // assertion that aborts), so that none is left serving a removed folder.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != test)
            ::_exit(126);
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", ClockRate);
        ExecProgram(Folder, Program, {"--clock-rate", rate, Folder}, log, log);
    }
    ::close(log);
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!tvhost::MachineAnswers(Folder)) {
        // A failed fork or an early exit ends the wait at once. This waitpid reaps the child, so
        // Pid is cleared to keep Stop from signalling it.
        if (Pid < 0 || ::waitpid(Pid, nullptr, WNOHANG) == Pid) {
            Pid = -1;
            return false;
        }
        if (Clock::now() > until) {
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Asks for an orderly shutdown with SIGTERM; WaitExit kills the machine if it overruns the limit.
// Gives -1 in that case, and also when nothing is running.
int Machine::Stop() {
    if (Pid <= 0)
        return -1;
    ::kill(Pid, SIGTERM);
    int code = WaitExit(Pid, RunLimitMilliseconds);
    Pid = -1;
    return code;
}

void E2eTest::SetUp() {
    Root = MakeTempFolder("tve2e");
    ASSERT_FALSE(Root.empty());
    // Only the path is set here; Machine::Start creates the folder.
    Folder = Root + "/state";
}

void E2eTest::TearDown() {
    if (Host && Host->Running())
        StopMachine();
    delete Host;
    Host = nullptr;
    // A machine a tool started on first use goes the same way.
    if (pid_t pid = PidOnFile(Folder); pid > 0 && ::kill(pid, SIGTERM) == 0) {
        EXPECT_TRUE(WaitGone(pid, RunLimitMilliseconds)) << "the machine a tool started did not stop";
    }
    // Comes after the stops, so the log includes shutdown output and failures raised during
    // teardown count too.
    if (HasFailure())
        std::fprintf(stderr, "--- host.log ---\n%s----------------\n", HostLog().c_str());
    // Drives and device files a machine that died left mounted go before the folder does.
    UnmountAllUnder(Root);
    // With an error code, remove_all reports a failed deletion there instead of throwing a
    // filesystem error out of teardown.
    std::error_code ignored;
    fs::remove_all(Root, ignored);
}

std::string E2eTest::HostLog() const {
    return ReadWholeFile(Folder + "/host.log");
}

void E2eTest::StartMachine() {
    // An existing Machine is reused, so a test can stop and start again on the same folder, with
    // the log appended to.
    if (!Host)
        Host = new Machine(Folder);
    ASSERT_TRUE(Host->Start()) << "the machine did not answer\n" << HostLog();
}

void E2eTest::StopMachine() {
    ASSERT_NE(Host, nullptr);
    EXPECT_EQ(Host->Stop(), 0) << "the machine did not shut down cleanly";
    EXPECT_FALSE(fs::exists(Folder + "/host.pid"));
}

// Retries for up to 20 seconds until the status command succeeds. It runs at least once, and on
// timeout the last failing result is returned for the caller to check.
ProgramResult E2eTest::StatusOnceMade(const std::string &letter) {
    ProgramResult status;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        status = Tvcmd(Folder, {"status", letter});
        if (status.Code == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return status;
}

// For example, "/tmp/a" becomes "C:\tmp\a".
std::string WindowsPath(const std::string &linuxPath) {
    std::string path = "C:" + linuxPath;
    for (char &c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

} // namespace e2e
