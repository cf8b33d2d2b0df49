/*
 * Moves a device from one drive letter to another, or takes its letter away, by asking the mount
 * manager to change the points kept for the device's name. Both entry functions turn the device
 * object into that name first. A change is a deletion followed by a creation, and the deleted
 * letters are remembered so that they can be put back. A device for which the query finds no
 * letter passes through the deletion untouched.
 */
#include "letters/mount_letter_links.h"

#include "disks/mount_requests.h"
#include "object_name.h"
#include "paths.h"

namespace {

// Deletes the device's lowest letter and forgets its unique id's records; *removed gets
// the letter that went (0 when none did).
void DeleteDeviceLetter(PCUNICODE_STRING deviceName, WCHAR *removed) {
    *removed = 0;
    WCHAR letter = 0;
    DiskMountMgrQueryLetter(deviceName, &letter);
    if (letter == 0) {
        return;
    }
    PUNICODE_STRING linkName = nullptr;
    if (NT_SUCCESS(PxNewSessionLinkName(letter, &linkName)) &&
        NT_SUCCESS(DiskMountMgrPointRequest(IOCTL_MOUNTMGR_DELETE_POINTS, linkName, deviceName, nullptr, 0, nullptr))) {
        *removed = letter;
    }
    PxFreeString(&linkName);
    // id is only borrowed from answer, so the records must be forgotten before answer is freed.
    PMOUNTMGR_MOUNT_POINTS answer = nullptr;
    if (NT_SUCCESS(DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, deviceName, nullptr, 0, &answer))) {
        const UCHAR *id = nullptr;
        USHORT length = 0;
        if (DiskMountMgrPointUniqueId(answer, 0, &id, &length)) {
            DiskForgetUniqueId(id, length);
        }
    }
    PxFree(answer);
}

} // namespace

NTSTATUS LettersCreateLink(PDEVICE_OBJECT device, WCHAR letter) {
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    letter = RtlUpcaseUnicodeChar(letter);
    if (letter < u'A' || letter > u'Z') {
        return STATUS_OBJECT_NAME_INVALID;
    }
    PUNICODE_STRING deviceName = nullptr;
    NTSTATUS status = PxGetObjectName(device, &deviceName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WCHAR current = 0;
    DiskMountMgrQueryLetter(deviceName, &current);
    // Asking for the letter already held must not delete and remake the point.
    if (current == letter) {
        PxFreeString(&deviceName);
        return STATUS_SUCCESS;
    }
    // A volume has one drive letter: the old one goes first, and comes back when the new
    // one cannot be made.
    WCHAR taken[2] = {};
    if (current != 0) {
        DeleteDeviceLetter(deviceName, &taken[0]);
    }
    status = DiskMountMgrCreatePoint(deviceName, letter);
    if (!NT_SUCCESS(status)) {
        DeleteDeviceLetter(deviceName, &taken[1]); // one the query did not show
        status = DiskMountMgrCreatePoint(deviceName, letter);
    }
    if (!NT_SUCCESS(status)) {
        // Example: a device holding D: is to get F:. taken[0] becomes D, and if both attempts at
        // F: fail, D: is created again. The results of these calls are dropped, so the caller sees
        // why F: failed.
        for (WCHAR old : taken) {
            if (old != 0) {
                DiskMountMgrCreatePoint(deviceName, old);
            }
        }
    }
    PxFreeString(&deviceName);
    return status;
}

NTSTATUS LettersDeleteLink(PDEVICE_OBJECT device) {
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING deviceName = nullptr;
    NTSTATUS status = PxGetObjectName(device, &deviceName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WCHAR removed = 0;
    DeleteDeviceLetter(deviceName, &removed);
    PxFreeString(&deviceName);
    return STATUS_SUCCESS;
}
