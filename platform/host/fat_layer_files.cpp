/*
 * Gives programs in-place writes on a driver that only takes whole files written in order. An open
 * file is read from its source descriptor until the first write or truncation copies it to an
 * unnamed spool file, which then serves reads and changes alike. Write-back streams the spool into
 * a fresh file and renames that over the old one. The table lock guards the path map and the open
 * counts, each file's own lock its descriptors; where both are needed, the table's is taken first,
 * and keeping that order prevents deadlock.
 */
#include "fat_layer_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tvhost::fatlayer {
namespace {

constexpr size_t CopyBlock = 1u << 20;

// Callers take zero for success, so a failure that left errno at zero still becomes an error.
int Errno() {
    return errno != 0 ? -errno : -EIO;
}

// Copies size bytes of from into to, from the start, in order: the only way the FAT driver
// writes a file's clusters correctly.
int CopyAll(int from, int to, off_t size) {
    std::vector<char> block(CopyBlock);
    for (off_t at = 0; at < size;) {
        ssize_t got = pread(from, block.data(), std::min<off_t>(CopyBlock, size - at), at);
        // Zero bytes here means the source ended before size was reached, which is an error: the
        // copy would otherwise be silently short.
        if (got <= 0)
            return got == 0 ? -EIO : Errno();
        for (ssize_t done = 0; done < got;) {
            ssize_t put = pwrite(to, block.data() + done, (size_t)(got - done), at + done);
            if (put <= 0)
                return put == 0 ? -EIO : Errno();
            done += put;
        }
        at += got;
    }
    return 0;
}

std::string FolderOf(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

// The separator check keeps siblings apart: "/a/b" is below "/a", but "/ab" is not, nor is "/a"
// itself.
bool Below(const std::string &path, const std::string &folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Whether size bytes fit on the FAT driver's volume once the file at path, of old's size, is
// removed; when they do not, the old contents are kept and the write-back fails.
bool RoomOnceRemoved(const std::string &path, const struct stat &old, off_t size) {
    struct statvfs volume {};
    if (statvfs(FolderOf(path).c_str(), &volume) != 0)
        return false;
    unsigned long long cluster = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    if (cluster == 0)
        return false;
    // Rounds up to whole clusters, as files occupy them. With clusters of 4096, 5000 new bytes
    // need 2; an old file of 4096 bytes gives back 1, so one more must be free.
    auto clusters = [cluster](unsigned long long bytes) { return (bytes + cluster - 1) / cluster; };
    return clusters((unsigned long long)size) <= volume.f_bavail + clusters((unsigned long long)old.st_size);
}

} // namespace

Files::Files(std::string under, std::string spool) : UnderRoot(std::move(under)), SpoolFolder(std::move(spool)) {}

Files::~Files() {
    for (auto &[path, file] : ByPath) {
        if (file->Source >= 0)
            close(file->Source);
        if (file->Spool >= 0)
            close(file->Spool);
    }
}

// Every open of one path shares a single OpenFile, so all handles see the same spool and changes.
// Each successful call adds one to Opens and must be matched by one Release.
int Files::Open(const std::string &path, std::shared_ptr<OpenFile> *file) {
    std::lock_guard guard(Table);
    auto found = ByPath.find(path);
    if (found != ByPath.end()) {
        found->second->Opens++;
        *file = found->second;
        return 0;
    }
    int source = open(Under(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return Errno();
    auto opened = std::make_shared<OpenFile>();
    opened->Path = path;
    opened->Source = source;
    opened->Opens = 1;
    ByPath[path] = opened;
    *file = opened;
    return 0;
}

int Files::Create(const std::string &path, mode_t mode, bool exclusive, std::shared_ptr<OpenFile> *file) {
    {
        // The lock ends with this block because Open takes the table lock itself. The writable
        // descriptor is closed at once; the file stays open through Open's read-only one.
        std::lock_guard guard(Table);
        int made = open(Under(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0), mode);
        if (made < 0)
            return Errno();
        if (close(made) != 0)
            return Errno();
    }
    return Open(path, file);
}

// Writes back at every release, not just the last, and reports that error although the handle is
// given up regardless. The table lock is held throughout, so no Open can pick the file up again
// between the count reaching zero and the descriptors closing.
int Files::Release(const std::shared_ptr<OpenFile> &file) {
    std::lock_guard guard(Table);
    int result = 0;
    {
        std::unique_lock io(file->Io);
        if (file->Dirty && !file->Removed)
            result = WriteBackLocked(*file);
        if (--file->Opens > 0)
            return result;
    }
    auto found = ByPath.find(file->Path);
    // After a removal another file may have been opened under the same path; comparing the
    // pointers keeps that newer entry in the table.
    if (found != ByPath.end() && found->second == file)
        ByPath.erase(found);
    std::unique_lock io(file->Io);
    if (file->Source >= 0)
        close(file->Source);
    if (file->Spool >= 0)
        close(file->Spool);
    file->Source = file->Spool = -1;
    return result;
}

ssize_t Files::Read(OpenFile &file, char *buffer, size_t size, off_t offset) {
    std::shared_lock io(file.Io);
    ssize_t got = pread(file.Spool >= 0 ? file.Spool : file.Source, buffer, size, offset);
    return got < 0 ? Errno() : got;
}

// The caller holds the file's lock exclusively. Spool is set only once the copy is complete, so
// after a failure reads still go to the source. The limit spares needless copying: truncating a
// large file to 100 bytes copies just those 100.
int Files::CopyToSpool(OpenFile &file, off_t limit) {
    if (file.Spool >= 0)
        return 0;
    struct stat facts {};
    if (fstat(file.Source, &facts) != 0)
        return Errno();
    int spool = open(SpoolFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool < 0)
        return Errno();
    if (int copied = CopyAll(file.Source, spool, std::min(facts.st_size, limit)); copied != 0) {
        close(spool);
        return copied;
    }
    file.Spool = spool;
    return 0;
}

ssize_t Files::Write(OpenFile &file, const char *buffer, size_t size, off_t offset) {
    {
        std::shared_lock io(file.Io);
        if (file.Spool >= 0) {
            ssize_t put = pwrite(file.Spool, buffer, size, offset);
            if (put < 0)
                return Errno();
            file.Dirty = true;
            return put;
        }
    }
    // A shared lock cannot be raised to an exclusive one, so it was dropped first. Another writer
    // may have made the spool in between, which CopyToSpool checks before copying.
    std::unique_lock io(file.Io);
    if (int copied = CopyToSpool(file); copied != 0)
        return copied;
    ssize_t put = pwrite(file.Spool, buffer, size, offset);
    if (put < 0)
        return Errno();
    file.Dirty = true;
    return put;
}

int Files::Truncate(OpenFile &file, off_t size) {
    std::unique_lock io(file.Io);
    if (int copied = CopyToSpool(file, size); copied != 0)
        return copied;
    if (ftruncate(file.Spool, size) != 0)
        return Errno();
    file.Dirty = true;
    return 0;
}

int Files::TruncatePath(const std::string &path, off_t size) {
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard guard(Table);
        auto found = ByPath.find(path);
        if (found == ByPath.end()) {
            // With no handle open on the file, the FAT driver shortens it correctly; it
            // refuses to lengthen it.
            struct stat facts {};
            if (stat(Under(path).c_str(), &facts) != 0)
                return Errno();
            if (size <= facts.st_size)
                return truncate(Under(path).c_str(), size) == 0 ? 0 : Errno();
        }
    }
    // Reached when the file is open or must grow. The change is made in the spool, and Release
    // writes it back: growing from 100 to 300 bytes copies 100, and ftruncate adds 200 zeros.
    if (int opened = Open(path, &file); opened != 0)
        return opened;
    int result = Truncate(*file, size);
    int released = Release(file);
    return result != 0 ? result : released;
}

// The caller holds the table lock, which guards Path and Serial, and the file's lock exclusively,
// since Source is replaced. The spool stays in place, so later writes go on in it.
int Files::WriteBackLocked(OpenFile &file) {
    if (!file.Dirty || file.Removed)
        return 0;
    struct stat facts {};
    if (fstat(file.Spool, &facts) != 0)
        return Errno();
    struct stat old {};
    mode_t mode = fstat(file.Source, &old) == 0 ? old.st_mode & 0777 : 0644;
    char name[32];
    // The low 20 bits make five hex digits, so the name keeps to the 8.3 form: 0x2A gives
    // "~TV0002A.TMP". Numbers repeat after 1048576 write-backs; O_EXCL then refuses a name still
    // in use.
    snprintf(name, sizeof name, "/~TV%05X.TMP", ++Serial & 0xFFFFF);
    std::string fresh = Under(FolderOf(file.Path)) + name;
    std::string target = Under(file.Path);
    int made = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    int result = made < 0 ? Errno() : CopyAll(file.Spool, made, facts.st_size);
    if (made >= 0 && close(made) != 0 && result == 0)
        result = Errno();
    // The FAT driver renames a file correctly only while no handle is open on it.
    close(file.Source);
    file.Source = -1;
    if (result == 0 && rename(fresh.c_str(), target.c_str()) != 0)
        result = Errno();
    // Must come before the room check below, so that the space of the partial file counts as free
    // again.
    if (made >= 0 && result != 0)
        unlink(fresh.c_str());
    if (result == -ENOSPC && RoomOnceRemoved(target, old, facts.st_size)) {
        // No room for both, but for the new contents alone: the old contents go first.
        made = unlink(target.c_str()) == 0 ? open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode) : -1;
        result = made < 0 ? Errno() : CopyAll(file.Spool, made, facts.st_size);
        if (made >= 0 && close(made) != 0 && result == 0)
            result = Errno();
    }
    // Reopened after failure too, as the old file may still be there. Dirty is cleared only on
    // full success, so a failed write-back is tried again at the next flush, sync or release.
    file.Source = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (result == 0 && file.Source < 0)
        result = Errno();
    if (result == 0)
        file.Dirty = false;
    return result;
}

int Files::WriteBack(OpenFile &file) {
    std::lock_guard guard(Table);
    std::unique_lock io(file.Io);
    return WriteBackLocked(file);
}

int Files::WriteBackPath(const std::string &path) {
    std::lock_guard guard(Table);
    auto found = ByPath.find(path);
    if (found == ByPath.end())
        return 0;
    std::unique_lock io(found->second->Io);
    return WriteBackLocked(*found->second);
}

int Files::WriteBackAll() {
    std::lock_guard guard(Table);
    int result = 0;
    // One file's failure does not stop the others from being written; the first error is the one
    // returned.
    for (auto &[path, file] : ByPath) {
        std::unique_lock io(file->Io);
        if (int written = WriteBackLocked(*file); written != 0 && result == 0)
            result = written;
    }
    return result;
}

off_t Files::Size(OpenFile &file) {
    std::shared_lock io(file.Io);
    struct stat facts {};
    return fstat(file.Spool >= 0 ? file.Spool : file.Source, &facts) == 0 ? facts.st_size : -1;
}

off_t Files::OpenSize(const std::string &path) {
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard guard(Table);
        auto found = ByPath.find(path);
        if (found == ByPath.end())
            return -1;
        file = found->second;
    }
    // The shared pointer keeps the object alive without the table lock. If the last handle was
    // released meanwhile, both descriptors are -1, fstat fails, and the result is the same -1 as
    // for a file not open.
    return Size(*file);
}

// First half of a removal, called with the table lock held: the handles move to the spool and the
// source is closed. Settle must follow with the outcome. A path not open gives null, which Settle
// accepts.
std::shared_ptr<OpenFile> Files::LetGo(const std::string &path) {
    auto found = ByPath.find(path);
    if (found == ByPath.end())
        return nullptr;
    OpenFile &file = *found->second;
    std::unique_lock io(file.Io);
    // Its handles read on from the copy.
    if (CopyToSpool(file) == 0) {
        close(file.Source);
        file.Source = -1;
    }
    return found->second;
}

void Files::Settle(const std::shared_ptr<OpenFile> &file, bool gone) {
    if (file == nullptr)
        return;
    std::unique_lock io(file->Io);
    if (gone) {
        file->Removed = true; // what its handles change now goes nowhere
        ByPath.erase(file->Path);
    } else if (file->Source < 0) {
        // The removal failed, so the file is still there under its name and its source is opened
        // again.
        file->Source = open(Under(file->Path).c_str(), O_RDONLY | O_CLOEXEC);
    }
}

int Files::Unlink(const std::string &path) {
    std::lock_guard guard(Table);
    std::shared_ptr<OpenFile> removed = LetGo(path);
    int result = unlink(Under(path).c_str()) == 0 ? 0 : Errno();
    Settle(removed, result == 0);
    return result;
}

int Files::Rename(const std::string &from, const std::string &to, unsigned int flags) {
    if (flags & ~RENAME_NOREPLACE)
        return -EINVAL;
    std::lock_guard guard(Table);
    struct stat facts {};
    if ((flags & RENAME_NOREPLACE) && lstat(Under(to).c_str(), &facts) == 0)
        return -EEXIST;
    // Must precede LetGo: otherwise the file would be treated as replaced by itself and end up
    // marked as removed.
    if (from == to)
        return 0;
    std::shared_ptr<OpenFile> moving;
    if (auto found = ByPath.find(from); found != ByPath.end())
        moving = found->second;
    // Whatever is replaced is removed; a file open on it here stays readable from its copy.
    std::shared_ptr<OpenFile> replaced = LetGo(to);
    if (moving) {
        std::unique_lock io(moving->Io);
        // The FAT driver renames a file correctly only while no handle is open on it.
        close(moving->Source);
        moving->Source = -1;
        int result = rename(Under(from).c_str(), Under(to).c_str()) == 0 ? 0 : Errno();
        // Opens whichever name the file now has, so a failed rename leaves it usable under the old
        // one.
        moving->Source = open(Under(result == 0 ? to : from).c_str(), O_RDONLY | O_CLOEXEC);
        Settle(replaced, result == 0);
        if (result != 0)
            return result;
        if (moving->Source < 0)
            return Errno();
        // Settle has already dropped any replaced file from the new path, leaving the key free for
        // this one.
        ByPath.erase(from);
        moving->Path = to;
        ByPath[to] = moving;
        return 0;
    }
    int renamed = rename(Under(from).c_str(), Under(to).c_str()) == 0 ? 0 : Errno();
    Settle(replaced, renamed == 0);
    if (renamed != 0)
        return renamed;
    // A folder renamed: the files open below it go with it.
    std::map<std::string, std::shared_ptr<OpenFile>> moved;
    // Renaming "/a" to "/b" turns "/a/x/f" into "/b/x/f". The changed entries are gathered aside,
    // so the loop does not meet them again while it walks the map.
    for (auto it = ByPath.begin(); it != ByPath.end();) {
        if (Below(it->first, from)) {
            std::string path = to + it->first.substr(from.size());
            it->second->Path = path;
            moved[path] = it->second;
            it = ByPath.erase(it);
        } else {
            ++it;
        }
    }
    ByPath.merge(moved);
    return 0;
}

} // namespace tvhost::fatlayer
