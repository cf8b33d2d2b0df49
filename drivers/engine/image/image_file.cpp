// Image files: the synchronous file primitives, opening and closing, the transfers and
// growth of image-file-backed volumes, and creating an empty native image.
#include "image/image_file.h"

#include <cstddef>

#include "image/backend.h"
#include "file_delete.h"
#include "image/image_header.h"
#include "image/image_leftovers.h"
#include "pool.h"
#include "statistics/statistics_slots.h"
#include "zero_block.h"

namespace {

// The image file of an image-file-backed volume: 0 for a raw image.
ULONGLONG FileOffsetOf(const TvBackend *backend, ULONGLONG offset) {
    // Both transfers and the growth go through this sum, so a volume offset never reaches
    // ImgFileRead or ImgFileWrite unshifted. In a native image with dataOffset 4096, volume offset
    // 512 is file offset 4608; in a raw one it stays 512.
    return offset + ((ImgBackendFlags(backend) & IMG_BACKEND_RAW) ? 0 : backend->dataOffset);
}

bool SectorAligned(ULONGLONG value) {
    return value % IMG_SECTOR_SIZE == 0;
}

} // namespace

bool ImgSplitPath(PCUNICODE_STRING path, UNICODE_STRING *folder, UNICODE_STRING *name) {
    if (path == nullptr || path->Buffer == nullptr) {
        return false;
    }
    // Length counts bytes and the buffer need not end in a null, so the scan is bounded by this
    // count alone.
    USHORT chars = path->Length / sizeof(WCHAR);
    USHORT slash = chars;
    while (slash > 0 && path->Buffer[slash - 1] != u'\\') {
        slash--;
    }
    if (slash == 0 || slash == chars) {
        return false; // no folder, or no name in it
    }
    if (folder != nullptr) {
        *folder = {(USHORT)(slash * sizeof(WCHAR)), (USHORT)(slash * sizeof(WCHAR)), path->Buffer};
    }
    if (name != nullptr) {
        USHORT bytes = (USHORT)((chars - slash) * sizeof(WCHAR));
        *name = {bytes, bytes, path->Buffer + slash};
    }
    return true;
}

NTSTATUS ImgFileOpen(PCUNICODE_STRING path, ULONG disposition, ACCESS_MASK access, ULONG share, ULONG createOptions,
                     BOOLEAN checkAccess, HANDLE *out) {
    return ImgFileOpenIn(nullptr, path, disposition, access, share, createOptions, checkAccess, out);
}

NTSTATUS ImgFileOpenIn(HANDLE folder, PCUNICODE_STRING path, ULONG disposition, ACCESS_MASK access, ULONG share,
                       ULONG createOptions, BOOLEAN checkAccess, HANDLE *out) {
    if (path == nullptr || out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    // Copies the descriptor only, so that the split below can narrow it to the last name while the
    // caller's path stays as it is.
    UNICODE_STRING name = *path;
    if (folder != nullptr && !ImgSplitPath(path, nullptr, &name)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    OBJECT_ATTRIBUTES attributes;
    // With a folder, the name is resolved relative to that open handle and not from the root
    // again. OBJ_KERNEL_HANDLE keeps the handle out of the calling process's own table.
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io = {};
    // The handle is synchronous, which is why the primitives below pass no event and may read
    // their status block as soon as the call returns; it also means that access has to include
    // SYNCHRONIZE. A kernel-mode open skips the access check unless IO_FORCE_ACCESS_CHECK asks for
    // it.
    return IoCreateFile(out, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                        createOptions | ((createOptions & FILE_DIRECTORY_FILE) ? 0 : FILE_NON_DIRECTORY_FILE) |
                            FILE_SYNCHRONOUS_IO_NONALERT,
                        nullptr, 0, CreateFileTypeNone, nullptr, checkAccess ? IO_FORCE_ACCESS_CHECK : 0);
}

NTSTATUS ImgFileRead(HANDLE file, ULONGLONG offset, PVOID buffer, ULONG length) {
    if (file == nullptr || (buffer == nullptr && length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    // An empty transfer succeeds without reaching the file, even with a null buffer.
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    NTSTATUS status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    // A read that crosses the end of the file succeeds with fewer bytes. It is turned into a
    // failure here, so that callers need not compare counts; the front of the buffer may be filled
    // by then.
    if (NT_SUCCESS(status) && io.Information != length) {
        status = STATUS_END_OF_FILE;
    }
    return status;
}

NTSTATUS ImgFileWrite(HANDLE file, ULONGLONG offset, const VOID *buffer, ULONG length) {
    if (file == nullptr || (buffer == nullptr && length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    NTSTATUS status =
        ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<PVOID>(buffer), length, &at, nullptr);
    // As for reads, success means that the full length was moved. After a failure some of the
    // bytes may be in the file already.
    if (NT_SUCCESS(status) && io.Information != length) {
        status = STATUS_IO_DEVICE_ERROR;
    }
    return status;
}

// size must not be null, and it is written only on success.
NTSTATUS ImgFileGetSize(HANDLE file, ULONGLONG *size) {
    FILE_STANDARD_INFORMATION info = {};
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = ZwQueryInformationFile(file, &io, &info, sizeof(info), FileStandardInformation);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (info.EndOfFile.QuadPart < 0) {
        return STATUS_UNSUCCESSFUL;
    }
    *size = (ULONGLONG)info.EndOfFile.QuadPart;
    return STATUS_SUCCESS;
}

namespace {

// The file system's record of the file open as handle: two opens of one file share it.
PVOID FileRecordOf(HANDLE handle) {
    PFILE_OBJECT object = nullptr;
    // Asking for no access rights lets this work on handles opened for attributes only. The type
    // check refuses a handle that is not a file's.
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, (PVOID *)&object, nullptr))) {
        return nullptr;
    }
    // The pointer is only compared, never followed, so it may outlive the reference dropped below.
    // The comparison means something only while both handles are open, since a freed record's
    // address can be used again.
    PVOID record = object->FsContext;
    ObDereferenceObject(object);
    return record;
}

// Whether two handles hold one file: the same file id, and the same record of the file
// system (a file id alone may repeat on another host volume).
bool SameOpenFile(HANDLE a, HANDLE b) {
    FILE_INTERNAL_INFORMATION one = {}, other = {};
    IO_STATUS_BLOCK io = {};
    if (!NT_SUCCESS(ZwQueryInformationFile(a, &io, &one, sizeof(one), FileInternalInformation)) ||
        !NT_SUCCESS(ZwQueryInformationFile(b, &io, &other, sizeof(other), FileInternalInformation)) ||
        one.IndexNumber.QuadPart != other.IndexNumber.QuadPart) {
        return false;
    }
    // A null record counts as no match, so two failed lookups do not pass for one file.
    PVOID record = FileRecordOf(a);
    return record != nullptr && record == FileRecordOf(b);
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

// Opens the path afresh and compares what it finds with file. Asking for attributes only, and
// sharing everything, keeps this open from clashing with the image's own handle, which shares
// reading only.
bool ImgFileIsAt(HANDLE file, HANDLE folder, PCUNICODE_STRING path) {
    HANDLE there = nullptr;
    if (!NT_SUCCESS(
            ImgFileOpenIn(folder, path, FILE_OPEN, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, 0, FALSE, &there))) {
        return false;
    }
    // Compare before closing: there must stay open for its file record to be valid.
    bool same = SameOpenFile(file, there);
    ZwClose(there);
    return same;
}

NTSTATUS ImgOpenImageFolder(PCUNICODE_STRING image, BOOLEAN checkAccess, HANDLE *out) {
    UNICODE_STRING folder;
    if (out == nullptr || !ImgSplitPath(image, &folder, nullptr)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    NTSTATUS status = ImgFileOpen(&folder, FILE_OPEN, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                  FILE_DIRECTORY_FILE, checkAccess, out);
    // For the image's path, a folder that is not there is a path not found.
    return status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_OBJECT_PATH_NOT_FOUND : status;
}

NTSTATUS ImgCheckImageFolder(HANDLE folder, PCUNICODE_STRING image, BOOLEAN checkAccess) {
    if (folder == nullptr) {
        return STATUS_SUCCESS;
    }
    HANDLE there = nullptr;
    // The path is resolved again as it stands now, then compared by identity with the folder held
    // since the load. Comparing names would not notice a folder swapped under the same name.
    NTSTATUS status = ImgOpenImageFolder(image, checkAccess, &there);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    bool same = SameOpenFile(folder, there);
    ZwClose(there);
    if (!same) {
        DbgPrint("tvengine: not saving into %wZ: its folder is no longer the one the image was loaded from\n", image);
        return STATUS_ACCESS_DENIED;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ImgFileCreateBeside(HANDLE folder, PCUNICODE_STRING target, BOOLEAN checkAccess, HANDLE *out) {
    // sizeof counts the suffix's terminating null, so one WCHAR is taken off. For the form
    // <target>.tvsave-XXXX this gives 8 + 4 characters, 24 bytes.
    constexpr USHORT kSuffixLength = sizeof(kImgSaveSuffix) - sizeof(WCHAR) + kImgSaveDigits * sizeof(WCHAR);
    // UNICODE_STRING lengths are 16 bits wide. Without this bound the sum below could wrap and the
    // buffer would be too short for the copies.
    if (target == nullptr || out == nullptr || target->Length > MAXUSHORT - kSuffixLength) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    // What a killed save into this target left goes first.
    ImgDropSaveLeftovers(target, checkAccess);
    UNICODE_STRING name;
    // The name is built without a terminating null; its length alone delimits it.
    name.Length = name.MaximumLength = (USHORT)(target->Length + kSuffixLength);
    name.Buffer = static_cast<WCHAR *>(PxAllocHook(name.Length, PX_TAG_COPY, PagedPool));
    if (name.Buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(name.Buffer, target->Buffer, target->Length);
    WCHAR *tail = name.Buffer + target->Length / sizeof(WCHAR);
    RtlCopyMemory(tail, kImgSaveSuffix, sizeof(kImgSaveSuffix) - sizeof(WCHAR));
    // The array length less one skips the suffix's characters but not its null, so the digits
    // follow the suffix directly.
    WCHAR *digits = tail + (sizeof(kImgSaveSuffix) / sizeof(WCHAR) - 1);
    static LONG volatile counter = 0;
    NTSTATUS status = STATUS_OBJECT_NAME_COLLISION;
    // A name taken already (another save, a leftover) is never opened: try the next.
    for (ULONG attempt = 0; attempt < 16 && status == STATUS_OBJECT_NAME_COLLISION; attempt++) {
        LARGE_INTEGER now;
        KeQuerySystemTimePrecise(&now);
        // The counter is shared by all calls and raised atomically, so parallel saves start from
        // different values. Mixing in the time only makes a repeat unlikely; what guarantees a new
        // file is FILE_CREATE below.
        ULONG tag = ((ULONG)InterlockedIncrement(&counter) * 0x9E3779B1u ^ (ULONG)now.QuadPart) & 0xFFFF;
        // Filled from the last digit to the first, four bits at a time: tag 0x1a2f is written as
        // f, 2, a, 1 and reads 1a2f.
        for (int i = kImgSaveDigits - 1; i >= 0; i--, tag >>= 4) {
            digits[i] = (WCHAR)u"0123456789abcdef"[tag & 0xF];
        }
        // DELETE is asked for now because both ways a save can end, the rename in ImgFileReplace
        // and the removal in ImgFileDiscard, work through this same handle. With a folder, only
        // the last part of the full name built above is used.
        status = ImgFileOpenIn(folder, &name, FILE_CREATE, IMG_FILE_ACCESS | DELETE, FILE_SHARE_READ,
                               FILE_RANDOM_ACCESS, checkAccess, out);
    }
    PxFree(name.Buffer);
    return status;
}

// A trial open with the access check forced. FILE_OPEN neither creates nor truncates, so the
// target is unchanged whatever the answer. An unchecked save passes without looking.
NTSTATUS ImgFileMayReplace(PCUNICODE_STRING target, BOOLEAN checkAccess) {
    if (!checkAccess) {
        return STATUS_SUCCESS;
    }
    HANDLE there = nullptr;
    NTSTATUS status = ImgFileOpen(target, FILE_OPEN, FILE_WRITE_DATA | DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, TRUE, &there);
    // Only a missing file is fine. A missing folder, a refused right or a sharing violation goes
    // back to the caller as it is.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        return STATUS_SUCCESS;
    }
    if (NT_SUCCESS(status)) {
        ZwClose(there);
    }
    return status;
}

NTSTATUS ImgFileReplace(HANDLE file, HANDLE folder, PCUNICODE_STRING target) {
    if (file == nullptr || target == nullptr || target->Length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING name = *target;
    if (folder != nullptr && !ImgSplitPath(target, nullptr, &name)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    // FileName is the structure's open-ended last member, so the size is what precedes it plus the
    // name's bytes, with no terminating null.
    constexpr ULONG kFixed = offsetof(FILE_RENAME_INFORMATION, FileName);
    ULONG size = kFixed + name.Length;
    auto *info = static_cast<FILE_RENAME_INFORMATION *>(PxAllocHook(size, PX_TAG_COPY, PagedPool));
    if (info == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(info, kFixed);
    info->ReplaceIfExists = TRUE;
    // With a root folder the name must be the bare last part, as split above; with a null one it
    // is the full path.
    info->RootDirectory = folder;
    info->FileNameLength = name.Length;
    RtlCopyMemory(info->FileName, name.Buffer, name.Length);
    IO_STATUS_BLOCK io = {};
    // The rename needs a handle opened with DELETE. Whether it succeeds or not, file stays open
    // and remains the caller's to close.
    NTSTATUS status = ZwSetInformationFile(file, &io, info, size, FileRenameInformation);
    PxFree(info);
    return status;
}

// The deletion goes through the handle, so it must come before the close. The caller may not use
// file afterwards.
void ImgFileDiscard(HANDLE file) {
    PxDeleteFileByHandle(file);
    ZwClose(file);
}

NTSTATUS ImgFileSetSize(HANDLE file, ULONGLONG size) {
    // The file system takes a signed size, and a larger value would turn negative in the cast.
    if (size > (ULONGLONG)MAXLONGLONG) {
        return STATUS_INVALID_PARAMETER;
    }
    FILE_END_OF_FILE_INFORMATION info;
    info.EndOfFile.QuadPart = (LONGLONG)size;
    IO_STATUS_BLOCK io = {};
    return ZwSetInformationFile(file, &io, &info, sizeof(info), FileEndOfFileInformation);
}

NTSTATUS ImgFileSetSparse(HANDLE file) {
    IO_STATUS_BLOCK io = {};
    return ZwFsControlFile(file, nullptr, nullptr, nullptr, &io, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0);
}

NTSTATUS ImgFileZeroRange(HANDLE file, ULONGLONG offset, ULONGLONG length) {
    FILE_ZERO_DATA_INFORMATION range;
    range.FileOffset.QuadPart = (LONGLONG)offset;
    // BeyondFinalZero is the first byte after the range, not its length: offset 8192 and length
    // 4096 give 12288. The sum is not checked here, so the caller must keep it within a signed
    // 64-bit value.
    range.BeyondFinalZero.QuadPart = (LONGLONG)(offset + length);
    IO_STATUS_BLOCK io = {};
    return ZwFsControlFile(file, nullptr, nullptr, nullptr, &io, FSCTL_SET_ZERO_DATA, &range, sizeof(range), nullptr,
                           0);
}

NTSTATUS ImgFileQueryData(HANDLE file, ULONGLONG offset, ULONGLONG length, FILE_ALLOCATED_RANGE_BUFFER *ranges,
                          ULONG room, ULONG *count) {
    *count = 0;
    FILE_ALLOCATED_RANGE_BUFFER query;
    query.FileOffset.QuadPart = (LONGLONG)offset;
    query.Length.QuadPart = (LONGLONG)length;
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = ZwFsControlFile(file, nullptr, nullptr, nullptr, &io, FSCTL_QUERY_ALLOCATED_RANGES, &query,
                                      sizeof(query), ranges, room * (ULONG)sizeof(*ranges));
    // This status is a warning, which NT_SUCCESS counts as failure, so it has to be mapped before
    // the test below or the ranges already returned would be lost.
    if (status == STATUS_BUFFER_OVERFLOW) {
        status = STATUS_SUCCESS; // the ranges that fitted; the caller asks again after them
    }
    if (NT_SUCCESS(status)) {
        *count = (ULONG)(io.Information / sizeof(*ranges));
    }
    return status;
}

NTSTATUS ImgFileFlush(HANDLE file) {
    IO_STATUS_BLOCK io = {};
    return ZwFlushBuffersFile(file, &io);
}

NTSTATUS ImgOpenImageFile(PCUNICODE_STRING path, ULONG mode, HANDLE *handle, ULONGLONG *size) {
    if (path == nullptr || handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *handle = nullptr;
    bool create = (mode & IMG_OPEN_CREATE) != 0;
    // Without IMG_OPEN_BUFFERED the system cache is bypassed, and transfers on the handle must
    // then be whole sectors at sector offsets. FileRead's alignment check and FileWrite's sector
    // loop follow from this.
    ULONG options = FILE_RANDOM_ACCESS | ((mode & IMG_OPEN_BUFFERED) ? 0 : FILE_NO_INTERMEDIATE_BUFFERING);
    HANDLE file = nullptr;
    // IMG_OPEN_READ counts only for an existing file; together with IMG_OPEN_CREATE it is ignored,
    // since a new image has to be written.
    ACCESS_MASK access = (!create && (mode & IMG_OPEN_READ)) ? FILE_GENERIC_READ : IMG_FILE_ACCESS;
    // A creation is access-checked even when IMG_OPEN_CHECK_ACCESS is not set.
    NTSTATUS status =
        ImgFileOpen(path, create ? FILE_OVERWRITE_IF : FILE_OPEN, access | (create ? DELETE : 0), FILE_SHARE_READ,
                    options, (mode & (IMG_OPEN_CREATE | IMG_OPEN_CHECK_ACCESS)) != 0, &file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (create) {
        // Done while the file is still empty, so that space it gains later by growing can stay a
        // hole.
        if (mode & IMG_OPEN_BUFFERED) {
            status = ImgFileSetSparse(file);
        }
        if (size != nullptr) {
            *size = 0;
        }
    } else if (size != nullptr) {
        status = ImgFileGetSize(file, size);
    }
    if (!NT_SUCCESS(status)) {
        ZwClose(file);
        return status;
    }
    *handle = file;
    return STATUS_SUCCESS;
}

void ImgCloseImage(TvBackend *backend) {
    if (backend == nullptr) {
        return;
    }
    KIRQL irql;
    // Taking the pointer out under the lock decides the race with ImgReferenceImageFile: that
    // either gets its own reference before ours is dropped, or finds null. The release and the
    // close wait until the lock is gone, because ZwClose may not be called at the raised IRQL of a
    // spin lock.
    KeAcquireSpinLock(&backend->bindingLock, &irql);
    PVOID file = backend->imageFile;
    backend->imageFile = nullptr;
    KeReleaseSpinLock(&backend->bindingLock, irql);
    if (file != nullptr) {
        ObDereferenceObject(file);
    }
    if (backend->imageHandle != nullptr) {
        ZwClose(backend->imageHandle);
        backend->imageHandle = nullptr;
    }
}

void ImgCloseImageFolder(TvBackend *backend) {
    if (backend != nullptr && backend->imageFolder != nullptr) {
        ZwClose(backend->imageFolder);
        backend->imageFolder = nullptr;
    }
}

// Nothing bound earlier is released here, so a backend that still holds an image must go through
// ImgCloseImage first, or its handle and reference leak.
void ImgBindImage(TvBackend *backend, HANDLE file, PFILE_OBJECT object) {
    backend->imageHandle = file;
    KIRQL irql;
    KeAcquireSpinLock(&backend->bindingLock, &irql);
    backend->imageFile = object;
    KeReleaseSpinLock(&backend->bindingLock, irql);
}

PFILE_OBJECT ImgReferenceImageFile(TvBackend *backend) {
    KIRQL irql;
    KeAcquireSpinLock(&backend->bindingLock, &irql);
    auto *file = static_cast<PFILE_OBJECT>(backend->imageFile);
    if (file != nullptr) {
        // Taken while the lock is held, as ImgCloseImage could otherwise drop the last reference
        // between the read and this call. The caller must dereference the result.
        ObReferenceObject(file);
    }
    KeReleaseSpinLock(&backend->bindingLock, irql);
    return file;
}

namespace {

// Reads: offset and length whole sectors, a read from the size on is STATUS_END_OF_FILE
// and one past it is cut.
NTSTATUS FileRead(PVOID context, PVOID buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy, ULONG *bytes) {
    auto *backend = static_cast<TvBackend *>(context);
    *bytes = 0;
    if (!SectorAligned(offset) || !SectorAligned(length)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (backend->imageHandle == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    ULONGLONG size = StoreGetSize(backend->store);
    if (offset >= size) {
        return STATUS_END_OF_FILE;
    }
    // offset is below size here, so the subtraction cannot wrap, as offset + length could. With
    // size 8192, offset 4096 and length 8192, the read is cut to 4096.
    if (length > size - offset) {
        length = (ULONG)(size - offset); // cut at the end, as memory reads are
    }
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    // Callers that copy to a user buffer or an MDL get the bytes through their routine.
    bool plain = copy == StoreCopyPlain;
    // A plain copy needs no detour, so the file is read straight into the caller's buffer.
    // Otherwise length is already cut, and the bounce buffer is no larger than what will be read.
    PVOID bounce = plain ? buffer : PxAllocHook(length, PX_TAG_COPY, PagedPool);
    if (bounce == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS result = ImgFileRead(backend->imageHandle, FileOffsetOf(backend, offset), bounce, length);
    if (NT_SUCCESS(result)) {
        // The routine runs only after a full read, so a failed read leaves such a caller's buffer
        // untouched and *bytes at 0.
        if (!plain) {
            copy(buffer, bounce, length);
        }
        *bytes = length;
        StatsAddDiskRead(length);
    }
    if (!plain) {
        PxFreeHook(&bounce);
    }
    return result;
}

// Writes inside the volume: whole sectors go straight to the file, partial ones are read,
// patched and written back. *bytes is what landed.
NTSTATUS FileWrite(PVOID context, const VOID *buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                   ULONG *bytes) {
    auto *backend = static_cast<TvBackend *>(context);
    *bytes = 0;
    ULONGLONG volumeSize = StoreGetSize(backend->store);
    // As for memory: no write reaches past the end.
    if (offset >= volumeSize || length > volumeSize - offset) {
        // Unlike FileRead, a write that crosses the end is refused whole and nothing of it lands.
        return STATUS_END_OF_FILE;
    }
    if (backend->imageHandle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The caller's bytes come through its copy routine into a buffer of ours.
    bool plain = copy == StoreCopyPlain;
    const UCHAR *data = static_cast<const UCHAR *>(buffer);
    PVOID staged = nullptr;
    if (!plain) {
        staged = PxAllocHook(length, PX_TAG_COPY, PagedPool);
        if (staged == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // The caller's bytes are fetched once, before any file access, and the loop below then
        // works from this copy only.
        copy(staged, buffer, length);
        data = static_cast<const UCHAR *>(staged);
    }
    NTSTATUS status = STATUS_SUCCESS;
    ULONGLONG at = offset;
    ULONGLONG end = offset + length;
    UCHAR *sector = nullptr;
    // Each pass handles either a partial sector or the longest run of whole ones. With 512-byte
    // sectors, 1500 bytes at offset 300 take three passes: 212 bytes to reach 512, then 1024 in
    // one write to 1536, then the last 264 to 1800. A failure ends the loop with *bytes holding
    // the passes that succeeded.
    while (at < end && NT_SUCCESS(status)) {
        ULONGLONG sectorStart = at / IMG_SECTOR_SIZE * IMG_SECTOR_SIZE;
        if (at == sectorStart && end - at >= IMG_SECTOR_SIZE) {
            // The run of whole sectors from here goes to the file in one write.
            ULONG whole = (ULONG)((end - at) / IMG_SECTOR_SIZE * IMG_SECTOR_SIZE);
            status = ImgFileWrite(backend->imageHandle, FileOffsetOf(backend, at), data + (at - offset), whole);
            if (NT_SUCCESS(status)) {
                at += whole;
                *bytes += whole;
            }
            continue;
        }
        // A partial sector: read it, patch it, write it back.
        if (sector == nullptr) {
            sector = static_cast<UCHAR *>(PxAllocHook(IMG_SECTOR_SIZE, PX_TAG_COPY, NonPagedPoolNx));
            if (sector == nullptr) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
        }
        ULONG inSector = (ULONG)(at - sectorStart);
        // The smaller of what is left of the write and what is left of this sector, so a write
        // that lies inside one sector ends there.
        ULONG n = (ULONG)(end - at < IMG_SECTOR_SIZE - inSector ? end - at : IMG_SECTOR_SIZE - inSector);
        // Reads the whole sector from its start, not from at: the bytes around the patch must be
        // written back unchanged.
        status = ImgFileRead(backend->imageHandle, FileOffsetOf(backend, sectorStart), sector, IMG_SECTOR_SIZE);
        if (NT_SUCCESS(status)) {
            RtlCopyMemory(sector + inSector, data + (at - offset), n);
            status = ImgFileWrite(backend->imageHandle, FileOffsetOf(backend, sectorStart), sector, IMG_SECTOR_SIZE);
        }
        if (NT_SUCCESS(status)) {
            at += n;
            *bytes += n;
        }
    }
    if (sector != nullptr) {
        PxFree(sector);
    }
    if (staged != nullptr) {
        PxFree(staged);
    }
    return status;
}

// Grows the file (native: to whole header blocks, with its header rewritten; raw: to whole
// sectors).
NTSTATUS FileResize(PVOID context, ULONGLONG newSize, ULONGLONG *grown) {
    auto *backend = static_cast<TvBackend *>(context);
    if (backend->imageHandle == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Refused before the file is touched. On this and the other early returns *grown is not set.
    NTSTATUS status = StoreCheckGrowth(backend->store, newSize);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    bool raw = (ImgBackendFlags(backend) & IMG_BACKEND_RAW) != 0;
    // Kept loadable: a native image holds whole header blocks, a raw one whole sectors.
    ULONGLONG size = raw ? (newSize + IMG_SECTOR_SIZE - 1) / IMG_SECTOR_SIZE * IMG_SECTOR_SIZE : ImgRoundSize(newSize);
    // Rounding up near the top of the range wraps to a small value, which the first two tests
    // catch; the last keeps size plus dataOffset within a signed file offset. With 512-byte
    // sectors, a raw newSize of 1000 becomes 1024.
    if (size == 0 || size < newSize || size > (ULONGLONG)MAXLONGLONG - backend->dataOffset) {
        return STATUS_INVALID_PARAMETER;
    }
    // Held over both the file's length and its header, so that two updates of the pair cannot
    // interleave.
    KeWaitForSingleObject(&backend->imageMutex, Executive, KernelMode, FALSE, nullptr);
    // The file grows before its header says so. If the header write then fails, the file is merely
    // longer than its header states; the other order could leave a header naming bytes that the
    // file does not have.
    status = ImgFileSetSize(backend->imageHandle, FileOffsetOf(backend, size));
    if (NT_SUCCESS(status) && !raw && backend->header != nullptr) {
        auto *header = static_cast<TvImageHeader *>(backend->header);
        // The change is made on a copy and taken over only after the write succeeded, so the
        // header in memory keeps the old size when the update fails.
        TvImageHeader updated = *header;
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        updated.volumeSize = size;
        updated.resizeTime = (ULONGLONG)now.QuadPart;
        status = ImgUpdateHeaderSize(backend->imageHandle, &updated);
        if (NT_SUCCESS(status)) {
            *header = updated;
        }
    }
    // *grown is set below whatever the outcome, so the caller must look at the status first.
    KeReleaseMutex(&backend->imageMutex, FALSE);
    *grown = size;
    return status;
}

// The context these routines receive is the backend that ImgMakeFileStore passes along with this
// table.
const StoreOps kFileOps = {FileRead, FileWrite, FileResize};

} // namespace

NTSTATUS ImgMakeFileStore(TvBackend *backend, ULONGLONG size) {
    // The store keeps working through backend, reading its imageHandle and dataOffset at each
    // transfer, so dataOffset must be set before the call.
    return StoreCreateOn(&kFileOps, backend, size, backend->dataOffset, &backend->store);
}

NTSTATUS ImgCreateImageFile(PCUNICODE_STRING path, UCHAR kind, ULONGLONG size, TvBackend **out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    ULONGLONG rounded = ImgRoundSize(size);
    // The bound leaves room for the header block, so that rounded + IMG_BLOCK_SIZE below stays a
    // valid signed size.
    if (path == nullptr || out == nullptr || (kind != 1 && kind != 2) || rounded == 0 ||
        rounded > (ULONGLONG)MAXLONGLONG - IMG_BLOCK_SIZE) {
        return STATUS_INVALID_PARAMETER;
    }
    // Only a file this call made is deleted on failure; an existing one was overwritten
    // as asked.
    HANDLE probe = nullptr;
    // This has to come before the create, which makes a missing file and would hide the
    // difference.
    bool existed = NT_SUCCESS(ImgFileOpen(path, FILE_OPEN, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, FALSE, &probe));
    if (probe != nullptr) {
        ZwClose(probe);
    }
    HANDLE file = nullptr;
    NTSTATUS status = ImgOpenImageFile(path, IMG_OPEN_CREATE | IMG_OPEN_BUFFERED, &file, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    TvBackend *backend = nullptr;
    TvImageHeader *header = nullptr;
    // The header block comes first and the volume's data follows it. With 4096-byte blocks, a size
    // of 5000 gives a volume of 8192 and a file of 12288. The file was made sparse just before, so
    // the data needs no zeros written.
    status = ImgFileSetSize(file, rounded + IMG_BLOCK_SIZE);
    if (NT_SUCCESS(status)) {
        status = ImgAllocHeader(rounded, &header);
    }
    if (NT_SUCCESS(status)) {
        status = ImgUpdateHeaderSize(file, header);
    }
    if (NT_SUCCESS(status)) {
        status = ImgFileFlush(file);
    }
    if (NT_SUCCESS(status)) {
        status = ImgAllocateBackend(FALSE, FALSE, path, file, 0, &backend);
    }
    if (NT_SUCCESS(status)) {
        // Ownership moves step by step: the handle, then the header. Each local is cleared once
        // the backend has it, so that the failure path below releases each exactly once.
        file = nullptr; // the backend's now
        backend->header = header;
        header = nullptr;
        backend->dataOffset = IMG_BLOCK_SIZE;
        status = ImgMakeFileStore(backend, rounded);
    }
    if (!NT_SUCCESS(status)) {
        // The handle is in the backend or still in file, depending on how far the creation got.
        HANDLE owned = backend != nullptr ? backend->imageHandle : file;
        if (!existed && owned != nullptr) {
            // Must precede the release and the close below, since the deletion needs the handle
            // open.
            PxDeleteFileByHandle(owned);
        }
        // Still set only when the backend has not taken the header over.
        if (header != nullptr) {
            PxFree(header);
        }
        if (backend != nullptr) {
            ImgReleaseBackend(&backend);
        } else if (file != nullptr) {
            ZwClose(file);
        }
        return status;
    }
    *out = backend;
    return STATUS_SUCCESS;
}
