/*
 * Picks a private folder for the process and builds a session name fit for file names. A folder is
 * returned only after its type, owner and mode have passed the same check.
 */
#include "runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace mgr {

std::string CheckPrivateFolder(const std::string &path, uid_t uid) {
    struct stat st;
    if (path.empty() || path[0] != '/')
        return "\"" + path + "\" is not an absolute path";
    // lstat looks at the link itself, so a symbolic link fails the next test even when it points
    // to a folder.
    if (::lstat(path.c_str(), &st) != 0)
        return "\"" + path + "\" cannot be read";
    if (!S_ISDIR(st.st_mode))
        return "\"" + path + "\" is not a folder";
    if (st.st_uid != uid)
        return "\"" + path + "\" belongs to another user";
    if ((st.st_mode & 07777) != 0700)
        return "\"" + path + "\" is open to other users (its mode is not 0700)";
    return {};
}

std::string PrivateRuntimeFolder(std::string &reason) {
    uid_t uid = ::getuid();
    reason.clear();
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        reason = CheckPrivateFolder(runtime, uid);
        if (reason.empty())
            return runtime;
    }
    std::string fallback = "/tmp/tellvane-" + std::to_string(uid);
    ::mkdir(fallback.c_str(), 0700);
    // The result of mkdir is not consulted: a folder that was already there and one that could not
    // be made are both judged here.
    std::string why = CheckPrivateFolder(fallback, uid);
    if (why.empty())
        return fallback;
    // Callers go by the returned path: reason can be filled although the fallback was accepted.
    reason = reason.empty() ? why : reason + "; " + why;
    return {};
}

std::string SessionName() {
    const char *session = std::getenv("XDG_SESSION_ID");
    if (!session || !*session)
        session = std::getenv("DISPLAY");
    std::string name = session && *session ? session : "0";
    for (char &c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
              c == '-'))
            c = '_';
    return name.substr(0, 32);
}

} // namespace mgr
