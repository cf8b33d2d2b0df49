// The host file system: a file-system driver whose one volume is the host's root. Its
// dispatch routines answer the IRPs the I/O manager sends for files under
// "\Device\HarddiskVolume1" (the "C:" drive). Private to fs/.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "fs/file_control.h"
#include "fs/unique_fd.h"
#include "nt/fs.h"

namespace tvnt::fs {

// One directory entry as a query returns it.
struct DirectoryEntry {
    std::u16string Name;
    std::u16string ShortName; // empty when Name is a short name itself
    struct stat Stat;
    LONGLONG Creation;
};

// Per open (FsContext2); the file's shared record is FsContext.
struct OpenFile {
    FileControl *Fcb = nullptr;          // null for an open of the volume itself
    UniqueFd Fd;                         // data descriptor, or O_PATH when no data access was asked
    UniqueFd Directory;                  // O_PATH of the directory holding the file
    std::string Leaf;                    // its name there; empty for the root
    std::vector<std::string> Components; // the name as opened, for FileNameInformation
    bool IsDirectory = false;
    bool DeleteOnClose = false;
    bool NoBuffering = false;
    bool Created = false;                     // the open made the file
    bool HostRead = false, HostWrite = false; // what Fd allows
    ACCESS_MASK Granted = 0;
    ShareUse Share;
    bool CleanedUp = false;
    // Directory queries: a listing taken at the first query (or a restart).
    bool Listed = false;
    std::u16string Pattern; // upper case
    std::vector<DirectoryEntry> Entries;
    size_t Next = 0;
};

inline OpenFile *OpenOf(PFILE_OBJECT file) {
    return static_cast<OpenFile *>(file->FsContext2);
}

constexpr ULONG HostSectorSize = 512;
constexpr ULONG HostClusterSize = 4096;

// --- dispatch routines (one file each) ---
NTSTATUS HostFsCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsRead(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsWrite(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsQueryInformation(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsSetInformation(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsQueryVolumeInformation(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsDirectoryControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsFlushBuffers(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsFileSystemControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS HostFsClose(PDEVICE_OBJECT device, PIRP irp);

// The data buffer of a request: the system copy of a buffered one, the mapped MDL of a
// direct one, else the caller's own buffer.
PVOID IrpBuffer(PIRP irp);

// Completes the IRP with status and information and returns the status.
NTSTATUS HostFsComplete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

// --- what several routines share ---
LONGLONG NtTimeOf(const struct timespec &t);
struct timespec TimespecOf(LONGLONG ntTime);
// Attributes as a query reports them: directory, read-only (no owner write bit), sparse
// (marked here, or holding holes), reparse point (a link opened as itself), else normal.
ULONG FileAttributesOf(const struct stat &st, const FileControl *fcb);
LONGLONG AllocationOf(const struct stat &st);
// The creation time: the birth time where the host keeps one, else the change time.
LONGLONG CreationTimeOf(int fd, const char *leaf, const struct stat &st);
// The listing of a directory descriptor, sorted and with short names; "." and ".." first
// except in the root. wanted picks, by name, the entries to describe; the others are left out
// unread, so that a name beside them that cannot answer (a mount whose server hangs) holds up
// no lookup of another name.
NTSTATUS ListDirectory(int directory, bool isRoot, std::vector<DirectoryEntry> &entries,
                       const std::function<bool(const DirectoryEntry &)> &wanted = {});
// The short name of a file in its directory; empty when it needs none.
std::u16string ShortNameOf(int directory, const std::string &leaf);

// Marks the open for deletion, or clears the mark (FileDispositionInformation).
NTSTATUS HostFsSetDelete(OpenFile *open, bool deleteFile);

} // namespace tvnt::fs
