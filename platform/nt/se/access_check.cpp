// Access checks: a descriptor's DACL against the subject's token, privilege checks,
// and the access state an open carries.
//
// DACL evaluation is the standard one: no descriptor or no DACL grants everything, an
// empty DACL nothing; the owner holds READ_CONTROL and WRITE_DAC before any entry is
// looked at; entries decide in their order (canonical DACLs list denials first), an
// allowed entry granting the bits still open and a denied entry refusing when it names
// one of them. Inherit-only entries and entries of other types take no part. Generic
// bits in the request and in the entries are mapped with the object's mapping.
#include "se/token.h"

using namespace tvnt::internal;

namespace {

// Decides whether a subject may open an object and holds the state for doing so. SeAccessCheck
// settles the cases that need no DACL, picks the token with SubjectToken, and then has
// MaximumAllowed or GrantsAll walk the entries through ForEachAce. Both privilege checks use the
// same token choice. A subject context that is captured has to be released: SeSinglePrivilegeCheck
// does so itself, while SeCreateAccessState leaves it to SeDeleteAccessState. The owner's implicit
// rights below are added to the DACL's answer for the token that owns the object.
constexpr ACCESS_MASK OwnerRights = READ_CONTROL | WRITE_DAC;

// One entry as the visitors see it. Sid points into the DACL, so a view is usable while that
// memory stays in place.
struct AceView {
    UCHAR Type;
    ACCESS_MASK Mask;
    PSID Sid;
};

// The entries that take part, with their masks mapped; returns the number walked.
template <typename Visit> void ForEachAce(PACL dacl, const GENERIC_MAPPING *mapping, Visit visit) {
    for (ULONG i = 0; i < dacl->AceCount; i++) {
        PVOID entry = nullptr;
        // RtlGetAce validates the whole ACL on each call, so a malformed one fails at index 0 and
        // no entry is visited. GrantsAll then still has open bits and refuses.
        if (!NT_SUCCESS(RtlGetAce(dacl, i, &entry)))
            return;
        auto *ace = static_cast<PACCESS_ALLOWED_ACE>(entry);
        if (ace->Header.AceFlags & INHERIT_ONLY_ACE)
            continue;
        // Both types share the layout of ACCESS_ALLOWED_ACE. Only the header is read before this
        // test, since other types may not have a mask and SID in those places.
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE && ace->Header.AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        // Mapped in a local copy, which leaves the DACL itself unchanged.
        ACCESS_MASK mask = ace->Mask;
        RtlMapGenericMask(&mask, mapping);
        // A visitor returns false to end the walk early.
        if (!visit(AceView{ace->Header.AceType, mask, &ace->SidStart}))
            return;
    }
}

// What the entries grant the token when the caller asks for the most it may have.
ACCESS_MASK MaximumAllowed(const SeToken *token, PACL dacl, const GENERIC_MAPPING *mapping, ACCESS_MASK owner) {
    // Starting from the owner's rights means that no denied entry can take them away.
    ACCESS_MASK allowed = owner, denied = 0;
    ForEachAce(dacl, mapping, [&](const AceView &ace) {
        // The first entry to name a bit decides it. Allowing 0x3, then denying 0x5, then allowing
        // 0x4 yields 0x3: the denial comes too late for bit 0x1 but blocks 0x4.
        if (ace.Type == ACCESS_ALLOWED_ACE_TYPE && TokenHasSid(token, ace.Sid, false))
            allowed |= ace.Mask & ~denied;
        else if (ace.Type == ACCESS_DENIED_ACE_TYPE && TokenHasSid(token, ace.Sid, true))
            denied |= ace.Mask & ~allowed;
        // The walk goes on to the end, because a later entry may still add bits.
        return true;
    });
    return allowed;
}

// Whether the entries grant every bit of remaining.
bool GrantsAll(const SeToken *token, PACL dacl, const GENERIC_MAPPING *mapping, ACCESS_MASK remaining) {
    bool refused = false;
    ForEachAce(dacl, mapping, [&](const AceView &ace) {
        // Each allowed entry closes bits of remaining, and a denial counts only against bits still
        // open. With remaining 0x3, allowing 0x1 leaves 0x2; a later denial of 0x1 has no effect,
        // while one of 0x2 refuses the request.
        if (ace.Type == ACCESS_ALLOWED_ACE_TYPE && TokenHasSid(token, ace.Sid, false))
            remaining &= ~ace.Mask;
        else if (ace.Type == ACCESS_DENIED_ACE_TYPE && (ace.Mask & remaining) && TokenHasSid(token, ace.Sid, true))
            refused = true;
        // Stops once the answer is settled, so entries after the last needed grant are not
        // consulted.
        return !refused && remaining != 0;
    });
    return !refused && remaining == 0;
}

// Fills both outputs on every path of SeAccessCheck, so neither pointer may be null. A refusal
// reports an access of 0 whatever was passed in.
BOOLEAN Result(BOOLEAN granted, ACCESS_MASK access, PACCESS_MASK grantedAccess, PNTSTATUS status, NTSTATUS code) {
    *grantedAccess = granted ? access : 0;
    *status = code;
    return granted;
}

// An impersonated client takes precedence over the process's own token. Callers have to handle a
// null result.
const SeToken *SubjectToken(PSECURITY_SUBJECT_CONTEXT subject) {
    return AsToken(subject->ClientToken != nullptr ? subject->ClientToken : subject->PrimaryToken);
}

} // namespace

extern "C" {

BOOLEAN SeAccessCheck(PSECURITY_DESCRIPTOR SecurityDescriptor, PSECURITY_SUBJECT_CONTEXT SubjectSecurityContext,
                      BOOLEAN SubjectContextLocked, ACCESS_MASK DesiredAccess, ACCESS_MASK PreviouslyGrantedAccess,
                      PPRIVILEGE_SET *Privileges, PGENERIC_MAPPING GenericMapping, KPROCESSOR_MODE AccessMode,
                      PACCESS_MASK GrantedAccess, PNTSTATUS AccessStatus) {
    // Cleared before any return, so the caller can pass the result to SeFreePrivileges, which
    // ignores null, whatever the outcome.
    if (Privileges != nullptr)
        *Privileges = nullptr;
    // Stands in for a missing mapping. Its GenericAll is 0, so a request for the maximum then adds
    // no bits on the paths that grant it from the mapping.
    static const GENERIC_MAPPING none = {};
    const GENERIC_MAPPING *mapping = GenericMapping != nullptr ? GenericMapping : &none;
    ACCESS_MASK desired = DesiredAccess;
    RtlMapGenericMask(&desired, mapping);
    bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    // MAXIMUM_ALLOWED is a request, not a right, so it is kept as a flag and taken out of the mask
    // before the mask is compared or granted.
    desired &= ~MAXIMUM_ALLOWED;
    ACCESS_MASK granted = PreviouslyGrantedAccess;

    // Kernel-mode callers are granted the request before the subject or descriptor is looked at,
    // so both may be null here.
    if (AccessMode == KernelMode)
        return Result(TRUE, granted | desired | (maximum ? mapping->GenericAll : 0), GrantedAccess, AccessStatus,
                      STATUS_SUCCESS);
    // With nothing left to ask for, the outcome rests on the access granted earlier: some is
    // success, none is denial.
    if (desired == 0 && !maximum)
        return Result(granted != 0, granted, GrantedAccess, AccessStatus,
                      granted != 0 ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);

    if (SubjectSecurityContext == nullptr)
        return Result(FALSE, 0, GrantedAccess, AccessStatus, STATUS_INVALID_PARAMETER);
    // Below SecurityImpersonation a server may identify its client but not act as it, so the
    // client's token cannot be used to open anything.
    if (SubjectSecurityContext->ClientToken != nullptr &&
        SubjectSecurityContext->ImpersonationLevel < SecurityImpersonation)
        return Result(FALSE, 0, GrantedAccess, AccessStatus, STATUS_BAD_IMPERSONATION_LEVEL);
    const SeToken *token = SubjectToken(SubjectSecurityContext);
    if (token == nullptr)
        return Result(FALSE, 0, GrantedAccess, AccessStatus, STATUS_NO_TOKEN);

    // This right depends on a privilege and not on the DACL. It is moved from desired to granted
    // here, so that the entries are not asked for it.
    if (desired & ACCESS_SYSTEM_SECURITY) {
        if (!TokenHasEnabledPrivilege(token, SeExports->SeSecurityPrivilege))
            return Result(FALSE, 0, GrantedAccess, AccessStatus, STATUS_PRIVILEGE_NOT_HELD);
        granted |= ACCESS_SYSTEM_SECURITY;
        desired &= ~ACCESS_SYSTEM_SECURITY;
    }

    DescriptorParts parts;
    if (SecurityDescriptor != nullptr && !ReadDescriptorParts(SecurityDescriptor, &parts))
        return Result(FALSE, 0, GrantedAccess, AccessStatus, STATUS_INVALID_SECURITY_DESCR);
    // The null test comes first because parts is filled in only when there is a descriptor.
    if (SecurityDescriptor == nullptr || parts.Dacl == nullptr)
        return Result(TRUE, granted | desired | (maximum ? mapping->GenericAll : 0), GrantedAccess, AccessStatus,
                      STATUS_SUCCESS);

    ACCESS_MASK owner = parts.Owner != nullptr && TokenHasSid(token, parts.Owner, false) ? OwnerRights : 0;
    if (maximum) {
        ACCESS_MASK allowed = MaximumAllowed(token, parts.Dacl, mapping, owner);
        // Specific bits asked for together with MAXIMUM_ALLOWED must still be covered, and an
        // empty result is a refusal. Asking for 0x2 as well when the DACL allows just 0x1 is
        // denied, although 0x1 alone was available.
        bool ok = (desired & ~granted & ~allowed) == 0 && (allowed | granted) != 0;
        return Result(ok, granted | allowed | desired, GrantedAccess, AccessStatus,
                      ok ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);
    }
    // Only bits not already covered go to the DACL. An owner asking for READ_CONTROL and 0x1 needs
    // the entries to grant just 0x1.
    ACCESS_MASK remaining = desired & ~granted & ~owner;
    bool ok = remaining == 0 || GrantsAll(token, parts.Dacl, mapping, remaining);
    return Result(ok, granted | desired, GrantedAccess, AccessStatus, ok ? STATUS_SUCCESS : STATUS_ACCESS_DENIED);
}

VOID SeFreePrivileges(PPRIVILEGE_SET Privileges) {
    if (Privileges != nullptr)
        ExFreePool(Privileges);
}

BOOLEAN SePrivilegeCheck(PPRIVILEGE_SET RequiredPrivileges, PSECURITY_SUBJECT_CONTEXT SubjectSecurityContext,
                         KPROCESSOR_MODE AccessMode) {
    if (RequiredPrivileges == nullptr || SubjectSecurityContext == nullptr)
        return FALSE;
    // Returns before any entry is marked, so Attributes stay as they were for kernel-mode callers.
    if (AccessMode == KernelMode)
        return TRUE;
    const SeToken *token = SubjectToken(SubjectSecurityContext);
    ULONG held = 0;
    // Reached by address: the declared array has one element.
    auto *entries = reinterpret_cast<PLUID_AND_ATTRIBUTES>(reinterpret_cast<PUCHAR>(RequiredPrivileges) +
                                                           FIELD_OFFSET(PRIVILEGE_SET, Privilege));
    for (ULONG i = 0; i < RequiredPrivileges->PrivilegeCount; i++) {
        if (token != nullptr && TokenHasEnabledPrivilege(token, entries[i].Luid)) {
            // Marks the caller's own set, and does so for each privilege held even if the check as
            // a whole fails.
            entries[i].Attributes |= SE_PRIVILEGE_USED_FOR_ACCESS;
            held++;
        }
    }
    // Either all privileges are needed or one is enough. An empty set therefore passes with
    // PRIVILEGE_SET_ALL_NECESSARY and fails without it.
    if (RequiredPrivileges->Control & PRIVILEGE_SET_ALL_NECESSARY)
        return held == RequiredPrivileges->PrivilegeCount;
    return held != 0;
}

BOOLEAN SeSinglePrivilegeCheck(LUID PrivilegeValue, KPROCESSOR_MODE PreviousMode) {
    if (PreviousMode == KernelMode)
        return TRUE;
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    const SeToken *token = SubjectToken(&subject);
    // The result is worked out before the release, because the token belongs to the captured
    // context and must not be used after it.
    bool held = token != nullptr && TokenHasEnabledPrivilege(token, PrivilegeValue);
    SeReleaseSubjectContext(&subject);
    return held;
}

NTSTATUS SeCreateAccessState(PACCESS_STATE AccessState, PVOID AuxData, ACCESS_MASK DesiredAccess,
                             PGENERIC_MAPPING GenericMapping) {
    if (AccessState == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Fields not set below start as zero, including the access granted so far.
    std::memset(AccessState, 0, sizeof(ACCESS_STATE));
    ACCESS_MASK desired = DesiredAccess;
    if (GenericMapping != nullptr)
        RtlMapGenericMask(&desired, GenericMapping);
    ZwAllocateLocallyUniqueId(&AccessState->OperationID);
    // Both masks start out equal, with generic bits already translated if a mapping was given.
    AccessState->OriginalDesiredAccess = desired;
    AccessState->RemainingDesiredAccess = desired;
    AccessState->AuxData = AuxData;
    // Each successful call must be matched by SeDeleteAccessState, which releases this context.
    SeCaptureSubjectContext(&AccessState->SubjectSecurityContext);
    return STATUS_SUCCESS;
}

VOID SeDeleteAccessState(PACCESS_STATE AccessState) {
    if (AccessState == nullptr)
        return;
    // Releases the captured context; the structure itself remains the caller's.
    SeReleaseSubjectContext(&AccessState->SubjectSecurityContext);
    AccessState->RemainingDesiredAccess = 0;
}

} // extern "C"
