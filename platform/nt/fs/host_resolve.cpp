/*
 * Turns a list of name components into an open directory, a last name in it and the stat data of
 * both. ResolveHostName keeps two things: a chain of directory descriptors from the root to the
 * current place, and a queue of names still to walk. A plain directory is pushed on the chain,
 * ".." pops it, and Splice replaces a link by the parts of its target at the front of the queue.
 * ResolveNameIn skips the walk and looks up one name in a directory that is already open.
 */
#include "fs/host_resolve.h"

#include <fcntl.h>

#include <cerrno>
#include <deque>

#include "fs/host_status.h"

namespace tvnt::fs {
namespace {

// Counted over the whole walk, not for each component, so links that point at each other end with
// an error on the 41st.
constexpr int MaxLinks = 40;

// Puts the components of a link's target in front of what is left of the walk.
NTSTATUS Splice(int directory, const std::string &name, std::vector<UniqueFd> &chain, std::deque<std::string> &rest) {
    // With "/a/l/x" and l pointing to "../b", the chain is root and a, and rest goes from "x" to
    // "..", "b", "x"; the walk then pops a and ends at "/b/x".
    char target[4096];
    ssize_t n = readlinkat(directory, name.c_str(), target, sizeof(target));
    if (n < 0)
        return StatusFromErrno(errno);
    // readlinkat cuts a long target without an error, so a full buffer may hold only part of it.
    if (n == sizeof(target))
        return STATUS_NAME_TOO_LONG;
    std::string_view t(target, static_cast<size_t>(n));
    // An absolute target starts again at the root, which is the first entry of the chain.
    if (!t.empty() && t.front() == '/')
        chain.resize(1);
    std::deque<std::string> parts;
    while (!t.empty()) {
        size_t slash = t.find('/');
        std::string_view c = t.substr(0, slash);
        if (!c.empty() && c != ".")
            parts.emplace_back(c);
        if (slash == std::string_view::npos)
            break;
        t.remove_prefix(slash + 1);
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ResolveHostName(const std::vector<std::string> &components, bool followLeafLink, ResolvedName &out) {
    std::vector<UniqueFd> chain;
    chain.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!chain.back())
        return StatusFromErrno(errno);
    std::deque<std::string> rest(components.begin(), components.end());
    int links = 0;
    while (!rest.empty()) {
        std::string name = std::move(rest.front());
        rest.pop_front();
        // The root is never popped, so ".." there stays at the root.
        if (name == "..") { // only links bring these
            if (chain.size() > 1)
                chain.pop_back();
            continue;
        }
        int directory = chain.back().Get();
        struct stat dirStat;
        if (fstat(directory, &dirStat) != 0)
            return StatusFromErrno(errno);
        struct stat st;
        if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the last name may be missing; Directory and Leaf then say where it could be
            // created. For a followed link whose target is missing, that is the target's place,
            // not the link's.
            if (errno == ENOENT && rest.empty()) {
                out.Directory = std::move(chain.back());
                out.Leaf = std::move(name);
                out.Exists = false;
                out.DirectoryStat = dirStat;
                return STATUS_SUCCESS;
            }
            return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(errno);
        }
        if (S_ISLNK(st.st_mode) && (!rest.empty() || followLeafLink)) {
            if (++links > MaxLinks)
                return STATUS_OBJECT_PATH_NOT_FOUND;
            NTSTATUS status = Splice(directory, name, chain, rest);
            if (!NT_SUCCESS(status))
                return status;
            continue; // a link to "/" or ".." may end the walk on a directory
        }
        if (rest.empty()) {
            out.Directory = std::move(chain.back());
            out.Leaf = std::move(name);
            out.Exists = true;
            out.Stat = st;
            out.DirectoryStat = dirStat;
            return STATUS_SUCCESS;
        }
        if (!S_ISDIR(st.st_mode))
            return STATUS_OBJECT_PATH_NOT_FOUND;
        // The name may have changed since fstatat. O_NOFOLLOW and O_DIRECTORY make the open fail
        // if it is now a link or a file.
        UniqueFd next(openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return errno == ELOOP || errno == ENOTDIR ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(errno);
        chain.push_back(std::move(next));
    }
    // The walk ended on a directory itself: the root, or a link that names one.
    out.Directory = std::move(chain.back());
    // An empty Leaf tells callers that Directory is the object itself, so both stat fields
    // describe it.
    out.Leaf.clear();
    out.Exists = true;
    if (fstat(out.Directory.Get(), &out.Stat) != 0)
        return StatusFromErrno(errno);
    out.DirectoryStat = out.Stat;
    return STATUS_SUCCESS;
}

NTSTATUS ResolveNameIn(int directory, const std::string &leaf, ResolvedName &out) {
    // Works on a duplicate, so the caller's descriptor stays its own to close.
    out.Directory.Reset(fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!out.Directory || fstat(out.Directory.Get(), &out.DirectoryStat) != 0)
        return StatusFromErrno(errno);
    if (!S_ISDIR(out.DirectoryStat.st_mode))
        return STATUS_NOT_A_DIRECTORY;
    out.Leaf = leaf;
    out.Exists = fstatat(out.Directory.Get(), leaf.c_str(), &out.Stat, AT_SYMLINK_NOFOLLOW) == 0;
    // A missing name is a result, not an error; Stat is not filled in then.
    if (!out.Exists && errno != ENOENT)
        return StatusFromErrno(errno);
    return STATUS_SUCCESS;
}

} // namespace tvnt::fs
