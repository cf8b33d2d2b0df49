/*
 * Claims a state folder for one process with a non-blocking exclusive flock, then publishes that
 * process's pid next to it. Acquire has to come first, because it stores the folder from which
 * both pid file methods build their paths.
 */
#include "machine_lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "state_folder.h"

namespace tvhost {

MachineLock::~MachineLock() {
    if (Fd >= 0)
        ::close(Fd);
}

MachineLock::Result MachineLock::Acquire(const std::string &folder) {
    Folder = folder;
    Fd = ::open(LockFilePath(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Fd < 0)
        return Result::Failed;
    for (;;) {
        if (::flock(Fd, LOCK_EX | LOCK_NB) == 0)
            return Result::Acquired;
        if (errno == EINTR)
            continue;
        int error = errno;
        ::close(Fd);
        // Back to -1, so the destructor does not close the descriptor a second time and a caller
        // that got Busy can call Acquire again.
        Fd = -1;
        errno = error;
        return error == EWOULDBLOCK ? Result::Busy : Result::Failed;
    }
}

bool MachineLock::WritePidFile() {
    std::string path = PidFilePath(Folder);
    std::string temporary = path + ".tmp";
    // A fresh file of our own: whatever a name left there points at is never written.
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    std::string text = std::to_string(::getpid()) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == (ssize_t)text.size() && ::fsync(fd) == 0;
    // The close stands before the && so that it also runs after a failed write or fsync.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

void MachineLock::RemovePidFile() {
    if (!Folder.empty())
        ::unlink(PidFilePath(Folder).c_str());
}

} // namespace tvhost
