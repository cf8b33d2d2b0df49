#include "state_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tvwin32/socket_protocol.h"

namespace tvhost {

std::string DefaultStateFolder() {
    if (const char *home = std::getenv("TELLVANE_HOME"); home && *home)
        return home;
    if (::geteuid() == 0)
        return "/var/lib/tellvane";
    std::string base;
    if (const char *userHome = std::getenv("HOME"); userHome && *userHome)
        base = userHome;
    else if (const passwd *entry = ::getpwuid(::geteuid()))
        base = entry->pw_dir;
    return base + "/.local/state/tellvane";
}

bool EnsureStateFolder(const std::string &folder) {
    if (folder.empty()) {
        errno = EINVAL;
        return false;
    }
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat facts {};
    if (::stat(folder.c_str(), &facts) != 0)
        return false;
    if (!S_ISDIR(facts.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

namespace {

// Whether another user could rename or replace what folder holds: a folder of neither root
// nor the machine's user, or one others may write in (a sticky folder of root's, such as
// /tmp, lets each user change only their own names).
std::string AncestorProblem(const std::string &folder, const struct stat &facts) {
    if (facts.st_uid != 0 && facts.st_uid != ::geteuid())
        return "its folder " + folder + " is owned by uid " + std::to_string(facts.st_uid);
    bool sharedSticky = facts.st_uid == 0 && (facts.st_mode & S_ISVTX) != 0;
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sharedSticky)
        return "its folder " + folder + " is writable by other users";
    return {};
}

} // namespace

std::string StateFolderProblem(const std::string &folder, std::string *resolved) {
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(facts.st_mode))
        return "not a folder";
    if (facts.st_uid != ::geteuid())
        return "owned by uid " + std::to_string(facts.st_uid) + ", not by the machine's user " +
               std::to_string(::geteuid());
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by other users";
    // Every folder on the way, as the kernel resolves it: another user who may swap one of
    // them could send every later open (the registry, the loop devices' files) elsewhere.
    char *real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return std::strerror(errno);
    std::string path = real;
    std::free(real);
    if (resolved != nullptr)
        *resolved = path;
    while (path.size() > 1) {
        path.erase(path.rfind('/') == 0 ? 1 : path.rfind('/'));
        if (::lstat(path.c_str(), &facts) != 0)
            return std::strerror(errno);
        if (std::string problem = AncestorProblem(path, facts); !problem.empty())
            return problem;
    }
    return {};
}

std::string PidFilePath(const std::string &folder) {
    return folder + "/host.pid";
}
std::string LockFilePath(const std::string &folder) {
    return folder + "/host.lock";
}
std::string SocketFilePath(const std::string &folder) {
    return folder + "/" + TV_SOCKET_FILE_NAME;
}

} // namespace tvhost
