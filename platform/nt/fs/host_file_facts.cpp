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

LONGLONG NtTimeOf(const struct timespec &t) {
    return (t.tv_sec + EpochDifference) * Ticks + t.tv_nsec / 100;
}

struct timespec TimespecOf(LONGLONG ntTime) {
    struct timespec t;
    LONGLONG unixTicks = ntTime - EpochDifference * Ticks;
    t.tv_sec = unixTicks / Ticks;
    t.tv_nsec = (unixTicks % Ticks) * 100;
    if (t.tv_nsec < 0) {
        t.tv_sec -= 1;
        t.tv_nsec += 1000000000L;
    }
    return t;
}

LONGLONG AllocationOf(const struct stat &st) {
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
    if (S_ISREG(st.st_mode) && ((fcb != nullptr && fcb->Sparse) || (LONGLONG)st.st_blocks * 512 < st.st_size))
        attributes |= FILE_ATTRIBUTE_SPARSE_FILE;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

LONGLONG CreationTimeOf(int directory, const char *leaf, const struct stat &st) {
    struct statx sx;
    if (statx(directory, *leaf ? leaf : ".", AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME)) {
        struct timespec t = {(time_t)sx.stx_btime.tv_sec, (long)sx.stx_btime.tv_nsec};
        return NtTimeOf(t);
    }
    return NtTimeOf(st.st_ctim);
}

NTSTATUS ListDirectory(int directory, bool isRoot, std::vector<DirectoryEntry> &entries) {
    entries.clear();
    int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return StatusFromErrno(errno);
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        NTSTATUS status = StatusFromErrno(errno);
        close(fd);
        return status;
    }
    std::vector<DirectoryEntry> named;
    while (struct dirent *e = readdir(dir)) {
        std::string_view n = e->d_name;
        bool dots = n == "." || n == "..";
        if (dots && isRoot)
            continue;
        DirectoryEntry entry;
        // Names that are not UTF-8 cannot be told to a caller; they are left out.
        if (!tvplatform::Utf8ToUtf16(n, entry.Name) || fstatat(fd, e->d_name, &entry.Stat, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entry.Creation = CreationTimeOf(fd, e->d_name, entry.Stat);
        (dots ? entries : named).push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](auto &a, auto &b) { return a.Name.size() < b.Name.size(); });
    std::sort(named.begin(), named.end(), [](auto &a, auto &b) { return NameLess(a.Name, b.Name); });
    std::vector<std::u16string> names;
    for (const auto &entry : named)
        names.push_back(entry.Name);
    std::vector<std::u16string> shortNames = AssignShortNames(names);
    for (size_t i = 0; i < named.size(); i++) {
        named[i].ShortName = std::move(shortNames[i]);
        entries.push_back(std::move(named[i]));
    }
    return STATUS_SUCCESS;
}

std::u16string ShortNameOf(int directory, const std::string &leaf) {
    std::u16string name;
    if (leaf.empty() || !tvplatform::Utf8ToUtf16(leaf, name) || IsShortName(name))
        return {};
    std::vector<DirectoryEntry> entries;
    if (!NT_SUCCESS(ListDirectory(directory, true, entries)))
        return {};
    for (const auto &entry : entries)
        if (entry.Name == name)
            return entry.ShortName;
    return {};
}

} // namespace tvnt::fs
