/*
 * Opens, positions, sizes, writes and queries files through kernel handles. The open helpers all
 * end in PxOpenFile, which converts the path and forces synchronous I/O. Because of that the file
 * object keeps a current position, which PxSetFilePosition moves and PxWriteFile writes at and
 * advances. Handles returned by an open belong to the caller, who must close them.
 */
#include "file.h"

#include <nt/fs.h>

#include "nt_path.h"
#include "reference.h"
#include "symlinks.h"

namespace {

// OBJ_KERNEL_HANDLE puts the handle in the system's table, so it works in any process context and
// user mode cannot use it.
const ULONG kAttributes = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE;

} // namespace

NTSTATUS PxOpenFile(PCUNICODE_STRING path, PDEVICE_OBJECT hint, ULONG, ULONG disposition, ULONG64 allocationSize, ULONG,
                    ACCESS_MASK access, ULONG shareAccess, ULONG createOptions, ULONG openOptions, ULONG flags,
                    HANDLE *handle) {
    if (handle != nullptr) {
        *handle = nullptr;
    }
    // An open without a handle out would have no lasting effect, while the other standard
    // dispositions can create or change the file even if it is closed at once.
    if (path == nullptr || (handle == nullptr && (disposition == FILE_OPEN || disposition > FILE_OVERWRITE_IF))) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING ntPath = nullptr;
    NTSTATUS status = PxNtFormOfPath(path, &ntPath);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    OBJECT_ATTRIBUTES attributes;
    // A null ntPath after success means the path needs no conversion and is used as given. ntPath
    // must live until the create call is done, since attributes only points to it.
    InitializeObjectAttributes(&attributes, ntPath != nullptr ? ntPath : const_cast<PUNICODE_STRING>(path), kAttributes,
                               nullptr, nullptr);
    LARGE_INTEGER allocation;
    allocation.QuadPart = static_cast<LONGLONG>(allocationSize);
    IO_STATUS_BLOCK iosb;
    HANDLE opened = nullptr;
    // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE in access; PX_ACCESS_READ and
    // FILE_ALL_ACCESS contain it, and other callers must include it themselves. With a hint the
    // request goes to that device object and skips the filters above it; a null hint gives an
    // ordinary open.
    status = IoCreateFileSpecifyDeviceObjectHint(
        &opened, access, &attributes, &iosb, (flags & PX_OPEN_USE_ALLOCATION) ? &allocation : nullptr,
        FILE_ATTRIBUTE_NORMAL, shareAccess, disposition, createOptions | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0,
        CreateFileTypeNone, nullptr, openOptions, hint);
    if (NT_SUCCESS(status)) {
        if (handle != nullptr) {
            *handle = opened;
        } else {
            ZwClose(opened);
        }
    }
    PxFreeString(&ntPath);
    return status;
}

NTSTATUS PxOpenFileForRead(PCUNICODE_STRING path, HANDLE *handle, ULONG flags) {
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The flag is translated into an open option, and 0 is passed as PxOpenFile's flags.
    // PX_OPEN_CHECK_ACCESS and PX_OPEN_USE_ALLOCATION are both 0x1, so passing flags through would
    // ask for an allocation size instead of an access check.
    return PxOpenFile(path, nullptr, 0, FILE_OPEN, 0, 0, PX_ACCESS_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      FILE_NON_DIRECTORY_FILE, (flags & PX_OPEN_CHECK_ACCESS) ? IO_FORCE_ACCESS_CHECK : 0, 0, handle);
}

NTSTATUS PxOpenFileRaw(PCUNICODE_STRING path, ULONG, BOOLEAN fullAccess, ULONG shareAccess, HANDLE *handle,
                       PDEVICE_OBJECT hint) {
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The caller chooses sharing and the target device here, but directories are still refused and
    // no access check is forced.
    return PxOpenFile(path, hint, 0, FILE_OPEN, 0, 0, fullAccess ? FILE_ALL_ACCESS : PX_ACCESS_READ, shareAccess,
                      FILE_NON_DIRECTORY_FILE, 0, 0, handle);
}

NTSTATUS PxSetFilePosition(HANDLE handle, ULONG64 position) {
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Changes only the position kept in the file object, so every user of the same handle sees the
    // move.
    FILE_POSITION_INFORMATION info;
    info.CurrentByteOffset.QuadPart = static_cast<LONGLONG>(position);
    IO_STATUS_BLOCK iosb;
    return ZwSetInformationFile(handle, &iosb, &info, sizeof(info), FilePositionInformation);
}

NTSTATUS PxRewindFile(HANDLE handle) {
    return PxSetFilePosition(handle, 0);
}

NTSTATUS PxSetEndOfFile(HANDLE handle, ULONG64 size) {
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Cuts or extends the file and needs a handle with write access to the data; one opened with
    // PX_ACCESS_READ is refused.
    FILE_END_OF_FILE_INFORMATION info;
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    IO_STATUS_BLOCK iosb;
    return ZwSetInformationFile(handle, &iosb, &info, sizeof(info), FileEndOfFileInformation);
}

NTSTATUS PxWriteFile(HANDLE handle, const VOID *buffer, ULONG length) {
    // Tested before the pointers, so an empty write succeeds even with a null handle or buffer.
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (handle == nullptr || buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    IO_STATUS_BLOCK iosb;
    iosb.Information = 0;
    // The null byte offset means the current position. The handle must be synchronous, as those
    // from PxOpenFile are, so that the byte count is final when the call returns and can be
    // compared below.
    NTSTATUS status =
        ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, const_cast<PVOID>(buffer), length, nullptr, nullptr);
    if (NT_SUCCESS(status) && iosb.Information != length) {
        return STATUS_UNSUCCESSFUL;
    }
    return status;
}

NTSTATUS PxGetFileSize(HANDLE handle, ULONG64 *size) {
    if (handle == nullptr || size == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PFILE_OBJECT file = nullptr;
    // FsRtlGetFileSize takes a file object, not a handle. The type argument rejects handles to
    // other kinds of object.
    NTSTATUS status = ObReferenceObjectByHandle(handle, FILE_READ_DATA | FILE_READ_ATTRIBUTES, *IoFileObjectType,
                                                KernelMode, reinterpret_cast<PVOID *>(&file), nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LARGE_INTEGER found;
    status = FsRtlGetFileSize(file, &found);
    // Released before the status is looked at, so success and failure both drop the reference.
    ObfDereferenceObject(file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (found.QuadPart < 0) {
        return STATUS_UNSUCCESSFUL;
    }
    *size = static_cast<ULONG64>(found.QuadPart);
    return STATUS_SUCCESS;
}

NTSTATUS PxQueryFileInfo(HANDLE handle, PxFileInfo *info) {
    if (handle == nullptr || info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    IO_STATUS_BLOCK iosb;
    FILE_BASIC_INFORMATION basic;
    FILE_STANDARD_INFORMATION standard;
    FILE_EA_INFORMATION ea;
    FILE_INTERNAL_INFORMATION internal;
    // Each query runs only if the one before succeeded, and info is not written until all four
    // have, so a failure leaves the caller's record as it was.
    NTSTATUS status = ZwQueryInformationFile(handle, &iosb, &basic, sizeof(basic), FileBasicInformation);
    if (NT_SUCCESS(status)) {
        status = ZwQueryInformationFile(handle, &iosb, &standard, sizeof(standard), FileStandardInformation);
    }
    if (NT_SUCCESS(status)) {
        status = ZwQueryInformationFile(handle, &iosb, &ea, sizeof(ea), FileEaInformation);
    }
    if (NT_SUCCESS(status)) {
        status = ZwQueryInformationFile(handle, &iosb, &internal, sizeof(internal), FileInternalInformation);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    RtlZeroMemory(info, sizeof(*info));
    // The two bits combine: a directory waiting for deletion gives 0x1 | 0x2 = 3.
    info->Kind = (standard.Directory ? PX_FILE_DIRECTORY : 0) | (standard.DeletePending ? PX_FILE_DELETE_PENDING : 0);
    info->FileIndex = static_cast<ULONG64>(internal.IndexNumber.QuadPart);
    info->Attributes = basic.FileAttributes;
    info->Links = standard.NumberOfLinks;
    info->CreationTime = static_cast<ULONG64>(basic.CreationTime.QuadPart);
    info->LastAccessTime = static_cast<ULONG64>(basic.LastAccessTime.QuadPart);
    info->LastWriteTime = static_cast<ULONG64>(basic.LastWriteTime.QuadPart);
    info->ChangeTime = static_cast<ULONG64>(basic.ChangeTime.QuadPart);
    info->EndOfFile = static_cast<ULONG64>(standard.EndOfFile.QuadPart);
    info->AllocationSize = static_cast<ULONG64>(standard.AllocationSize.QuadPart);
    info->EaSize = ea.EaSize;
    // FILE_NAME_INFORMATION with room for 13 characters: 30 bytes.
    union {
        FILE_NAME_INFORMATION name;
        UCHAR bytes[30];
    } shortName;
    RtlZeroMemory(&shortName, sizeof(shortName));
    // A missing short name is no error: the zeroed record then shows length 0. The limit of 24
    // bytes is the 12 characters of ShortName, just enough for a name such as "LONGNA~1.TXT". No
    // terminator is added, so readers must go by ShortNameLength.
    if (NT_SUCCESS(
            ZwQueryInformationFile(handle, &iosb, &shortName, sizeof(shortName.bytes), FileShortNameInformation)) &&
        shortName.name.FileNameLength <= 24) {
        info->ShortNameLength = static_cast<USHORT>(shortName.name.FileNameLength);
        RtlCopyMemory(info->ShortName, shortName.name.FileName, shortName.name.FileNameLength);
    }
    return STATUS_SUCCESS;
}

BOOLEAN PxFileExists(PCUNICODE_STRING path) {
    if (path == nullptr) {
        return FALSE;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(path), kAttributes, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION info;
    // Any other answer (access denied, sharing violation) means something is there.
    return !PxIsNotFoundStatus(ZwQueryFullAttributesFile(&attributes, &info));
}
