// The files a FAT drive's layer holds open over the FAT driver's mount. The FAT driver
// writes a file's clusters correctly only when the file is new and written from its start
// by one handle; a write into an existing file past its end, a truncation while a handle is
// open, a second handle on an empty file all leave the volume damaged. So a file the layer
// opens for writing is changed in a private copy (a spool file), and its new contents reach
// the FAT driver whole: written from the start into a new file beside it, which is renamed
// over the old one. The FAT driver keeps at most one read-only handle on a file open here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tvhost::fatlayer {

// One file open in the layer, shared by every handle on it.
struct OpenFile {
    std::string Path;     // below the FAT driver's mount, "/DIR/NAME"
    std::shared_mutex Io; // shared by reads and writes; held alone to change the descriptors
    int Source = -1;      // read-only, on the FAT driver's file
    int Spool = -1;       // the private copy, once the file is changed
    bool Dirty = false;   // the copy holds what the FAT driver's file does not
    bool Removed = false; // unlinked or renamed over: nothing to write back
    int Opens = 0;
};

class Files {
public:
    // under: the FAT driver's mount; spool: a private folder for the copies.
    Files(std::string under, std::string spool);
    ~Files();
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;

    // The FAT driver's path for a path of the layer.
    std::string Under(const std::string &path) const { return UnderRoot + path; }

    // Opens path (existing); a negative errno when it cannot.
    int Open(const std::string &path, std::shared_ptr<OpenFile> *file);
    // Creates path empty (failing when it exists and exclusive) and opens it.
    int Create(const std::string &path, mode_t mode, bool exclusive, std::shared_ptr<OpenFile> *file);
    // Writes back what the handle's file holds (when it is the last open, ends the file).
    int Release(const std::shared_ptr<OpenFile> &file);

    ssize_t Read(OpenFile &file, char *buffer, size_t size, off_t offset);
    ssize_t Write(OpenFile &file, const char *buffer, size_t size, off_t offset);
    int Truncate(OpenFile &file, off_t size);
    // Truncates a path that may or may not be open here.
    int TruncatePath(const std::string &path, off_t size);
    // Writes the file's copy back through the FAT driver.
    int WriteBack(OpenFile &file);
    // Writes back the file open at path, if it is open here and changed.
    int WriteBackPath(const std::string &path);
    // Writes back every changed file.
    int WriteBackAll();
    // The size the layer shows for path while it is open here; -1 when it is not.
    off_t OpenSize(const std::string &path);
    off_t Size(OpenFile &file);

    int Unlink(const std::string &path);
    int Rename(const std::string &from, const std::string &to, unsigned int flags);

private:
    // Starts the file's copy with (at most limit bytes of) what the FAT driver holds.
    int CopyToSpool(OpenFile &file, off_t limit = INT64_MAX);
    int WriteBackLocked(OpenFile &file);
    // With Table held: the file open at path (if any) lets go of the FAT driver's file before
    // its name is removed or replaced, and is returned, still listed.
    std::shared_ptr<OpenFile> LetGo(const std::string &path);
    // With Table held: the name of a file let go is gone (the file is removed: nothing of it
    // is written back), or stayed (the file holds on to the FAT driver's file again).
    void Settle(const std::shared_ptr<OpenFile> &file, bool gone);

    const std::string UnderRoot;
    const std::string SpoolFolder;
    std::mutex Table; // the open files by path, and every change of the FAT driver's names
    std::map<std::string, std::shared_ptr<OpenFile>> ByPath;
    unsigned Serial = 0;
};

} // namespace tvhost::fatlayer
