#include "machine_starter.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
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
    return (slash == std::string::npos ? std::string(".") : text.substr(0, slash)) + "/tellvane-host";
}

// The grandchild: no terminal, no inherited descriptors, output to the folder's log.
[[noreturn]] void RunDetached(const std::string &folder, const std::string &program) {
    ::setsid();
    if (::fork() != 0)
        ::_exit(0);
    int in = ::open("/dev/null", O_RDONLY);
    int log = ::open((folder + "/host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
    if (log < 0)
        log = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    ::execl(program.c_str(), program.c_str(), folder.c_str(), (char *)nullptr);
    ::_exit(127);
}

} // namespace

bool MachineAnswers(const std::string &folder) {
    std::string path = SocketFilePath(folder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = ::connect(fd, (sockaddr *)&address, sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

bool StartMachine(const std::string &folder, const std::string &program, int waitMilliseconds) {
    if (MachineAnswers(folder))
        return true;
    if (!EnsureStateFolder(folder) || ::access(program.c_str(), X_OK) != 0)
        return false;
    pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        RunDetached(folder, program);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (MachineAnswers(folder))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return MachineAnswers(folder);
}

bool StartDefaultMachine() {
    return StartMachine(DefaultStateFolder(), ProgramBesideThisOne());
}

} // namespace tvhost
