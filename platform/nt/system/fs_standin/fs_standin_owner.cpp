// Whose a drive's files are: the owner of the storage device's security descriptor, when
// that is an ordinary Linux user of a machine run by root. An administrator's volume (root,
// the machine's own user, SYSTEM, Administrators) keeps the files as each driver shows them.
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "fs_standin.h"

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
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    BOOLEAN allocated = FALSE;
    if (!NT_SUCCESS(ObGetObjectSecurity(real, &descriptor, &allocated)) || descriptor == nullptr)
        return owner;
    PSID sid = nullptr;
    BOOLEAN defaulted = FALSE;
    ULONG uid = 0;
    if (NT_SUCCESS(RtlGetOwnerSecurityDescriptor(descriptor, &sid, &defaulted)) && tvnt::UserSidUid(sid, &uid) &&
        uid != 0) {
        owner.OwnedByUser = true;
        owner.Uid = (uid_t)uid;
        owner.Gid = PrimaryGroupOf(owner.Uid);
        owner.OthersRead = GrantsEveryone(descriptor);
    }
    ObReleaseObjectSecurity(descriptor, allocated);
    return owner;
}

} // namespace tvnt::fsstandin
