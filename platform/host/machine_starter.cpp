/*
 * Brings up the machine of a state folder in the background and judges success by connecting to
 * its socket. StartMachine forks a child that forks again and becomes the given program, then
 * reads the report pipe until its write ends are closed. If the socket does not answer after that,
 * the text read decides between waiting for a competing machine and showing the failure.
 * ServiceStartFailure works apart from this, from host.log.
 */
#include "machine_starter.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "state_folder.h"

namespace tvhost {
namespace {

std::string ProgramBesideThisOne() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string text = n > 0 ? std::string(path, (size_t)n) : std::string();
    size_t slash = text.rfind('/');
    // A program at /opt/t/tool gives /opt/t/tellvane-host; a link that cannot be read gives
    // ./tellvane-host.
    return (slash == std::string::npos ? std::string(".") : text.substr(0, slash)) + "/tellvane-host";
}

// The grandchild: no terminal, no inherited descriptors, output to the report pipe (which the
// machine trades for its folder's host.log once the folder is its own).
[[noreturn]] void RunDetached(const std::string &folder, const std::string &program, int report) {
    ::setsid();
    // The second fork leaves a process that does not lead its session and so cannot gain a
    // controlling terminal, while the first child's exit ends the waitpid in StartMachine.
    if (::fork() != 0)
        ::_exit(0);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(report, 1);
    ::dup2(report, 2);
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    ::execl(program.c_str(), program.c_str(), "--report-to-starter", folder.c_str(), (char *)nullptr);
    // Reached only when execl fails. Standard error is the report pipe by now, so StartMachine
    // reads this text and shows it to the user.
    std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    ::_exit(127);
}

// Everything the machine writes to the pipe, up to its end: the machine serves, or ended.
std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0)
            text.append(buffer, (size_t)n);
        else if (n == 0 || errno != EINTR)
            return text;
    }
}

// The process host.pid names, while it lives (0 when none).
pid_t RunningMachine(const std::string &folder) {
    FILE *file = std::fopen(PidFilePath(folder).c_str(), "re");
    long pid = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%ld", &pid) != 1)
            pid = 0;
        std::fclose(file);
    }
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means that it does,
    // under another user.
    return pid > 0 && (::kill((pid_t)pid, 0) == 0 || errno == EPERM) ? (pid_t)pid : 0;
}

// Another tool's machine took the folder first: it is waited for until it answers or ends.
// Its host.pid comes a moment after its lock.
bool AwaitOtherMachine(const std::string &folder) {
    auto noPidUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (MachineAnswers(folder))
            return true;
        // The two seconds limit only the time without a live pid; while host.pid names a living
        // process the loop goes on. The last probe catches a machine that began to answer after
        // the check above.
        if (RunningMachine(folder) == 0 && std::chrono::steady_clock::now() >= noPidUntil)
            return MachineAnswers(folder);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Tell(const char *format, const std::string &a, const std::string &b = {}) {
    std::fprintf(stderr, "%s: ", program_invocation_short_name);
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
}

} // namespace

bool MachineAnswers(const std::string &folder) {
    std::string path = SocketFilePath(folder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, as the copy below needs one more byte for the
    // terminating null.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left behind with no listener refuses the connection, so the file's presence
    // alone does not count as an answer.
    bool answered = ::connect(fd, (sockaddr *)&address, sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

bool StartMachine(const std::string &folder, const std::string &program) {
    if (MachineAnswers(folder))
        return true;
    if (::access(program.c_str(), X_OK) != 0) {
        Tell("cannot start the machine: %s: %s; run the tool from the folder that holds tellvane-host", program,
             std::strerror(errno));
        return false;
    }
    if (!EnsureStateFolder(folder)) {
        Tell("cannot use state folder %s: %s; set TELLVANE_HOME to a folder of your own", folder, std::strerror(errno));
        return false;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0)
        RunDetached(folder, program, report[1]);
    ::close(report[1]);
    int status = 0;
    // This reaps the short-lived first child; the machine itself is the grandchild and is not
    // waited for here.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // No time limit: a busy machine may take long to boot, and one that fails ends.
    std::string said = ReadToEnd(report[0]);
    ::close(report[0]);
    // The pipe ends both when the machine serves and when it fails, and a serving machine may have
    // written warnings, so the socket decides before the text is looked at.
    if (MachineAnswers(folder))
        return true;
    // These words match the line RunMachine logs when the lock is Busy; change them in both places
    // together.
    if (said.find("a machine already runs") != std::string::npos)
        return AwaitOtherMachine(folder);
    if (!said.empty()) {
        std::fputs(said.c_str(), stderr);
        Tell("the machine for %s did not start: mend what it names above, or set TELLVANE_HOME to "
             "another folder",
             folder);
    } else {
        Tell("the machine for %s ended before it served; %s/host.log says why", folder, folder);
    }
    return false;
}

bool StartDefaultMachine() {
    return StartMachine(DefaultStateFolder(), ProgramBesideThisOne());
}

std::string ServiceStartFailure(const std::string &folder) {
    std::ifstream log(folder + "/host.log");
    std::string line, failure;
    while (std::getline(log, line)) {
        // The log is appended to across runs, so each boot line drops the failures of the runs
        // before it.
        if (line.find(": booted from ") != std::string::npos)
            failure.clear();
        else if (line.find(": service ") != std::string::npos && line.find(" not started: ") != std::string::npos)
            failure = line.substr(line.find("service "));
    }
    return failure;
}

// When no machine answers, reason keeps its old value; true with an empty reason means that the
// log shows no failed service since the last boot.
bool DefaultMachineServes(std::string &reason) {
    std::string folder = DefaultStateFolder();
    if (!MachineAnswers(folder))
        return false;
    reason = ServiceStartFailure(folder);
    return true;
}

} // namespace tvhost
