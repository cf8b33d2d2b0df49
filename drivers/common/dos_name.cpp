/*
 * Finds a name for a storage device, either its object name or a DOS name. The platform's volume
 * query is tried first when APCs can run; otherwise, or when that query fails, the drive letter
 * links are searched from A to Z. The resulting string is allocated for the caller, and the out
 * pointer is cleared before the work starts.
 */
#include "dos_name.h"

#include "device.h"
#include "object_name.h"
#include "symlinks.h"
#include "system_routines.h"

namespace {

// Whether target is name, or name followed by a backslash and more (ignoring case).
bool LeadsTo(PCUNICODE_STRING target, PCUNICODE_STRING name) {
    if (target->Length < name->Length || name->Length == 0) {
        return false;
    }
    UNICODE_STRING head = *target;
    head.Length = name->Length;
    if (!RtlEqualUnicodeString(&head, name, TRUE)) {
        return false;
    }
    // The next character must end the name or be a backslash; otherwise "\Device\HarddiskVolume1"
    // would also match a link to "\Device\HarddiskVolume10".
    return target->Length == name->Length || target->Buffer[name->Length / sizeof(WCHAR)] == u'\\';
}

} // namespace

NTSTATUS PxGetDriveLetterOfDevice(PDEVICE_OBJECT device, PUNICODE_STRING *letter) {
    if (letter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *letter = nullptr;
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING name = nullptr;
    NTSTATUS status = PxGetObjectName(device, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = STATUS_OBJECT_NAME_NOT_FOUND;
    WCHAR linkText[] = u"\\??\\A:";
    UNICODE_STRING link;
    // link points into linkText, so changing the letter at index 4 changes the queried link
    // without building it again.
    RtlInitUnicodeString(&link, linkText);
    for (WCHAR c = u'A'; c <= u'Z'; ++c) {
        linkText[4] = c;
        PUNICODE_STRING target = nullptr;
        if (!NT_SUCCESS(PxQuerySymbolicLink(&link, &target))) {
            continue;
        }
        bool found = LeadsTo(target, name);
        PxFreeString(&target);
        if (found) {
            status = PxAllocUnicodeString(letter, &linkText[4], 2 * sizeof(WCHAR), 2 * sizeof(WCHAR));
            break;
        }
    }
    PxFreeString(&name);
    return status;
}

NTSTATUS PxGetDosName(PDEVICE_OBJECT device, BOOLEAN wantDos, PUNICODE_STRING *name) {
    if (name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *name = nullptr;
    if (!PxIsStorageDevice(device)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!wantDos) {
        return PxGetObjectName(device, name);
    }
    PX_ARE_ALL_APCS_DISABLED apcsDisabled = PxSystemRoutines.AreAllApcsDisabled;
    // When the routine is not available the state of APCs is unknown, and that counts as disabled:
    // IoVolumeDeviceToDosName must not be called while APCs are disabled.
    if (apcsDisabled == nullptr || apcsDisabled()) {
        return PxGetDriveLetterOfDevice(device, name);
    }
    UNICODE_STRING dos = {};
    if (!NT_SUCCESS(IoVolumeDeviceToDosName(device, &dos))) {
        return PxGetDriveLetterOfDevice(device, name);
    }
    // An empty answer is a failure rather than an empty name, and its buffer is still released
    // below.
    NTSTATUS status =
        dos.Length == 0 ? STATUS_UNSUCCESSFUL : PxAllocUnicodeString(name, dos.Buffer, dos.Length, dos.Length);
    if (dos.Buffer != nullptr) {
        // The platform allocated it.
        ExFreePoolWithTag(dos.Buffer, 0);
    }
    return status;
}
