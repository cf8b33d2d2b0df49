// What queries report about host files: NT times, attributes, allocation, listings with
// short names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "fs/host_fs.h"
#include "fs/host_path.h"
#include "fs/host_status.h"
#include "fs/name_match.h"
#include "fs/short_name.h"
#include "platform_text/utf.h"

namespace tvnt::fs {
namespace {

constexpr LONGLONG EpochDifference = 11644473600LL; // seconds from 1601 to 1970
constexpr LONGLONG Ticks = 10000000LL;

} // namespace

// Counts 100 ns ticks since 1601, dropping any remainder below 100 ns; 1970 itself gives
// 116444736000000000.
LONGLONG NtTimeOf(const struct timespec &t) {
    return (t.tv_sec + EpochDifference) * Ticks + t.tv_nsec / 100;
}

struct timespec TimespecOf(LONGLONG ntTime) {
    struct timespec t;
    LONGLONG unixTicks = ntTime - EpochDifference * Ticks;
    t.tv_sec = unixTicks / Ticks;
    t.tv_nsec = (unixTicks % Ticks) * 100;
    // Division truncates toward zero, so times before 1970 can leave a negative remainder. One
    // tick before 1970 gives 0 s and -100 ns, which becomes -1 s and 999999900 ns.
    if (t.tv_nsec < 0) {
        t.tv_sec -= 1;
        t.tv_nsec += 1000000000L;
    }
    return t;
}

LONGLONG AllocationOf(const struct stat &st) {
    // Linux counts st_blocks in 512-byte units whatever the file system's own block size.
    return S_ISDIR(st.st_mode) ? 0 : (LONGLONG)st.st_blocks * 512;
}

ULONG FileAttributesOf(const struct stat &st, const FileControl *fcb) {
    ULONG attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(st.st_mode))
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (!(st.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    // A file without the mark still counts as sparse when it has fewer bytes allocated than its
    // size: 8 blocks are 4096 bytes, less than a size of 1048576.
    if (S_ISREG(st.st_mode) && ((fcb != nullptr && fcb->Sparse) || (LONGLONG)st.st_blocks * 512 < st.st_size))
        attributes |= FILE_ATTRIBUTE_SPARSE_FILE;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

LONGLONG CreationTimeOf(int directory, const char *leaf, const struct stat &st) {
    struct statx sx;
    // The call can succeed without a birth time, so the returned mask is checked too; without one,
    // the inode change time stands in. An empty leaf means the directory itself.
    if (statx(directory, *leaf ? leaf : ".", AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME)) {
        struct timespec t = {(time_t)sx.stx_btime.tv_sec, (long)sx.stx_btime.tv_nsec};
        return NtTimeOf(t);
    }
    return NtTimeOf(st.st_ctim);
}

NTSTATUS ListDirectory(int directory, bool isRoot, std::vector<DirectoryEntry> &entries,
                       const std::function<bool(const DirectoryEntry &)> &wanted) {
    entries.clear();
    // Opening "." anew gives the listing its own read position, so it starts at the beginning and
    // leaves the caller's descriptor unmoved.
    int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return StatusFromErrno(errno);
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        // errno is read before close, which may overwrite it. A failed fdopendir leaves fd to be
        // closed here; after success closedir closes it.
        NTSTATUS status = StatusFromErrno(errno);
        close(fd);
        return status;
    }
    std::vector<DirectoryEntry> dots, named;
    std::vector<std::string> hostNames; // beside named, for the reads below
    std::vector<std::string> dotNames;
    while (struct dirent *e = readdir(dir)) {
        std::string_view n = e->d_name;
        bool isDots = n == "." || n == "..";
        if (isDots && isRoot)
            continue;
        DirectoryEntry entry;
        // Names that are not UTF-8 cannot be told to a caller; they are left out.
        if (!tvplatform::Utf8ToUtf16(n, entry.Name))
            continue;
        (isDots ? dots : named).push_back(std::move(entry));
        (isDots ? dotNames : hostNames).emplace_back(n);
    }
    // Indices are sorted instead of entries, so that named and hostNames stay parallel.
    std::vector<size_t> order(named.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return NameLess(named[a].Name, named[b].Name); });
    std::vector<std::u16string> names;
    for (size_t i : order)
        names.push_back(named[i].Name);
    // Short names are assigned over the complete sorted list, before the filter runs, so an
    // entry's short name does not depend on which entries were wanted.
    std::vector<std::u16string> shortNames = AssignShortNames(names);
    // "." before "..", then the names in order; each one wanted is read, one gone since is left out.
    auto describe = [&](DirectoryEntry &entry, const std::string &hostName) {
        // The filter runs first, so unwanted entries cost no stat. It can use Name and ShortName,
        // but Stat and Creation are not filled in yet.
        if ((wanted && !wanted(entry)) || fstatat(fd, hostName.c_str(), &entry.Stat, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        entry.Creation = CreationTimeOf(fd, hostName.c_str(), entry.Stat);
        entries.push_back(std::move(entry));
    };
    for (const char *dot : {".", ".."})
        for (size_t i = 0; i < dots.size(); i++)
            if (dotNames[i] == dot)
                describe(dots[i], dotNames[i]);
    for (size_t k = 0; k < order.size(); k++) {
        named[order[k]].ShortName = std::move(shortNames[k]);
        describe(named[order[k]], hostNames[order[k]]);
    }
    closedir(dir);
    return STATUS_SUCCESS;
}

std::u16string ShortNameOf(int directory, const std::string &leaf) {
    std::u16string name;
    if (leaf.empty() || !tvplatform::Utf8ToUtf16(leaf, name) || IsShortName(name))
        return {};
    std::vector<DirectoryEntry> entries;
    // The whole directory is listed so that the short name agrees with the one a listing reports,
    // while the filter limits the stat calls to this one name. Passing true for isRoot merely
    // leaves out the dot entries. The result is empty if the name is already short, cannot be
    // converted or is not found, or if the listing fails.
    if (!NT_SUCCESS(ListDirectory(directory, true, entries, [&](const DirectoryEntry &e) { return e.Name == name; })))
        return {};
    for (const auto &entry : entries)
        if (entry.Name == name)
            return entry.ShortName;
    return {};
}

} // namespace tvnt::fs
