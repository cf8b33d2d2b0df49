// Whose a drive's files are, on a machine run by root: the owner of the storage device's
// security descriptor (of its disk's, for a partition of a hard disk) when that is an
// ordinary Linux user; root's for an administrator's volume (root, SYSTEM, Administrators),
// readable by every user and writable by root alone.
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "fs_standin.h"
#include "system/disk/disk_class.h"

namespace tvnt::fsstandin {
namespace {

// Whether the descriptor's DACL lets everyone in (the volume was made for everyone to read).
bool GrantsEveryone(PSECURITY_DESCRIPTOR descriptor) {
    BOOLEAN present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!NT_SUCCESS(RtlGetDaclSecurityDescriptor(descriptor, &present, &dacl, &defaulted)) || !present ||
        dacl == nullptr)
        return false;
    for (ULONG i = 0; i < dacl->AceCount; i++) {
        PVOID ace = nullptr;
        if (!NT_SUCCESS(RtlGetAce(dacl, i, &ace)))
            return false;
        auto *allowed = static_cast<PACCESS_ALLOWED_ACE>(ace);
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            RtlEqualSid(reinterpret_cast<PSID>(&allowed->SidStart), SeExports->SeWorldSid))
            return true;
    }
    return false;
}

gid_t PrimaryGroupOf(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_gid;
    return (gid_t)uid; // a user without an entry: a group of the same number
}

} // namespace

drives::DriveOwner DriveOwnerOf(PDEVICE_OBJECT real) {
    drives::DriveOwner owner;
    if (geteuid() != 0)
        return owner; // the drives are the machine's user's alone
    // Anyone else's drive is root's, which other users may read but not change.
    owner.Assigned = true;
    owner.OthersRead = true;
    // A partition of a hard disk is its disk's: the disk's device carries the owner.
    PDEVICE_OBJECT disk = disk::DiskOfPartitionVolume(real);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    BOOLEAN allocated = FALSE;
    if (!NT_SUCCESS(ObGetObjectSecurity(disk != nullptr ? disk : real, &descriptor, &allocated)) ||
        descriptor == nullptr)
        return owner;
    PSID sid = nullptr;
    BOOLEAN defaulted = FALSE;
    ULONG uid = 0;
    if (NT_SUCCESS(RtlGetOwnerSecurityDescriptor(descriptor, &sid, &defaulted)) && tvnt::UserSidUid(sid, &uid) &&
        uid != 0) {
        owner.Uid = (uid_t)uid;
        owner.Gid = PrimaryGroupOf(owner.Uid);
        owner.OthersRead = GrantsEveryone(descriptor);
    }
    ObReleaseObjectSecurity(descriptor, allocated);
    return owner;
}

} // namespace tvnt::fsstandin
