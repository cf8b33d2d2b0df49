// Security descriptors in both forms: building absolute ones, reading either, writing
// self-relative copies, and checking descriptors that come from outside.
//
// Self-relative layout: the 20-byte header, then owner, group, SACL and DACL in that
// order, each 4-byte aligned (SIDs and ACLs are multiples of 4 long).
#include "se/se_internal.h"

using namespace tvnt::internal;

namespace {

// Control sits at the same place in both layouts, so this cast works before the form is known. The
// owner, group and ACL fields differ between the forms and must not be read until this has been
// asked.
bool IsSelfRelative(PSECURITY_DESCRIPTOR sd) {
    return (static_cast<PISECURITY_DESCRIPTOR>(sd)->Control & SE_SELF_RELATIVE) != 0;
}

// Turns a stored offset into an address counted from the start of the descriptor. Offset 0 would
// be the header itself, so it stands for a part that is absent and comes back as null. Nothing is
// checked against a length here.
PVOID AtOffset(PSECURITY_DESCRIPTOR sd, ULONG offset) {
    return offset == 0 ? nullptr : static_cast<PUCHAR>(sd) + offset;
}

// The Set routines take only absolute descriptors of the one revision.
NTSTATUS CheckAbsolute(PSECURITY_DESCRIPTOR sd) {
    if (sd == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto *absolute = static_cast<PISECURITY_DESCRIPTOR>(sd);
    if (absolute->Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    // The self-relative form keeps 4-byte offsets where the absolute one keeps pointers. Storing a
    // pointer through the absolute layout would overwrite those offsets and, with 8-byte pointers,
    // run past the 20-byte header into the data behind it.
    if (absolute->Control & SE_SELF_RELATIVE)
        return STATUS_INVALID_SECURITY_DESCR;
    return STATUS_SUCCESS;
}

// An absent ACL counts as zero bytes, so callers can add up lengths without testing each part. A
// present one reports its own AclSize, which covers the ACL header and its entries.
ULONG AclLength(PACL acl) {
    return acl != nullptr ? acl->AclSize : 0;
}
ULONG OptionalSidLength(PSID sid) {
    return sid != nullptr ? SidLength(sid) : 0;
}

// Drops the ACL pointer when its present flag is clear. The length and the writer both go through
// here, so they agree on which ACLs take up space even if parts was not filled by
// ReadDescriptorParts.
PACL PresentAcl(const DescriptorParts &parts, USHORT presentFlag, PACL acl) {
    return (parts.Control & presentFlag) ? acl : nullptr;
}

// Whether a part of length bytes at offset lies inside a buffer of size bytes.
bool Inside(ULONG offset, ULONG length, ULONG size) {
    // The order of the tests matters: size - offset is only computed once offset <= size holds, so
    // it cannot wrap. Adding instead would wrap: offset 20 and length 0xFFFFFFF0 sum to 4 in 32
    // bits and would pass for a size of 100, while here the length is compared with 80 and
    // refused. The lower bound keeps parts from overlapping the header.
    return offset >= sizeof(SECURITY_DESCRIPTOR_RELATIVE) && offset <= size && length <= size - offset;
}

// Checks in two steps, because the length of a SID depends on a count stored inside it. The fixed
// 8 bytes must fit before that count may be read, then the whole SID must fit. With size 40 and
// offset 24, a SID of two sub-authorities needs 16 bytes and just fits; one of three needs 20 and
// fails.
bool ValidSidAt(PUCHAR base, ULONG offset, ULONG size) {
    if (!Inside(offset, 8, size) || (offset & 3))
        return false;
    auto *sid = reinterpret_cast<PISID>(base + offset);
    return RtlValidSid(sid) && Inside(offset, SidLength(sid), size);
}

// Works like ValidSidAt: the ACL header has to fit before AclSize can be read from it. AclSize is
// then held against the buffer before RtlValidAcl is given the ACL, since that call is not told
// where the buffer ends.
bool ValidAclAt(PUCHAR base, ULONG offset, ULONG size) {
    if (!Inside(offset, sizeof(ACL), size) || (offset & 3))
        return false;
    auto *acl = reinterpret_cast<PACL>(base + offset);
    return Inside(offset, acl->AclSize, size) && RtlValidAcl(acl);
}

} // namespace

namespace tvnt::internal {

// Brings both forms down to plain pointers, so the code after it need not care which one it was
// given. The pointers refer to the caller's memory and last only as long as it does. A null
// descriptor or a wrong revision returns false and leaves parts untouched. Offsets are followed
// without a bounds check, so a self-relative descriptor from outside has to pass
// RtlValidRelativeSecurityDescriptor first.
bool ReadDescriptorParts(PSECURITY_DESCRIPTOR descriptor, DescriptorParts *parts) {
    auto *absolute = static_cast<PISECURITY_DESCRIPTOR>(descriptor);
    if (absolute == nullptr || absolute->Revision != SECURITY_DESCRIPTOR_REVISION)
        return false;
    parts->Control = absolute->Control;
    if (IsSelfRelative(descriptor)) {
        auto *relative = static_cast<PISECURITY_DESCRIPTOR_RELATIVE>(descriptor);
        parts->Owner = AtOffset(descriptor, relative->Owner);
        parts->Group = AtOffset(descriptor, relative->Group);
        parts->Sacl = static_cast<PACL>(AtOffset(descriptor, relative->Sacl));
        parts->Dacl = static_cast<PACL>(AtOffset(descriptor, relative->Dacl));
    } else {
        parts->Owner = absolute->Owner;
        parts->Group = absolute->Group;
        parts->Sacl = absolute->Sacl;
        parts->Dacl = absolute->Dacl;
    }
    // An ACL field means nothing while its present flag is clear, so whatever it holds is dropped.
    // A null ACL can therefore mean either "not present" or "present but null"; only Control tells
    // them apart, and for a DACL the second means that access is not restricted.
    if (!(parts->Control & SE_SACL_PRESENT))
        parts->Sacl = nullptr;
    if (!(parts->Control & SE_DACL_PRESENT))
        parts->Dacl = nullptr;
    return true;
}

// Adds the relative header and each part that is there. An owner with one sub-authority (12
// bytes), a group with two (16), no SACL and a DACL of 28 bytes give 20 + 12 + 16 + 28 = 76.
// WriteSelfRelative must place exactly the same parts, or it would overrun a buffer of this size.
ULONG SelfRelativeLength(const DescriptorParts &parts) {
    return sizeof(SECURITY_DESCRIPTOR_RELATIVE) + OptionalSidLength(parts.Owner) + OptionalSidLength(parts.Group) +
           AclLength(PresentAcl(parts, SE_SACL_PRESENT, parts.Sacl)) +
           AclLength(PresentAcl(parts, SE_DACL_PRESENT, parts.Dacl));
}

// Packs the parts one after another behind the header. With a 12-byte owner, a 16-byte group, no
// SACL and a DACL, the offsets are 20, 32, 0 and 48. No padding is added, since each part's length
// is a multiple of 4 and keeps the next one aligned.
void WriteSelfRelative(const DescriptorParts &parts, PVOID buffer) {
    auto *base = static_cast<PUCHAR>(buffer);
    SECURITY_DESCRIPTOR_RELATIVE header = {};
    header.Revision = SECURITY_DESCRIPTOR_REVISION;
    // The present flags are copied as they are, so a DACL that is present but null keeps its flag
    // with offset 0 and reads back as the same thing.
    header.Control = (SECURITY_DESCRIPTOR_CONTROL)(parts.Control | SE_SELF_RELATIVE);
    ULONG offset = sizeof(header);
    // Copies one part to the running offset and returns where it went. An absent part returns 0,
    // the mark AtOffset turns back into null, and leaves the running offset alone.
    auto place = [&](const void *part, ULONG length) -> ULONG {
        if (part == nullptr)
            return 0;
        std::memmove(base + offset, part, length);
        ULONG at = offset;
        offset += length;
        return at;
    };
    header.Owner = place(parts.Owner, OptionalSidLength(parts.Owner));
    header.Group = place(parts.Group, OptionalSidLength(parts.Group));
    PACL sacl = PresentAcl(parts, SE_SACL_PRESENT, parts.Sacl);
    PACL dacl = PresentAcl(parts, SE_DACL_PRESENT, parts.Dacl);
    header.Sacl = place(sacl, AclLength(sacl));
    header.Dacl = place(dacl, AclLength(dacl));
    // The header goes in last because its offsets are known only after the parts are placed. It is
    // built in a zeroed local, so its unused byte is zero and not leftover pool content.
    std::memcpy(base, &header, sizeof(header));
}

// The caller owns the block and frees it with the same tag. On failure neither out nor length is
// written; length may be null when the size is not wanted.
NTSTATUS AllocateSelfRelative(const DescriptorParts &parts, POOL_TYPE pool, ULONG tag, PSECURITY_DESCRIPTOR *out,
                              PULONG length) {
    ULONG size = SelfRelativeLength(parts);
    PVOID buffer = ExAllocatePoolWithTag(pool, size, tag);
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    WriteSelfRelative(parts, buffer);
    *out = buffer;
    if (length != nullptr)
        *length = size;
    return STATUS_SUCCESS;
}

} // namespace tvnt::internal

extern "C" {

NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Revision) {
    if (SecurityDescriptor == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    // Leaves an absolute descriptor with no owner, no group and both present flags clear. The Set
    // routines need this done first, because they check the revision and keep the control bits
    // they do not own.
    std::memset(SecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<PISECURITY_DESCRIPTOR>(SecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return STATUS_SUCCESS;
}

// Checks the content of the parts but not where they lie, since no length is passed in. The caller
// must already know that the whole descriptor can be read. Missing parts are accepted.
BOOLEAN RtlValidSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor) {
    DescriptorParts parts;
    if (!ReadDescriptorParts(SecurityDescriptor, &parts))
        return FALSE;
    if ((parts.Owner != nullptr && !RtlValidSid(parts.Owner)) || (parts.Group != nullptr && !RtlValidSid(parts.Group)))
        return FALSE;
    if ((parts.Sacl != nullptr && !RtlValidAcl(parts.Sacl)) || (parts.Dacl != nullptr && !RtlValidAcl(parts.Dacl)))
        return FALSE;
    return TRUE;
}

// Checks a self-relative descriptor held in a buffer of known length. The header is tested first,
// then every offset in use, and last whether the parts named in RequiredInformation are there.
BOOLEAN RtlValidRelativeSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptorInput, ULONG SecurityDescriptorLength,
                                           SECURITY_INFORMATION RequiredInformation) {
    auto *relative = static_cast<PISECURITY_DESCRIPTOR_RELATIVE>(SecurityDescriptorInput);
    if (relative == nullptr || SecurityDescriptorLength < sizeof(SECURITY_DESCRIPTOR_RELATIVE) ||
        relative->Revision != SECURITY_DESCRIPTOR_REVISION || !(relative->Control & SE_SELF_RELATIVE))
        return FALSE;
    auto *base = static_cast<PUCHAR>(SecurityDescriptorInput);
    ULONG size = SecurityDescriptorLength;
    if ((relative->Owner != 0 && !ValidSidAt(base, relative->Owner, size)) ||
        (relative->Group != 0 && !ValidSidAt(base, relative->Group, size)))
        return FALSE;
    // An ACL offset counts only when its present flag is set, as in ReadDescriptorParts. With the
    // flag clear the offset is never followed, so its value is not checked.
    bool sacl = (relative->Control & SE_SACL_PRESENT) && relative->Sacl != 0;
    bool dacl = (relative->Control & SE_DACL_PRESENT) && relative->Dacl != 0;
    if ((sacl && !ValidAclAt(base, relative->Sacl, size)) || (dacl && !ValidAclAt(base, relative->Dacl, size)))
        return FALSE;
    if ((RequiredInformation & OWNER_SECURITY_INFORMATION) && relative->Owner == 0)
        return FALSE;
    if ((RequiredInformation & GROUP_SECURITY_INFORMATION) && relative->Group == 0)
        return FALSE;
    // For the ACLs the present flag is enough: a null DACL is a real setting and satisfies the
    // request. Owner and group have no such flag, so they need a nonzero offset.
    if ((RequiredInformation & DACL_SECURITY_INFORMATION) && !(relative->Control & SE_DACL_PRESENT))
        return FALSE;
    // A mandatory label is an entry in the SACL, so asking for the label asks for a SACL too.
    if ((RequiredInformation & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) &&
        !(relative->Control & SE_SACL_PRESENT))
        return FALSE;
    return TRUE;
}

ULONG RtlLengthSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor) {
    DescriptorParts parts;
    if (!ReadDescriptorParts(SecurityDescriptor, &parts))
        return 0;
    ULONG header =
        IsSelfRelative(SecurityDescriptor) ? sizeof(SECURITY_DESCRIPTOR_RELATIVE) : sizeof(SECURITY_DESCRIPTOR);
    // SelfRelativeLength counts the 20-byte relative header, which is swapped for the header of
    // the form at hand. With 56 bytes of parts, a self-relative descriptor gives 76 and an
    // absolute one, whose header is 40 bytes on a 64-bit build, gives 96. A null or unknown
    // descriptor gives 0.
    return SelfRelativeLength(parts) - sizeof(SECURITY_DESCRIPTOR_RELATIVE) + header;
}

// Works on either form, as revision and control share their place. The revision is stored before
// it is checked, so a caller that gets STATUS_UNKNOWN_REVISION can still see it; Control is then
// left unwritten.
NTSTATUS RtlGetControlSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PSECURITY_DESCRIPTOR_CONTROL Control,
                                         PULONG Revision) {
    auto *sd = static_cast<PISECURITY_DESCRIPTOR>(SecurityDescriptor);
    if (sd == nullptr || Control == nullptr || Revision == nullptr)
        return STATUS_INVALID_PARAMETER;
    *Revision = sd->Revision;
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION)
        return STATUS_UNKNOWN_REVISION;
    *Control = sd->Control;
    return STATUS_SUCCESS;
}

// Stores the pointer and does not copy the ACL, so the ACL must outlive the descriptor.
// DaclPresent with a null Dacl sets a null DACL, which is not the same as having none.
NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, BOOLEAN DaclPresent, PACL Dacl,
                                      BOOLEAN DaclDefaulted) {
    NTSTATUS status = CheckAbsolute(SecurityDescriptor);
    if (!NT_SUCCESS(status))
        return status;
    auto *sd = static_cast<PISECURITY_DESCRIPTOR>(SecurityDescriptor);
    // Old flags and pointer are cleared first, so a call with DaclPresent false removes the DACL
    // fully and ignores the other two arguments.
    sd->Control &= ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    sd->Dacl = nullptr;
    if (DaclPresent) {
        sd->Control |= SE_DACL_PRESENT | (DaclDefaulted ? SE_DACL_DEFAULTED : 0);
        sd->Dacl = Dacl;
    }
    return STATUS_SUCCESS;
}

// Reads either form and hands back a pointer into the descriptor, not a copy. The caller must look
// at DaclPresent before Dacl, because null is returned both for no DACL and for a null one. A null
// descriptor is reported as STATUS_UNKNOWN_REVISION.
NTSTATUS RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PBOOLEAN DaclPresent, PACL *Dacl,
                                      PBOOLEAN DaclDefaulted) {
    DescriptorParts parts;
    if (DaclPresent == nullptr || Dacl == nullptr || DaclDefaulted == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!ReadDescriptorParts(SecurityDescriptor, &parts))
        return STATUS_UNKNOWN_REVISION;
    *DaclPresent = (parts.Control & SE_DACL_PRESENT) != 0;
    *Dacl = parts.Dacl;
    *DaclDefaulted = (parts.Control & SE_DACL_DEFAULTED) != 0;
    return STATUS_SUCCESS;
}

// Follows the same steps as RtlSetDaclSecurityDescriptor on the SACL's own flags, so setting one
// ACL leaves the other as it was.
NTSTATUS RtlSetSaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, BOOLEAN SaclPresent, PACL Sacl,
                                      BOOLEAN SaclDefaulted) {
    NTSTATUS status = CheckAbsolute(SecurityDescriptor);
    if (!NT_SUCCESS(status))
        return status;
    auto *sd = static_cast<PISECURITY_DESCRIPTOR>(SecurityDescriptor);
    sd->Control &= ~(SE_SACL_PRESENT | SE_SACL_DEFAULTED);
    sd->Sacl = nullptr;
    if (SaclPresent) {
        sd->Control |= SE_SACL_PRESENT | (SaclDefaulted ? SE_SACL_DEFAULTED : 0);
        sd->Sacl = Sacl;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlGetSaclSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PBOOLEAN SaclPresent, PACL *Sacl,
                                      PBOOLEAN SaclDefaulted) {
    DescriptorParts parts;
    if (SaclPresent == nullptr || Sacl == nullptr || SaclDefaulted == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!ReadDescriptorParts(SecurityDescriptor, &parts))
        return STATUS_UNKNOWN_REVISION;
    *SaclPresent = (parts.Control & SE_SACL_PRESENT) != 0;
    *Sacl = parts.Sacl;
    *SaclDefaulted = (parts.Control & SE_SACL_DEFAULTED) != 0;
    return STATUS_SUCCESS;
}

// Keeps the pointer without copying the SID. A null Owner removes the owner: there is no present
// flag, so the null pointer itself is the sign.
NTSTATUS RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PSID Owner, BOOLEAN OwnerDefaulted) {
    NTSTATUS status = CheckAbsolute(SecurityDescriptor);
    if (!NT_SUCCESS(status))
        return status;
    auto *sd = static_cast<PISECURITY_DESCRIPTOR>(SecurityDescriptor);
    sd->Owner = Owner;
    sd->Control =
        (SECURITY_DESCRIPTOR_CONTROL)((sd->Control & ~SE_OWNER_DEFAULTED) | (OwnerDefaulted ? SE_OWNER_DEFAULTED : 0));
    return STATUS_SUCCESS;
}

NTSTATUS RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PSID *Owner, PBOOLEAN OwnerDefaulted) {
    DescriptorParts parts;
    if (Owner == nullptr || OwnerDefaulted == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!ReadDescriptorParts(SecurityDescriptor, &parts))
        return STATUS_UNKNOWN_REVISION;
    *Owner = parts.Owner;
    *OwnerDefaulted = (parts.Control & SE_OWNER_DEFAULTED) != 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlSetGroupSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PSID Group, BOOLEAN GroupDefaulted) {
    NTSTATUS status = CheckAbsolute(SecurityDescriptor);
    if (!NT_SUCCESS(status))
        return status;
    auto *sd = static_cast<PISECURITY_DESCRIPTOR>(SecurityDescriptor);
    sd->Group = Group;
    sd->Control =
        (SECURITY_DESCRIPTOR_CONTROL)((sd->Control & ~SE_GROUP_DEFAULTED) | (GroupDefaulted ? SE_GROUP_DEFAULTED : 0));
    return STATUS_SUCCESS;
}

NTSTATUS RtlGetGroupSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor, PSID *Group, PBOOLEAN GroupDefaulted) {
    DescriptorParts parts;
    if (Group == nullptr || GroupDefaulted == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!ReadDescriptorParts(SecurityDescriptor, &parts))
        return STATUS_UNKNOWN_REVISION;
    *Group = parts.Group;
    *GroupDefaulted = (parts.Control & SE_GROUP_DEFAULTED) != 0;
    return STATUS_SUCCESS;
}

// Can be called twice: first with a length of 0 to learn the size, then with a buffer of that
// size. BufferLength receives the needed size on success and on STATUS_BUFFER_TOO_SMALL, and
// nothing is written to the buffer in the second case. Input that is already self-relative is
// refused.
NTSTATUS RtlAbsoluteToSelfRelativeSD(PSECURITY_DESCRIPTOR AbsoluteSecurityDescriptor,
                                     PSECURITY_DESCRIPTOR SelfRelativeSecurityDescriptor, PULONG BufferLength) {
    if (AbsoluteSecurityDescriptor == nullptr || BufferLength == nullptr)
        return STATUS_INVALID_PARAMETER;
    DescriptorParts parts;
    if (!ReadDescriptorParts(AbsoluteSecurityDescriptor, &parts))
        return STATUS_UNKNOWN_REVISION;
    if (IsSelfRelative(AbsoluteSecurityDescriptor))
        return STATUS_BAD_DESCRIPTOR_FORMAT;
    ULONG needed = SelfRelativeLength(parts);
    if (*BufferLength < needed || SelfRelativeSecurityDescriptor == nullptr) {
        *BufferLength = needed;
        return STATUS_BUFFER_TOO_SMALL;
    }
    WriteSelfRelative(parts, SelfRelativeSecurityDescriptor);
    *BufferLength = needed;
    return STATUS_SUCCESS;
}

// Replaces each generic bit with the rights the object type gives it and keeps the specific bits.
// With GenericRead mapped to 0x20001, a mask of GENERIC_READ | 0x4 becomes 0x20005. The generic
// bits are removed only at the end, so none remain even if a mapping contains one.
VOID RtlMapGenericMask(PACCESS_MASK AccessMask, const GENERIC_MAPPING *GenericMapping) {
    ACCESS_MASK mask = *AccessMask;
    if (mask & GENERIC_READ)
        mask |= GenericMapping->GenericRead;
    if (mask & GENERIC_WRITE)
        mask |= GenericMapping->GenericWrite;
    if (mask & GENERIC_EXECUTE)
        mask |= GenericMapping->GenericExecute;
    if (mask & GENERIC_ALL)
        mask |= GenericMapping->GenericAll;
    *AccessMask = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

} // extern "C"
