/*
 * Locates the running executable's folder through /proc and runs a program as a child process,
 * blocking until it ends. System failures leave both functions as std::runtime_error.
 */
#include "child_process.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tvlegacy {

std::string OwnFolder() {
    std::string path(4096, '\0');
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and does not report a cut, so a result that fills all 4096 bytes
    // is refused as possibly incomplete.
    if (length <= 0 || (size_t)length >= path.size())
        throw std::runtime_error(std::string("cannot find the program's own folder: ") + std::strerror(errno));
    path.resize((size_t)length);
    // The added 1 keeps the slash: "/opt/tv/tool" has its last one at index 7, giving the 8
    // characters "/opt/tv/".
    return path.substr(0, path.rfind('/') + 1);
}

int RunAndWait(const std::string &program, const std::vector<std::string> &words) {
    std::vector<char *> argv;
    // The pointers borrow from program and words, which must stay unchanged until the spawn
    // returns.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number, so errno is not consulted here.
    if (error != 0)
        throw std::runtime_error("cannot run " + program + ": " + std::strerror(error));
    int status = 0;
    // A signal caught by this process can interrupt the wait, which is then repeated.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for the control tool: ") + std::strerror(errno));
    }
    if (WIFSIGNALED(status))
        throw std::runtime_error(program + " ended by signal " + std::to_string(WTERMSIG(status)));
    return WEXITSTATUS(status);
}

} // namespace tvlegacy
