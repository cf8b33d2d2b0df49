// One record per host file that is open in this kernel (keyed by device and inode), as
// a file system keeps one control block per file: the share modes of its opens, a
// pending delete and the sparse mark. Private to fs/.
#pragma once

#include <sys/types.h>

#include <mutex>

#include "nt/io.h"

namespace tvnt::fs {

struct FileControl {
    dev_t Device = 0;
    ino_t Inode = 0;
    // Guarded by FileControlLock().
    ULONG References = 0; // file objects pointing here
    ULONG Handles = 0;    // opens not yet cleaned up
    ULONG OpenCount = 0, Readers = 0, Writers = 0, Deleters = 0;
    ULONG SharedRead = 0, SharedWrite = 0, SharedDelete = 0;
    bool DeletePending = false;
    bool Sparse = false;
    bool Detached = false; // its name is gone: new opens of a reused inode get a new record
};

// The rights an open counts with in the share check.
struct ShareUse {
    bool Read = false, Write = false, Delete = false;
    bool SharedRead = false, SharedWrite = false, SharedDelete = false;
    bool Counted() const { return Read || Write || Delete; }
};

ShareUse ShareUseOf(ACCESS_MASK granted, ULONG shareAccess);

std::mutex &FileControlLock();

// Finds or makes the record (one reference more). Under FileControlLock().
FileControl *FileControlReference(dev_t device, ino_t inode);
// Drops a reference; the record goes with the last. Under FileControlLock().
void FileControlDereference(FileControl *fcb);

// Takes a deleted file's record out of the table; it lives on for the opens that hold it.
// Under FileControlLock().
void FileControlDetach(FileControl *fcb);

// STATUS_SHARING_VIOLATION when the use conflicts with the opens already counted;
// otherwise counts it. Under FileControlLock().
NTSTATUS FileControlAddShare(FileControl *fcb, const ShareUse &use);
void FileControlRemoveShare(FileControl *fcb, const ShareUse &use);

} // namespace tvnt::fs
