/*
 * Serves a VdIoOps table from a POSIX file descriptor, with the HostFile itself as the context
 * pointer of every callback. HostFileOpen has to fill that struct before HostFileOps builds the
 * table, and since the table holds only its address, the struct must outlive it.
 */
#include "host_file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

ULONG Read(PVOID c, ULONGLONG offset, PVOID buffer, ULONG length) {
    auto *f = static_cast<HostFile *>(c);
    ULONG done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from done. Zero, at end of
    // file, has to end it or it would spin.
    while (done < length) {
        ssize_t n = pread(f->Fd, static_cast<char *>(buffer) + done, length - done, (off_t)(offset + done));
        if (n <= 0)
            return VD_IO_ERROR; // a short read is a failure
        done += (ULONG)n;
    }
    return VD_OK;
}

ULONG Write(PVOID c, ULONGLONG offset, PCVOID buffer, ULONG length) {
    auto *f = static_cast<HostFile *>(c);
    // Counts calls, not pwrite rounds: with FailAfterWrites 2 the third call fails before touching
    // the file, and so do later ones.
    if (f->Writes >= f->FailAfterWrites)
        return VD_IO_ERROR;
    f->Writes++;
    ULONG done = 0;
    while (done < length) {
        ssize_t n = pwrite(f->Fd, static_cast<const char *>(buffer) + done, length - done, (off_t)(offset + done));
        if (n <= 0)
            return VD_IO_ERROR;
        done += (ULONG)n;
    }
    return VD_OK;
}

ULONG GetSize(PVOID c, ULONGLONG *size) {
    struct stat st;
    if (fstat(static_cast<HostFile *>(c)->Fd, &st) != 0)
        return VD_IO_ERROR;
    *size = (ULONGLONG)st.st_size;
    return VD_OK;
}

ULONG SetSize(PVOID c, ULONGLONG size) {
    auto *f = static_cast<HostFile *>(c);
    // Counted before the attempt, so a failed resize shows up too.
    f->SizeChanges++;
    return ftruncate(f->Fd, (off_t)size) == 0 ? VD_OK : VD_IO_ERROR;
}

ULONG Flush(PVOID c) {
    auto *f = static_cast<HostFile *>(c);
    f->Flushes++;
    return fsync(f->Fd) == 0 ? VD_OK : VD_IO_ERROR;
}

PVOID Allocate(PVOID, SIZE_T bytes) {
    return std::malloc(bytes);
}
VOID Free(PVOID, PVOID block) {
    std::free(block);
}

ULONG Fill(PVOID, PVOID buffer, ULONG length) {
    return getrandom(buffer, length, 0) == (ssize_t)length ? VD_OK : VD_IO_ERROR;
}

} // namespace

bool HostFileOpen(HostFile *file, const std::string &path, bool readOnly) {
    *file = HostFile{};
    file->Fd = open(path.c_str(), readOnly ? O_RDONLY : O_RDWR);
    return file->Fd >= 0;
}

void HostFileClose(HostFile *file) {
    if (file->Fd >= 0)
        close(file->Fd);
    file->Fd = -1;
}

VdIoOps HostFileOps(HostFile *file) {
    return VdIoOps{file, Read, Write, GetSize, SetSize, Flush, Allocate, Free, Fill};
}
