#include "dos_path.h"

#include "device.h"
#include "dos_name.h"
#include "logon_dos_devices.h"
#include "object_name.h"
#include "paths.h"
#include "pool.h"
#include "reference.h"
#include "symlinks.h"

namespace {

#define PX_TAG_PATH PxTag("Xpa ")

// A network file through the caller's letter links: the first letter whose target begins
// the full path gives "X:" + the rest; else the platform's DOS name of the file.
NTSTATUS NetworkDosPath(PFILE_OBJECT file, PUNICODE_STRING *path) {
    PUNICODE_STRING deviceName = nullptr;
    NTSTATUS status = PxGetObjectName(file->DeviceObject, &deviceName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNICODE_STRING full = nullptr;
    status = PxJoinPath(deviceName, &file->FileName, &full);
    PxFreeString(&deviceName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = STATUS_OBJECT_NAME_NOT_FOUND;
    // The links depend on the session of the current process, so this must run in the context of
    // the process whose letters are wanted.
    ULONG session = PsGetCurrentProcessSessionId();
    for (WCHAR c = u'A'; c <= u'Z' && !NT_SUCCESS(status); ++c) {
        PUNICODE_STRING link = nullptr;
        PUNICODE_STRING target = nullptr;
        // The target is queried only when the link path was built. Both pointers start as null in
        // each round, so the cleanup below fits every outcome.
        if (NT_SUCCESS(PxGetCallerLogonPath(session, c, &link)) && NT_SUCCESS(PxQuerySymbolicLink(link, &target))) {
            // Starts as non-zero so that only a position of 0 written by the comparison counts as
            // a match at the beginning.
            ULONG position = 1;
            if (PxCompareStringNoCase(full, target, 0, &position) && position == 0) {
                WCHAR driveText[] = {c, u':'};
                UNICODE_STRING drive = {sizeof(driveText), sizeof(driveText), driveText};
                UNICODE_STRING rest = *full;
                // Length counts bytes while Buffer moves in characters. For
                // "\Device\Mup\srv\share\a.txt" and the target "\Device\Mup\srv\share", the
                // pointer moves 42 / 2 = 21 characters and 54 - 42 = 12 bytes remain, "\a.txt".
                // rest only points into full, so full must outlive the join.
                rest.Buffer += target->Length / sizeof(WCHAR);
                rest.Length = static_cast<USHORT>(rest.Length - target->Length);
                rest.MaximumLength = rest.Length;
                status = PxJoinPath(&drive, &rest, path);
            }
        }
        PxFreeString(&target);
        PxFreeString(&link);
    }
    PxFreeString(&full);
    if (NT_SUCCESS(status)) {
        return status;
    }
    POBJECT_NAME_INFORMATION info = nullptr;
    status = IoQueryFileDosDeviceName(file, &info);
    if (NT_SUCCESS(status)) {
        status = PxAllocUnicodeString(path, info->Name.Buffer, info->Name.Length, info->Name.Length);
        ExFreePoolWithTag(info, 0);
    }
    return status;
}

} // namespace

NTSTATUS PxGetDosPathOfFile(PFILE_OBJECT file, ULONG, ULONG, PUNICODE_STRING *path) {
    if (path == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *path = nullptr;
    if (file == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A failure here is not final: the general way below is tried next. The length test requires a
    // file name of at least one character.
    if (file->DeviceObject != nullptr && file->DeviceObject->DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM &&
        file->FileName.Length > 1 && NT_SUCCESS(NetworkDosPath(file, path))) {
        return STATUS_SUCCESS;
    }
    PDEVICE_OBJECT storage = PxGetTopDeviceOfFile(file);
    if (storage == nullptr) {
        storage = PxGetNetworkDeviceOfFile(file);
    }
    // IoGetRelatedDeviceObject takes no reference, so related is never released here, unlike
    // storage.
    PDEVICE_OBJECT related = IoGetRelatedDeviceObject(file);
    if (storage == nullptr || related == nullptr) {
        PxDereferenceObject(storage);
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING dosName = nullptr;
    NTSTATUS status = PxGetDosName(storage, TRUE, &dosName);
    PxDereferenceObject(storage);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // "\??\" + DOS name + file name, so that the short-name walk can open its folders.
    ULONG length = 4 * sizeof(WCHAR) + dosName->Length + file->FileName.Length;
    PUNICODE_STRING prefixed = nullptr;
    // The sum is a ULONG, so three USHORT-sized parts cannot overflow it. It must be checked
    // before it is narrowed to the USHORT Length below.
    if (length > PX_MAX_UNICODE_CAPACITY) {
        status = STATUS_NAME_TOO_LONG;
    } else {
        status = PxAllocUnicodeString(&prefixed, u"\\??\\", 4 * sizeof(WCHAR), length);
    }
    if (NT_SUCCESS(status)) {
        PWCHAR end = prefixed->Buffer + 4;
        RtlCopyMemory(end, dosName->Buffer, dosName->Length);
        end += dosName->Length / sizeof(WCHAR);
        RtlCopyMemory(end, file->FileName.Buffer, file->FileName.Length);
        // With "C:" and "\dir\file" the length is 8 + 4 + 18 = 30 bytes, and the terminator goes
        // to index 15, outside Length.
        prefixed->Length = static_cast<USHORT>(length);
        prefixed->Buffer[length / sizeof(WCHAR)] = u'\0';
        PUNICODE_STRING expanded = nullptr;
        status = PxExpandShortNames(prefixed, related, &expanded);
        if (NT_SUCCESS(status)) {
            // Nothing behind the prefix: no path.
            if (expanded->Length <= 4 * sizeof(WCHAR)) {
                status = STATUS_UNSUCCESSFUL;
            } else {
                // Drops the 8 prefix bytes: an expanded length of 30 leaves 22 bytes, the 11
                // characters of "C:\dir\file".
                USHORT rest = static_cast<USHORT>(expanded->Length - 4 * sizeof(WCHAR));
                status = PxAllocUnicodeString(path, expanded->Buffer + 4, rest, rest);
            }
            // The expansion may hand back its input, which is freed once, below.
            if (expanded != prefixed) {
                PxFreeString(&expanded);
            }
        }
        PxFreeString(&prefixed);
    }
    PxFreeString(&dosName);
    return status;
}
