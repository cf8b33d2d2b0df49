#include "letters/letters.h"

#include "letters/mount_letter_links.h"
#include "disks/mount_requests.h"
#include "volume/partition_walk.h"
#include "paths.h"
#include "protocol/client_events.h"
#include "security.h"
#include "sha512.h"
#include "symlinks.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

#include <string.h>

namespace {

constexpr ULONG kMaxAdditionalLetters = 26;
// A name reaches at most the caller's own link and the global one.
constexpr int kMaxLinksOfName = 4;

UCHAR DeviceNameDigest[PX_SHA512_DIGEST_BYTES];

bool IsLetter(WCHAR c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool SameLuid(const LUID &a, const LUID &b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// SHA-512 over the digest of the letter's link name followed by the digest of the control
// device's name: the same letter on the same machine always gives the same id, so the
// mount manager's record brings the letter back after a reboot.
NTSTATUS ComputeUniqueId(PCUNICODE_STRING linkName, UCHAR *id) {
    UCHAR both[2 * PX_SHA512_DIGEST_BYTES];
    NTSTATUS status = PxSha512(linkName->Buffer, linkName->Length, both);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    memcpy(both + PX_SHA512_DIGEST_BYTES, DeviceNameDigest, PX_SHA512_DIGEST_BYTES);
    return PxSha512(both, sizeof(both), id);
}

// A per-session letter belongs to the user who had the volume's last per-session letter;
// another user may not take it over from user mode.
NTSTATUS CheckSessionOwner(const TvVolume *volume, PSID *callerSid) {
    PSID sid = nullptr;
    NTSTATUS status = PxGetCallerUserSid(&sid);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (volume->sessionLocal && volume->letter != 0 && volume->ownerSid != nullptr && ExGetPreviousMode() == UserMode &&
        !RtlEqualSid(sid, volume->ownerSid)) {
        PxFree(sid);
        return STATUS_ACCESS_DENIED;
    }
    *callerSid = sid;
    return STATUS_SUCCESS;
}

// A link that exists and points at another device holds the letter.
NTSTATUS CheckLinkFree(PCUNICODE_STRING link, PCUNICODE_STRING deviceName) {
    PUNICODE_STRING target = nullptr;
    NTSTATUS status = PxQuerySymbolicLink(link, &target);
    if (!NT_SUCCESS(status)) {
        return PxIsNotFoundStatus(status) ? STATUS_SUCCESS : status;
    }
    BOOLEAN ours = RtlEqualUnicodeString(target, deviceName, TRUE);
    PxFreeString(&target);
    return ours ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
}

// A record of the letter that holds another id belongs to that volume while it is present.
NTSTATUS CheckRecordFree(PCUNICODE_STRING linkName, const UCHAR *id) {
    ULONG type = 0;
    ULONG length = 0;
    PVOID data = nullptr;
    NTSTATUS status = DiskQueryMountedDeviceValue(linkName, &type, &data, &length);
    if (!NT_SUCCESS(status)) {
        return PxIsNotFoundStatus(status) ? STATUS_SUCCESS : status;
    }
    bool ours = type == REG_BINARY && length == DISK_UNIQUE_ID_BYTES && memcmp(data, id, length) == 0;
    bool present = !ours && type == REG_BINARY && length != 0 && length <= 0xFFFF &&
                   NT_SUCCESS(DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, nullptr,
                                                       static_cast<const UCHAR *>(data), (USHORT)length, nullptr));
    PxFree(data);
    return present ? STATUS_OBJECT_NAME_COLLISION : STATUS_SUCCESS;
}

// The assignment touches the letter's record and links only when no other device holds
// the letter: neither through the global link or the caller's own, nor through a record
// of a volume that is present. A refused letter thus leaves its holder's letter and
// record as they are.
NTSTATUS CheckLetterFree(WCHAR letter, PCUNICODE_STRING linkName, PCUNICODE_STRING deviceName, const UCHAR *id) {
    WCHAR globalText[] = u"\\GLOBAL??\\X:";
    globalText[10] = letter;
    UNICODE_STRING global;
    RtlInitUnicodeString(&global, globalText);
    NTSTATUS status = CheckLinkFree(&global, deviceName);
    if (NT_SUCCESS(status)) {
        status = CheckLinkFree(linkName, deviceName);
    }
    if (NT_SUCCESS(status)) {
        status = CheckRecordFree(linkName, id);
    }
    return status;
}

// Deletes the link objects the name reaches while they point at the device. A name can
// reach several (the caller's own and the global one); one that points elsewhere is
// another device's letter and stays.
NTSTATUS DeleteLinksTo(PCUNICODE_STRING name, PCUNICODE_STRING deviceName) {
    for (int i = 0; i < kMaxLinksOfName && PxLinkPointsTo(name, deviceName); i++) {
        NTSTATUS status = IoDeleteSymbolicLink(const_cast<PUNICODE_STRING>(name));
        if (!NT_SUCCESS(status)) {
            return PxIsNotFoundStatus(status) ? STATUS_SUCCESS : status;
        }
    }
    return STATUS_SUCCESS;
}

// Records the letters in the volume. Nothing is recorded unless all of it can be: the
// logon session is marked and the link name copied before any field changes.
NTSTATUS LettersTrackSessionLink(TvVolume *volume, WCHAR letter, UCHAR sessionLocal, ULONG sessionId, PLUID logonId,
                                 PCUNICODE_STRING linkName, UCHAR count, const WCHAR *letters, BOOLEAN takeMutex) {
    if (letter == 0) {
        PxFreeString(&volume->linkName);
        VolClearState(volume, TV_STATE_HAS_LETTERS);
        VolNotifyClients(volume, TV_EVENT_LINKS_CHANGED, takeMutex);
        return STATUS_SUCCESS;
    }
    if (sessionLocal) {
        NTSTATUS status = SeMarkLogonSessionForTerminationNotification(logonId);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    PUNICODE_STRING copy = nullptr;
    if (linkName != nullptr) {
        NTSTATUS status = PxDupUnicodeString(&copy, linkName);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    PxFreeString(&volume->linkName);
    volume->linkName = copy;
    volume->letter = RtlUpcaseUnicodeChar(letter);
    volume->sessionLocal = sessionLocal;
    volume->sessionId = sessionId;
    if (sessionLocal) {
        volume->logonId = *logonId;
    }
    volume->extraLetterCount = count;
    memset(volume->extraLetters, 0, sizeof(volume->extraLetters));
    for (UCHAR i = 0; i < count; i++) {
        volume->extraLetters[i] = RtlUpcaseUnicodeChar(letters[i]);
    }
    VolSetState(volume, TV_STATE_HAS_LETTERS);
    // A volume that waited for this letter is made known now, creation first.
    if (VolFirstLetterGiven(volume)) {
        VolNotifyClients(volume, TV_EVENT_CREATED, takeMutex);
    }
    VolNotifyClients(volume, TV_EVENT_LINKS_CHANGED, takeMutex);
    return STATUS_SUCCESS;
}

// The letter is in place: a per-session letter moves from the name "\DosDevices\X:" to the
// caller's own logon-session link; then the volume records it.
NTSTATUS RecordLetter(TvVolume *volume, WCHAR letter, UCHAR sessionLocal, ULONG sessionId, PLUID logonId) {
    PUNICODE_STRING recorded = nullptr;
    NTSTATUS status;
    if (sessionLocal) {
        status = DeleteLinksTo(volume->globalLinkName, volume->deviceName);
        if (NT_SUCCESS(status)) {
            status = PxCreateSymbolicLink(letter, 0, 0, volume->deviceName, &recorded);
        }
    } else {
        status = PxDupUnicodeString(&recorded, volume->globalLinkName);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = LettersTrackSessionLink(volume, letter, sessionLocal, sessionId, logonId, recorded, 0, nullptr, TRUE);
    if (!NT_SUCCESS(status) && sessionLocal) {
        IoDeleteSymbolicLink(recorded);
    }
    PxFreeString(&recorded);
    return status;
}

// The mounted-device record of one name as it stood before an assignment touched it, so
// that a failed assignment puts it back (an absent volume's record included).
struct SavedRecord {
    ULONG type;
    PVOID data;
    ULONG length;
    BOOLEAN present;
};

void SaveRecord(PCUNICODE_STRING linkName, SavedRecord *saved) {
    *saved = {};
    saved->present = NT_SUCCESS(DiskQueryMountedDeviceValue(linkName, &saved->type, &saved->data, &saved->length));
}

// Puts the record back as it was: rewritten when it was there, deleted when it was not.
void RestoreRecord(PCUNICODE_STRING linkName, SavedRecord *saved) {
    if (saved->present) {
        DiskRestoreMountedDeviceValue(linkName, saved->type, saved->data, saved->length);
    } else {
        DiskDeleteMountedDeviceValue(linkName);
    }
    PxFree(saved->data);
}

// Records the letter with the mount manager and makes its link. A global letter is the
// mount manager's to make: it finds the record written here when the volume arrives. On
// failure everything made here goes again, the mount manager's link included, so that a
// volume without letters has no link either.
NTSTATUS LinkEngineDevice(TvVolume *volume, WCHAR letter, UCHAR sessionLocal, ULONG sessionId, PLUID logonId) {
    PCUNICODE_STRING linkName = volume->globalLinkName;
    PCUNICODE_STRING deviceName = volume->deviceName;
    SavedRecord record;
    SaveRecord(linkName, &record);
    BOOLEAN linkMade = FALSE;
    if (!sessionLocal) {
        DiskMountMgrPointRequest(IOCTL_MOUNTMGR_DELETE_POINTS_DBONLY, nullptr, nullptr, volume->uniqueId,
                                 DISK_UNIQUE_ID_BYTES, nullptr);
        DiskSetMountedDeviceValue(linkName, volume->uniqueId);
    } else {
        DiskForgetUniqueId(volume->uniqueId, DISK_UNIQUE_ID_BYTES);
    }
    NTSTATUS status = DiskMountMgrNotifyArrival(deviceName);
    BOOLEAN arrived = NT_SUCCESS(status);
    if (arrived && sessionLocal) {
        status = DiskDeleteMountedDeviceValue(linkName);
        if (NT_SUCCESS(status)) {
            linkMade = NT_SUCCESS(
                IoCreateSymbolicLink(const_cast<PUNICODE_STRING>(linkName), const_cast<PUNICODE_STRING>(deviceName)));
        }
    }
    if (NT_SUCCESS(status) && !PxLinkPointsTo(linkName, deviceName)) {
        status = STATUS_OBJECT_NAME_COLLISION; // another device holds the letter
    }
    if (NT_SUCCESS(status)) {
        status = RecordLetter(volume, letter, sessionLocal, sessionId, logonId);
    }
    if (NT_SUCCESS(status)) {
        PxFree(record.data);
        return STATUS_SUCCESS;
    }
    if (linkMade) {
        DeleteLinksTo(linkName, deviceName);
    }
    if (arrived) {
        DiskMountMgrPointRequest(IOCTL_MOUNTMGR_DELETE_POINTS, linkName, deviceName, nullptr, 0, nullptr);
    }
    RestoreRecord(linkName, &record);
    return status;
}

NTSTATUS AssignEngineLetter(TvVolume *volume, WCHAR letter, UCHAR sessionLocal, ULONG sessionId, PLUID logonId) {
    if ((VolState(volume) & TV_STATE_HAS_LETTERS) != 0) {
        return STATUS_TOO_MANY_LINKS;
    }
    if (volume->deviceName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PSID callerSid = nullptr;
    NTSTATUS status = sessionLocal ? CheckSessionOwner(volume, &callerSid) : STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNICODE_STRING linkName = nullptr;
    UCHAR id[DISK_UNIQUE_ID_BYTES];
    status = PxNewSessionLinkName(letter, &linkName);
    if (NT_SUCCESS(status)) {
        status = ComputeUniqueId(linkName, id);
    }
    if (NT_SUCCESS(status)) {
        status = CheckLetterFree(letter, linkName, volume->deviceName, id);
    }
    if (!NT_SUCCESS(status)) {
        PxFreeString(&linkName);
        PxFree(callerSid);
        return status;
    }
    // The device answers the mount manager's questions with these from now on; a failed
    // assignment gives the old ones back.
    PUNICODE_STRING oldLinkName = volume->globalLinkName;
    UCHAR oldId[DISK_UNIQUE_ID_BYTES];
    memcpy(oldId, volume->uniqueId, sizeof(oldId));
    volume->globalLinkName = linkName;
    memcpy(volume->uniqueId, id, sizeof(id));
    status = LinkEngineDevice(volume, letter, sessionLocal, sessionId, logonId);
    if (!NT_SUCCESS(status)) {
        volume->globalLinkName = oldLinkName;
        memcpy(volume->uniqueId, oldId, sizeof(oldId));
        PxFreeString(&linkName);
        PxFree(callerSid);
        return status;
    }
    PxFreeString(&oldLinkName);
    if (sessionLocal) {
        PxFree(volume->ownerSid);
        volume->ownerSid = callerSid;
        callerSid = nullptr;
    }
    PxFree(callerSid);
    return status;
}

// --- letters of a port disk's partition volumes ---

// Hands out the primary letter, then the additional ones, one per partition in walk order.
struct AssignWalk {
    WCHAR letter;
    const WCHAR *additional;
    UCHAR left; // letters still to hand out
    UCHAR index;
};

NTSTATUS LettersAssignPartitionCallback(TvVolume *volume, PVOID context, ULONG, ULONG, PDEVICE_OBJECT partition,
                                        PCUNICODE_STRING, PCUNICODE_STRING, const DiskPartitionSummary *) {
    auto *walk = static_cast<AssignWalk *>(context);
    if (walk->left == 0) {
        // Past the letters asked for: the partition keeps what the system gave it, unless
        // the volume strips the system's letters.
        return (VolState(volume) & TV_STATE_STRIP_SYSTEM_LETTERS) != 0 ? LettersDeleteLink(partition) : STATUS_SUCCESS;
    }
    WCHAR letter = walk->index == 0 ? walk->letter : walk->additional[walk->index - 1];
    NTSTATUS status = LettersCreateLink(partition, letter);
    if (NT_SUCCESS(status)) {
        walk->index++;
        walk->left--;
    }
    return status;
}

NTSTATUS LettersDeletePartitionCallback(TvVolume *, PVOID, ULONG, ULONG, PDEVICE_OBJECT partition, PCUNICODE_STRING,
                                        PCUNICODE_STRING, const DiskPartitionSummary *) {
    return LettersDeleteLink(partition);
}

// The partition volume a selector names (0: the first one found), referenced.
NTSTATUS FindSelectedPartition(TvVolume *volume, ULONG partition, PDEVICE_OBJECT *device) {
    STORAGE_DEVICE_NUMBER number = {};
    NTSTATUS status = DiskGetDeviceNumber(volume->device, &number);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return DiskFindPartitionVolume(number.DeviceNumber, partition == 0 ? DISK_ANY : partition, number.DeviceType,
                                   device, nullptr);
}

NTSTATUS AssignPortLetters(TvVolume *volume, ULONG partition, WCHAR letter, const WCHAR *additional, UCHAR count) {
    NTSTATUS status;
    if (partition == LETTERS_ALL_PARTITIONS) {
        AssignWalk walk = {letter, additional, (UCHAR)(count + 1), 0};
        status = VolForEachDiskVolume(volume, LettersAssignPartitionCallback, &walk);
    } else {
        PDEVICE_OBJECT device = nullptr;
        status = FindSelectedPartition(volume, partition, &device);
        if (NT_SUCCESS(status)) {
            status = LettersCreateLink(device, letter);
            ObfDereferenceObject(device);
        }
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return LettersTrackSessionLink(volume, letter, FALSE, 0, nullptr, nullptr, count, additional, TRUE);
}

NTSTATUS RemovePortLetters(TvVolume *volume, ULONG partition) {
    if (partition == LETTERS_ALL_PARTITIONS) {
        return VolForEachDiskVolume(volume, LettersDeletePartitionCallback, nullptr);
    }
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = FindSelectedPartition(volume, partition, &device);
    if (NT_SUCCESS(status)) {
        status = LettersDeleteLink(device);
        ObfDereferenceObject(device);
    }
    return status;
}

NTSTATUS RemoveEngineLetters(TvVolume *volume) {
    NTSTATUS status;
    if (volume->sessionLocal) {
        if (volume->linkName == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        status = IoDeleteSymbolicLink(volume->linkName);
    } else {
        status = DiskMountMgrPointRequest(IOCTL_MOUNTMGR_DELETE_POINTS, volume->globalLinkName, volume->deviceName,
                                          volume->uniqueId, DISK_UNIQUE_ID_BYTES, nullptr);
    }
    if (!NT_SUCCESS(status) && !PxIsNotFoundStatus(status)) {
        return status;
    }
    DiskForgetUniqueId(volume->uniqueId, DISK_UNIQUE_ID_BYTES);
    return STATUS_SUCCESS;
}

NTSTATUS LettersRemoveAllLinks(TvVolume *volume, ULONG partition) {
    NTSTATUS status = (VolState(volume) & TV_STATE_PORT_DISK) != 0 ? RemovePortLetters(volume, partition)
                                                                   : RemoveEngineLetters(volume);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PxFreeString(&volume->linkName);
    VolClearState(volume, TV_STATE_HAS_LETTERS);
    VolNotifyClients(volume, TV_EVENT_LINKS_CHANGED, TRUE);
    return STATUS_SUCCESS;
}

// Per volume of the session-end walk (under the volume-list mutex): the ended session's
// per-session letters go.
LONG LettersSessionEnded(PVOID context, TvVolume *volume) {
    const LUID &ended = *static_cast<PLUID>(context);
    if (volume->sessionLocal && (VolState(volume) & TV_STATE_HAS_LETTERS) != 0 && SameLuid(volume->logonId, ended) &&
        NT_SUCCESS(LettersRemove(volume, LETTERS_ALL_PARTITIONS))) {
        VolNotifyClients(volume, TV_EVENT_LINKS_CHANGED, FALSE);
    }
    return 1;
}

NTSTATUS LettersLogonSessionTerminated(PLUID logonId) {
    if (logonId != nullptr) {
        VolForEach(LettersSessionEnded, logonId);
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS LettersAssign(TvVolume *volume, ULONG partition, WCHAR letter, const WCHAR *additional, UCHAR additionalCount,
                       UCHAR sessionLocal, ULONG sessionId, PLUID logonId) {
    if (volume == nullptr || (sessionLocal && logonId == nullptr) || additionalCount > kMaxAdditionalLetters ||
        (additionalCount != 0 && additional == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    letter = RtlUpcaseUnicodeChar(letter);
    if (!IsLetter(letter)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    for (UCHAR i = 0; i < additionalCount; i++) {
        if (!IsLetter(additional[i])) {
            return STATUS_OBJECT_NAME_INVALID;
        }
    }
    if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
        return AssignPortLetters(volume, partition, letter, additional, additionalCount);
    }
    return AssignEngineLetter(volume, letter, sessionLocal, sessionId, logonId);
}

void LettersRecreate(TvVolume *volume) {
    const WCHAR letter = volume->letter;
    const UCHAR count = volume->extraLetterCount;
    WCHAR letters[26];
    RtlCopyMemory(letters, volume->extraLetters, sizeof(letters));
    if (letter != 0) {
        LettersAssign(volume, LETTERS_ALL_PARTITIONS, letter, letters, count, FALSE, 0, nullptr);
    }
}

NTSTATUS LettersRemove(TvVolume *volume, ULONG partition) {
    return volume == nullptr ? STATUS_SUCCESS : LettersRemoveAllLinks(volume, partition);
}

NTSTATUS LettersRegisterSessionRoutine() {
    return SeRegisterLogonSessionTerminatedRoutine(LettersLogonSessionTerminated);
}

void LettersUnregisterSessionRoutine() {
    SeUnregisterLogonSessionTerminatedRoutine(LettersLogonSessionTerminated);
}

NTSTATUS LettersSetDeviceNameDigest(PCUNICODE_STRING controlDeviceName) {
    if (controlDeviceName == nullptr || controlDeviceName->Buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return PxSha512(controlDeviceName->Buffer, controlDeviceName->Length, DeviceNameDigest);
}
