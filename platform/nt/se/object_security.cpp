// The security descriptors objects keep. Each object header holds a self-relative
// descriptor of its own (or none: then nothing is checked when it is opened); one lock
// guards every header's slot, and readers get a copy, so a descriptor replaced while
// someone checks against it stays valid for them.
#include "se/se_hooks.h"
#include "se/se_internal.h"

#include <mutex>

using namespace tvnt::internal;

namespace {

// One mutex serves all objects. Being a function-local static, it is built on first use, and that
// is thread-safe.
std::mutex &SecuritySlotLock() {
    static std::mutex lock;
    return lock;
}

// The control bits that describe the DACL and must move with it when Merge replaces it;
// SaclControl does the same for the SACL.
constexpr SECURITY_DESCRIPTOR_CONTROL DaclControl =
    SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
constexpr SECURITY_DESCRIPTOR_CONTROL SaclControl =
    SE_SACL_PRESENT | SE_SACL_DEFAULTED | SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED;

// The parts of from named by information, with the rest taken from base.
DescriptorParts Merge(const DescriptorParts &base, const DescriptorParts &from, SECURITY_INFORMATION information) {
    // Only pointers are copied, so the result points into the descriptors behind base and from.
    // Both must stay in place until it has been written out.
    DescriptorParts merged = base;
    // Merged parts are separate pointers, so the layout flag of the source no longer applies.
    merged.Control &= ~SE_SELF_RELATIVE;
    if (information & OWNER_SECURITY_INFORMATION)
        merged.Owner = from.Owner;
    if (information & GROUP_SECURITY_INFORMATION)
        merged.Group = from.Group;
    if (information & DACL_SECURITY_INFORMATION) {
        merged.Dacl = from.Dacl;
        // The DACL's bits are replaced, not added to. With 0x1014 in base (protected DACL, SACL
        // present) and 0x0004 in from, the result is 0x0014: the protection goes and the SACL bit
        // stays.
        merged.Control = (SECURITY_DESCRIPTOR_CONTROL)((merged.Control & ~DaclControl) | (from.Control & DaclControl));
    }
    // The SACL holds the label here; both names reach it.
    if (information & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) {
        merged.Sacl = from.Sacl;
        merged.Control = (SECURITY_DESCRIPTOR_CONTROL)((merged.Control & ~SaclControl) | (from.Control & SaclControl));
    }
    return merged;
}

// The rights add up over the named parts: owner and DACL together need WRITE_OWNER and WRITE_DAC.
// The label needs only WRITE_OWNER, though it is stored in the SACL.
ACCESS_MASK AccessToSet(SECURITY_INFORMATION information) {
    ACCESS_MASK access = 0;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION))
        access |= WRITE_OWNER;
    if (information & DACL_SECURITY_INFORMATION)
        access |= WRITE_DAC;
    if (information & SACL_SECURITY_INFORMATION)
        access |= ACCESS_SYSTEM_SECURITY;
    return access;
}

// In order: read, write, execute, all. The same values stand behind FR, FW, FX and FA in sddl.cpp,
// so the two must be changed together.
GENERIC_MAPPING FileMapping = {0x00120089, 0x00120116, 0x001200A0, 0x001F01FF};

} // namespace

// Takes no lock, so the caller must be the last user of the header. Clearing the slot lets a
// second call do nothing.
void tvnt::internal::SeDeleteObjectSecurity(ObjectHeader *header) {
    if (header->SecurityDescriptor != nullptr)
        ExFreePoolWithTag(header->SecurityDescriptor, SeDescriptorTag);
    header->SecurityDescriptor = nullptr;
}

extern "C" {

NTSTATUS ObGetObjectSecurity(PVOID Object, PSECURITY_DESCRIPTOR *SecurityDescriptor, PBOOLEAN MemoryAllocated) {
    if (Object == nullptr || SecurityDescriptor == nullptr || MemoryAllocated == nullptr)
        return STATUS_INVALID_PARAMETER;
    *SecurityDescriptor = nullptr;
    *MemoryAllocated = FALSE;
    std::lock_guard lock(SecuritySlotLock());
    PSECURITY_DESCRIPTOR kept = ObHeader(Object)->SecurityDescriptor;
    // An object without a descriptor is a success with a null result, so callers must test the
    // pointer as well as the status.
    if (kept == nullptr)
        return STATUS_SUCCESS;
    DescriptorParts parts;
    ReadDescriptorParts(kept, &parts);
    // The copy is made with the lock held, because parts points into the kept descriptor, which
    // ObSetSecurityObjectByPointer may free once the lock is released.
    NTSTATUS status = AllocateSelfRelative(parts, PagedPool, SeDescriptorTag, SecurityDescriptor, nullptr);
    if (NT_SUCCESS(status))
        *MemoryAllocated = TRUE;
    return status;
}

// The counterpart of ObGetObjectSecurity, taking both of its results. The tag must match the one
// used there.
VOID ObReleaseObjectSecurity(PSECURITY_DESCRIPTOR SecurityDescriptor, BOOLEAN MemoryAllocated) {
    if (SecurityDescriptor != nullptr && MemoryAllocated)
        ExFreePoolWithTag(SecurityDescriptor, SeDescriptorTag);
}

NTSTATUS ObSetSecurityObjectByPointer(PVOID Object, SECURITY_INFORMATION SecurityInformation,
                                      PSECURITY_DESCRIPTOR SecurityDescriptor) {
    if (Object == nullptr || SecurityDescriptor == nullptr)
        return STATUS_INVALID_PARAMETER;
    DescriptorParts given;
    if (!RtlValidSecurityDescriptor(SecurityDescriptor) || !ReadDescriptorParts(SecurityDescriptor, &given))
        return STATUS_INVALID_SECURITY_DESCR;
    // An owner or group that is named must be present. A named DACL or SACL may be missing: Merge
    // then removes the object's own.
    if (((SecurityInformation & OWNER_SECURITY_INFORMATION) && given.Owner == nullptr) ||
        ((SecurityInformation & GROUP_SECURITY_INFORMATION) && given.Group == nullptr))
        return STATUS_INVALID_SECURITY_DESCR;
    ObjectHeader *header = ObHeader(Object);
    // Held from reading the current descriptor to storing the new one. Otherwise two callers
    // setting different parts could each start from the same old descriptor, and one change would
    // be lost.
    std::lock_guard lock(SecuritySlotLock());
    DescriptorParts current;
    if (header->SecurityDescriptor != nullptr)
        ReadDescriptorParts(header->SecurityDescriptor, &current);
    PSECURITY_DESCRIPTOR replacement = nullptr;
    // Built before the old descriptor is freed, since the merged parts may still point into it. A
    // failed allocation thus leaves the object unchanged.
    NTSTATUS status = AllocateSelfRelative(Merge(current, given, SecurityInformation), PagedPool, SeDescriptorTag,
                                           &replacement, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    if (header->SecurityDescriptor != nullptr)
        ExFreePoolWithTag(header->SecurityDescriptor, SeDescriptorTag);
    header->SecurityDescriptor = replacement;
    return STATUS_SUCCESS;
}

NTSTATUS SeQuerySecurityDescriptorInfo(PSECURITY_INFORMATION SecurityInformation,
                                       PSECURITY_DESCRIPTOR SecurityDescriptor, PULONG Length,
                                       PSECURITY_DESCRIPTOR *ObjectsSecurityDescriptor) {
    if (SecurityInformation == nullptr || Length == nullptr || ObjectsSecurityDescriptor == nullptr)
        return STATUS_INVALID_PARAMETER;
    // A null object descriptor leaves kept empty, and the caller gets a valid descriptor with no
    // parts.
    DescriptorParts kept;
    if (*ObjectsSecurityDescriptor != nullptr && !ReadDescriptorParts(*ObjectsSecurityDescriptor, &kept))
        return STATUS_INVALID_SECURITY_DESCR;
    // The base is empty, so parts that were not asked for are left out.
    DescriptorParts wanted = Merge(DescriptorParts{}, kept, *SecurityInformation);
    ULONG needed = SelfRelativeLength(wanted);
    // A null buffer or a short length serves as a size query: *Length receives the size to
    // allocate for the next call.
    if (*Length < needed || SecurityDescriptor == nullptr) {
        *Length = needed;
        return STATUS_BUFFER_TOO_SMALL;
    }
    WriteSelfRelative(wanted, SecurityDescriptor);
    *Length = needed;
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetSecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR SecurityDescriptor) {
    PVOID object = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(Handle, AccessToSet(SecurityInformation), nullptr, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    status = ObSetSecurityObjectByPointer(object, SecurityInformation, SecurityDescriptor);
    ObfDereferenceObject(object);
    return status;
}

NTSTATUS ZwQuerySecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                               PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Length, PULONG LengthNeeded) {
    if (LengthNeeded == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(Handle, READ_CONTROL, nullptr, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    PSECURITY_DESCRIPTOR kept = nullptr;
    BOOLEAN allocated = FALSE;
    // This works on a private copy, so the lock is not held while the caller's buffer is written.
    status = ObGetObjectSecurity(object, &kept, &allocated);
    if (NT_SUCCESS(status)) {
        // A local length takes the in-and-out value, so LengthNeeded gets the size both on success
        // and when the buffer is too small.
        ULONG length = Length;
        status = SeQuerySecurityDescriptorInfo(&SecurityInformation, SecurityDescriptor, &length, &kept);
        *LengthNeeded = length;
        ObReleaseObjectSecurity(kept, allocated);
    }
    ObfDereferenceObject(object);
    return status;
}

// Returns the shared table itself, not a copy; callers must not free it.
PGENERIC_MAPPING IoGetFileObjectGenericMapping() {
    return &FileMapping;
}

} // extern "C"
