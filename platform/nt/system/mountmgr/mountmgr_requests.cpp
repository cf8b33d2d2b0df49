// The mount manager's requests. A query or delete answers with the points it selects; an
// answer that does not fit the output changes nothing, so the caller can ask again with
// the size it was told.
#include "system/fs_standin/drives.h"
#include "system/mountmgr/mount_manager.h"

#include <algorithm>
#include <cstring>

namespace tvnt::mountmgr {
namespace {

bool RecordMatches(const Record &record, const PointCriteria &criteria, const std::optional<Bytes> &deviceId) {
    if (criteria.Link) {
        std::optional<WCHAR> wanted = LetterOfLinkName(*criteria.Link);
        bool same = wanted ? wanted == LetterOfLinkName(record.Name) : SameName(*criteria.Link, record.Name);
        if (!same)
            return false;
    }
    return (!criteria.UniqueId || *criteria.UniqueId == record.Data) && (!deviceId || *deviceId == record.Data);
}

// The letters of records holding the id, lowest first.
std::vector<WCHAR> RecordedLetters(const Bytes &uniqueId) {
    std::vector<Record> records;
    std::vector<WCHAR> letters;
    if (!NT_SUCCESS(ReadRecords(&records)))
        return letters;
    for (const Record &record : records) {
        std::optional<WCHAR> letter = LetterOfLinkName(record.Name);
        if (letter && record.Data == uniqueId)
            letters.push_back(*letter);
    }
    std::sort(letters.begin(), letters.end());
    return letters;
}

// A volume that arrives without letters gets the first recorded letter that is free.
void GiveRecordedLetter(MountedDevice *device) {
    if (!device->Letters.empty())
        return;
    for (WCHAR letter : RecordedLetters(device->UniqueId)) {
        std::optional<std::u16string> target = LetterLinkTarget(letter);
        if ((target && SameName(*target, device->Name)) ||
            (!target && NT_SUCCESS(CreateLetterLink(letter, device->Name)))) {
            device->Letters.push_back(letter);
            return;
        }
    }
}

// The letters given at an arrival that failed go again; the records stay the caller's.
void TakeBackLetters(const std::u16string &deviceName) {
    std::lock_guard guard(DatabaseLock());
    if (MountedDevice *device = FindDevice(deviceName)) {
        for (WCHAR letter : device->Letters)
            DeleteLetterLinkTo(letter, device->Name);
        device->Letters.clear();
    }
}

} // namespace

NTSTATUS QueryPoints(UCHAR *buffer, ULONG inputLength, ULONG outputLength, ULONG_PTR *information) {
    PointCriteria criteria;
    NTSTATUS status = ReadCriteria(buffer, inputLength, &criteria);
    if (!NT_SUCCESS(status))
        return status;
    std::lock_guard guard(DatabaseLock());
    ForgetGoneDevices();
    std::vector<MountPoint> points = MatchPoints(criteria, false);
    if (points.empty() && !criteria.Empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return WriteAnswer(points, buffer, outputLength, information);
}

NTSTATUS DeletePoints(UCHAR *buffer, ULONG inputLength, ULONG outputLength, ULONG_PTR *information) {
    PointCriteria criteria;
    NTSTATUS status = ReadCriteria(buffer, inputLength, &criteria);
    if (!NT_SUCCESS(status))
        return status;
    if (criteria.Empty())
        return STATUS_INVALID_PARAMETER; // never "every point"
    std::lock_guard guard(DatabaseLock());
    ForgetGoneDevices();
    std::vector<MountPoint> points = MatchPoints(criteria, true);
    if (points.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    status = WriteAnswer(points, buffer, outputLength, information);
    if (!NT_SUCCESS(status))
        return status;
    for (const MountPoint &point : points) {
        MountedDevice *device = FindDevice(point.DeviceName);
        WCHAR letter = *LetterOfLinkName(point.Link);
        drives::LetterUnlinking(device->Name);
        DeleteLetterLinkTo(letter, device->Name);
        std::erase(device->Letters, letter);
        DeleteRecord(point.Link);
    }
    return STATUS_SUCCESS;
}

NTSTATUS DeletePointsDbOnly(UCHAR *buffer, ULONG inputLength, ULONG outputLength, ULONG_PTR *information) {
    PointCriteria criteria;
    NTSTATUS status = ReadCriteria(buffer, inputLength, &criteria);
    if (!NT_SUCCESS(status))
        return status;
    if (criteria.Empty())
        return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(DatabaseLock());
    ForgetGoneDevices();
    std::optional<Bytes> deviceId;
    if (criteria.DeviceName) {
        MountedDevice *device = FindDevice(*criteria.DeviceName);
        if (device == nullptr)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        deviceId = device->UniqueId;
    }
    std::vector<Record> records;
    status = ReadRecords(&records);
    if (!NT_SUCCESS(status))
        return status;
    std::vector<MountPoint> points;
    for (const Record &record : records) {
        if (RecordMatches(record, criteria, deviceId))
            points.push_back({record.Name, record.Data, std::u16string()});
    }
    if (points.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    status = WriteAnswer(points, buffer, outputLength, information);
    if (!NT_SUCCESS(status))
        return status;
    for (const MountPoint &point : points)
        DeleteRecord(point.Link);
    return STATUS_SUCCESS;
}

NTSTATUS CreatePoint(const UCHAR *buffer, ULONG inputLength) {
    if (buffer == nullptr || inputLength < sizeof(MOUNTMGR_CREATE_POINT_INPUT))
        return STATUS_INVALID_PARAMETER;
    MOUNTMGR_CREATE_POINT_INPUT input;
    std::memcpy(&input, buffer, sizeof(input));
    std::u16string link, deviceName;
    if (!ReadName(buffer, inputLength, input.SymbolicLinkNameOffset, input.SymbolicLinkNameLength, &link) ||
        !ReadName(buffer, inputLength, input.DeviceNameOffset, input.DeviceNameLength, &deviceName))
        return STATUS_INVALID_PARAMETER;
    std::optional<WCHAR> letter = LetterOfLinkName(link);
    if (!letter)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = LinkLetter(*letter, deviceName);
    // The volume's drive follows its letter, once the manager no longer holds its lock.
    if (NT_SUCCESS(status))
        drives::LetterLinked(deviceName);
    return status;
}

NTSTATUS LinkLetter(WCHAR letter, const std::u16string &deviceName) {
    std::lock_guard guard(DatabaseLock());
    ForgetGoneDevices();
    MountedDevice *device = FindDevice(deviceName);
    if (device == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND; // a volume is known from its arrival on
    if (LetterLinkTarget(letter))
        return STATUS_OBJECT_NAME_COLLISION;
    if (!device->Letters.empty())
        return STATUS_INVALID_PARAMETER; // one drive letter per volume
    NTSTATUS status = CreateLetterLink(letter, device->Name);
    if (!NT_SUCCESS(status))
        return status;
    status = WriteRecord(LetterPointName(letter), device->UniqueId);
    if (!NT_SUCCESS(status)) {
        DeleteLetterLinkTo(letter, device->Name);
        return status;
    }
    device->Letters.push_back(letter);
    return STATUS_SUCCESS;
}

NTSTATUS VolumeArrival(const UCHAR *buffer, ULONG inputLength) {
    USHORT length = 0;
    std::u16string deviceName;
    if (buffer == nullptr || inputLength < sizeof(length))
        return STATUS_INVALID_PARAMETER;
    std::memcpy(&length, buffer, sizeof(length));
    if (!ReadName(buffer, inputLength, offsetof(MOUNTMGR_TARGET_NAME, DeviceName), length, &deviceName))
        return STATUS_INVALID_PARAMETER;
    // The device is asked before the database is locked: its answer may take its own
    // thread, which may be waiting for the manager.
    Bytes uniqueId;
    NTSTATUS status = QueryUniqueId(deviceName, &uniqueId);
    if (!NT_SUCCESS(status))
        return status;
    bool lettered = false;
    {
        std::lock_guard guard(DatabaseLock());
        ForgetGoneDevices();
        MountedDevice *device = FindDevice(deviceName);
        if (device == nullptr) {
            Devices().push_back({deviceName, uniqueId, {}});
            device = &Devices().back();
        } else {
            device->UniqueId = uniqueId; // a volume may come again under a new id
        }
        GiveRecordedLetter(device);
        lettered = !device->Letters.empty();
    }
    if (!lettered)
        return STATUS_SUCCESS;
    // A lettered volume whose drive cannot be had fails its arrival: the letter promises one.
    status = drives::LetterLinked(deviceName);
    if (!NT_SUCCESS(status))
        TakeBackLetters(deviceName);
    return status;
}

} // namespace tvnt::mountmgr
