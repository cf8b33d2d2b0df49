// The mount manager's own pieces: drive-letter names, the MountedDevices records, the
// devices that arrived with their drive-letter links, the reading of requests and the
// writing of answers. Private to the kernel library.
//
// The manager knows a volume from its arrival on: its device name, the unique id the
// device reports, and the drive letters the manager made for it ("\GLOBAL??\X:" links).
// Only drive letters are mount points here; a volume without one still answers a query
// with one point that has no link name, so that its unique id can be asked for. A volume
// whose device object is gone is forgotten at the next request, and its links with it;
// its records stay, to give it its letter again when it comes back.
#pragma once

#include <ntddk.h>
#include <nt/mountmgr.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tvnt::mountmgr {

using Bytes = std::vector<UCHAR>;

// --- names ---

// A counted view of text (no copy); text must outlive it.
inline UNICODE_STRING View(const std::u16string &text) {
    USHORT bytes = (USHORT)(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text.data())};
}
bool SameName(std::u16string_view a, std::u16string_view b);

// The upper-case letter of "\DosDevices\X:", "\??\X:" or "\GLOBAL??\X:" (prefix in any
// case), or nothing for any other name.
std::optional<WCHAR> LetterOfLinkName(std::u16string_view name);
// "\DosDevices\X:": the name points are reported by and records are kept under.
std::u16string LetterPointName(WCHAR letter);

// --- drive-letter link objects ("\GLOBAL??\X:") ---

// The link's target, or nothing when there is no link.
std::optional<std::u16string> LetterLinkTarget(WCHAR letter);
NTSTATUS CreateLetterLink(WCHAR letter, const std::u16string &deviceName);
// Deletes the link only while it still points at deviceName.
void DeleteLetterLinkTo(WCHAR letter, const std::u16string &deviceName);

// --- MountedDevices records ---

struct Record {
    std::u16string Name;
    Bytes Data;
};
// Every REG_BINARY value of the key.
NTSTATUS ReadRecords(std::vector<Record> *records);
NTSTATUS WriteRecord(const std::u16string &name, const Bytes &data);
// A record already gone counts as deleted.
NTSTATUS DeleteRecord(const std::u16string &name);

// --- volumes and their points, under DatabaseLock ---

struct MountedDevice {
    std::u16string Name;
    Bytes UniqueId;
    std::vector<WCHAR> Letters; // links this manager made, in the order made
};

struct MountPoint {
    std::u16string Link; // "\DosDevices\X:", empty for a volume without letters
    Bytes UniqueId;
    std::u16string DeviceName; // empty for a database-only record
};

// What a MOUNTMGR_MOUNT_POINT input asks for; every part given must match.
struct PointCriteria {
    std::optional<std::u16string> Link;
    std::optional<Bytes> UniqueId;
    std::optional<std::u16string> DeviceName;
    bool Empty() const { return !Link && !UniqueId && !DeviceName; }
};

std::mutex &DatabaseLock();
std::vector<MountedDevice> &Devices();
// Forgets volumes whose device object is gone, deleting the links made for them.
void ForgetGoneDevices();
MountedDevice *FindDevice(std::u16string_view deviceName);
// The points of known volumes that match; linksOnly leaves out volumes without letters.
std::vector<MountPoint> MatchPoints(const PointCriteria &criteria, bool linksOnly);
// Deletes the links of every volume (the manager stops).
void DeleteAllLinks();

// --- the volume device ---

// Asks the device for its unique id (IOCTL_MOUNTDEV_QUERY_UNIQUE_ID).
NTSTATUS QueryUniqueId(const std::u16string &deviceName, Bytes *uniqueId);

// --- request records ---

NTSTATUS ReadCriteria(const UCHAR *input, ULONG inputLength, PointCriteria *criteria);
// A counted name inside the input: offset and length checked against it, even length.
bool ReadName(const UCHAR *input, ULONG inputLength, ULONG offset, ULONG length, std::u16string *name);
// Writes MOUNTMGR_MOUNT_POINTS; an output too small for all of it gets the header only
// and STATUS_BUFFER_OVERFLOW.
NTSTATUS WriteAnswer(const std::vector<MountPoint> &points, UCHAR *output, ULONG outputLength, ULONG_PTR *information);

// --- the requests ---

NTSTATUS QueryPoints(UCHAR *buffer, ULONG inputLength, ULONG outputLength, ULONG_PTR *information);
NTSTATUS DeletePoints(UCHAR *buffer, ULONG inputLength, ULONG outputLength, ULONG_PTR *information);
NTSTATUS DeletePointsDbOnly(UCHAR *buffer, ULONG inputLength, ULONG outputLength, ULONG_PTR *information);
NTSTATUS CreatePoint(const UCHAR *buffer, ULONG inputLength);
// Links the drive letter to a known volume and records it (the work of CreatePoint).
NTSTATUS LinkLetter(WCHAR letter, const std::u16string &deviceName);
NTSTATUS VolumeArrival(const UCHAR *buffer, ULONG inputLength);

} // namespace tvnt::mountmgr
