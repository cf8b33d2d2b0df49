// Access-control lists: creating, checking and walking them, and adding entries.
#include "se/se_internal.h"

using namespace tvnt::internal;

namespace {

// Builds and edits ACLs in place, as a header followed by entries packed end to end. There is no
// index, so an entry is found by adding up the AceSize of those before it. The exported add
// routines go through AddAce, which appends at the offset from UsedLength. RtlValidAcl must accept
// an ACL before its sizes are followed, and RtlGetAce and AddAce call it themselves. Entries are
// not sorted, so the caller has to add them in the order they should be evaluated.
PUCHAR AceAt(PACL acl, ULONG offset) {
    return reinterpret_cast<PUCHAR>(acl) + offset;
}

// Offset just past the last entry, or 0 when the entries do not fit the ACL.
ULONG UsedLength(PACL acl) {
    ULONG offset = sizeof(ACL);
    for (ULONG i = 0; i < acl->AceCount; i++) {
        // The header must fit before AceSize is read from it.
        if (offset + sizeof(ACE_HEADER) > acl->AclSize)
            return 0;
        auto *ace = reinterpret_cast<PACE_HEADER>(AceAt(acl, offset));
        if (ace->AceSize < sizeof(ACE_HEADER) || offset + ace->AceSize > acl->AclSize)
            return 0;
        offset += ace->AceSize;
    }
    return offset;
}

bool ValidRevision(ULONG revision) {
    return revision >= MIN_ACL_REVISION && revision <= MAX_ACL_REVISION;
}

// Every entry of the shape header, mask, SID.
NTSTATUS AddAce(PACL acl, ULONG revision, UCHAR type, ULONG flags, ACCESS_MASK mask, PSID sid) {
    // All checks come before the first write, so a failed call leaves the ACL as it was.
    if (acl == nullptr || !RtlValidAcl(acl))
        return STATUS_INVALID_ACL;
    if (!ValidRevision(revision))
        return STATUS_REVISION_MISMATCH;
    if (!RtlValidSid(sid))
        return STATUS_INVALID_SID;
    if (flags & ~VALID_INHERIT_FLAGS)
        return STATUS_INVALID_PARAMETER;
    // Cannot be 0 here, because RtlValidAcl has already accepted the same entries.
    ULONG used = UsedLength(acl);
    // The header and mask take 8 bytes. A SID with one sub-authority takes 12, which makes an
    // entry of 20.
    ULONG size = FIELD_OFFSET(ACCESS_ALLOWED_ACE, SidStart) + SidLength(sid);
    // Besides space, the count must have room: at MAXUSHORT the increment below would wrap to 0
    // and hide every entry.
    if (used + size > acl->AclSize || acl->AceCount == MAXUSHORT)
        return STATUS_ALLOTTED_SPACE_EXCEEDED;
    auto *ace = reinterpret_cast<PACCESS_ALLOWED_ACE>(AceAt(acl, used));
    ace->Header.AceType = type;
    ace->Header.AceFlags = (UCHAR)flags;
    ace->Header.AceSize = (USHORT)size;
    ace->Mask = mask;
    std::memcpy(&ace->SidStart, sid, SidLength(sid));
    acl->AceCount++;
    // The revision is raised when the new entry needs a higher one and is not lowered, since older
    // entries may depend on it.
    if (revision > acl->AclRevision)
        acl->AclRevision = (UCHAR)revision;
    return STATUS_SUCCESS;
}

// Types that RtlValidAcl knows to hold a SID right after the mask. For others it checks just the
// size and alignment of the entry.
bool HasSid(UCHAR type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE || type == SYSTEM_AUDIT_ACE_TYPE ||
           type == SYSTEM_MANDATORY_LABEL_ACE_TYPE;
}

} // namespace

extern "C" {

NTSTATUS RtlCreateAcl(PACL Acl, ULONG AclLength, ULONG AclRevision) {
    // AclSize is a USHORT, so a larger length cannot be recorded and gets the same status as one
    // that is too small.
    if (Acl == nullptr || AclLength < sizeof(ACL) || AclLength > MAXUSHORT)
        return STATUS_BUFFER_TOO_SMALL;
    if (!ValidRevision(AclRevision))
        return STATUS_INVALID_PARAMETER;
    Acl->AclRevision = (UCHAR)AclRevision;
    Acl->Sbz1 = 0;
    // Rounded down to a multiple of four, as RtlValidAcl requires: 30 becomes 28. The space after
    // the header is not cleared, as AceCount tells how much of it is in use.
    Acl->AclSize = (USHORT)(AclLength & ~3U);
    Acl->AceCount = 0;
    Acl->Sbz2 = 0;
    return STATUS_SUCCESS;
}

BOOLEAN RtlValidAcl(PACL Acl) {
    if (Acl == nullptr || !ValidRevision(Acl->AclRevision) || Acl->AclSize < sizeof(ACL) || (Acl->AclSize & 3))
        return FALSE;
    ULONG offset = sizeof(ACL);
    for (ULONG i = 0; i < Acl->AceCount; i++) {
        if (offset + sizeof(ACE_HEADER) > Acl->AclSize)
            return FALSE;
        auto *ace = reinterpret_cast<PACE_HEADER>(AceAt(Acl, offset));
        // A minimum size keeps the walk moving forward, and multiples of four keep the next entry
        // aligned.
        if (ace->AceSize < sizeof(ACE_HEADER) || (ace->AceSize & 3) || offset + ace->AceSize > Acl->AclSize)
            return FALSE;
        if (HasSid(ace->AceType)) {
            ULONG sidOffset = FIELD_OFFSET(ACCESS_ALLOWED_ACE, SidStart);
            auto *sid = static_cast<PISID>(static_cast<PVOID>(AceAt(Acl, offset + sidOffset)));
            // Checked in stages. The entry must reach 16 bytes, enough for the fixed part of a
            // SID, before RtlValidSid reads it; the length derived from its sub-authority count
            // must then fit too.
            if (ace->AceSize < sidOffset + 8 || !RtlValidSid(sid) || ace->AceSize < sidOffset + SidLength(sid))
                return FALSE;
        }
        offset += ace->AceSize;
    }
    return TRUE;
}

NTSTATUS RtlGetAce(PACL Acl, ULONG AceIndex, PVOID *Ace) {
    if (Acl == nullptr || Ace == nullptr || !RtlValidAcl(Acl) || AceIndex >= Acl->AceCount)
        return STATUS_INVALID_PARAMETER;
    ULONG offset = sizeof(ACL);
    // AceSize can be followed without further checks because the whole ACL was validated above.
    for (ULONG i = 0; i < AceIndex; i++)
        offset += reinterpret_cast<PACE_HEADER>(AceAt(Acl, offset))->AceSize;
    *Ace = AceAt(Acl, offset);
    return STATUS_SUCCESS;
}

NTSTATUS RtlAddAccessAllowedAce(PACL Acl, ULONG AceRevision, ACCESS_MASK AccessMask, PSID Sid) {
    return AddAce(Acl, AceRevision, ACCESS_ALLOWED_ACE_TYPE, 0, AccessMask, Sid);
}

NTSTATUS RtlAddAccessAllowedAceEx(PACL Acl, ULONG AceRevision, ULONG AceFlags, ACCESS_MASK AccessMask, PSID Sid) {
    return AddAce(Acl, AceRevision, ACCESS_ALLOWED_ACE_TYPE, AceFlags, AccessMask, Sid);
}

NTSTATUS RtlAddAccessDeniedAce(PACL Acl, ULONG AceRevision, ACCESS_MASK AccessMask, PSID Sid) {
    return AddAce(Acl, AceRevision, ACCESS_DENIED_ACE_TYPE, 0, AccessMask, Sid);
}

NTSTATUS RtlAddAccessDeniedAceEx(PACL Acl, ULONG AceRevision, ULONG AceFlags, ACCESS_MASK AccessMask, PSID Sid) {
    return AddAce(Acl, AceRevision, ACCESS_DENIED_ACE_TYPE, AceFlags, AccessMask, Sid);
}

NTSTATUS RtlAddMandatoryAce(PACL Acl, ULONG AceRevision, ULONG AceFlags, PSID Sid, UCHAR AceType,
                            ACCESS_MASK AccessMask) {
    // The type is a parameter, but mandatory labels are the one kind accepted.
    if (AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE)
        return STATUS_INVALID_PARAMETER;
    return AddAce(Acl, AceRevision, AceType, AceFlags, AccessMask, Sid);
}

NTSTATUS RtlDeleteAce(PACL Acl, ULONG AceIndex) {
    PVOID ace = nullptr;
    NTSTATUS status = RtlGetAce(Acl, AceIndex, &ace);
    if (!NT_SUCCESS(status))
        return status;
    // Size, offset and used length are taken before the move, which overwrites this header, and
    // before AceCount drops, which would shorten the walk in UsedLength.
    ULONG size = static_cast<PACE_HEADER>(ace)->AceSize;
    ULONG offset = (ULONG)(static_cast<PUCHAR>(ace) - reinterpret_cast<PUCHAR>(Acl));
    ULONG used = UsedLength(Acl);
    // Closes the gap. With entries of 20, 24 and 20 bytes, deleting the second moves 72 - 28 - 24
    // = 20 bytes from offset 52 to 28. For the last entry nothing moves. AclSize stays the same,
    // so the room can be used again.
    std::memmove(ace, AceAt(Acl, offset + size), used - offset - size);
    Acl->AceCount--;
    return STATUS_SUCCESS;
}

} // extern "C"
