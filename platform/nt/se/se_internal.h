// Helpers shared by the security files: pool tags, reading the parts of a descriptor in
// either form, writing a self-relative one, and SID matching. Private to se/.
#pragma once

#include <cstring>

#include "nt/ex.h"
#include "nt/kernel.h"
#include "nt/se.h"

namespace tvnt::internal {

constexpr ULONG SeDescriptorTag = MakePoolTag("SeSd");  // descriptors objects keep
constexpr ULONG SeInformationTag = MakePoolTag("SeTi"); // SeQueryInformationToken blocks
constexpr ULONG SeAccessStateTag = MakePoolTag("SeAs");

// Sub-authorities follow the 8-byte SID header; reached by address so that the [1]
// array of the declaration is never indexed past its end.
inline PULONG SidSubAuthorities(PSID sid) {
    return reinterpret_cast<PULONG>(static_cast<PUCHAR>(sid) + 8);
}
inline ULONG SidLength(PSID sid) {
    return 8 + 4 * static_cast<PISID>(sid)->SubAuthorityCount;
}

// A SID that fits any sub-authority count, for building on the stack or statically.
struct SidBuffer {
    alignas(4) UCHAR Bytes[SECURITY_MAX_SID_SIZE] = {};
    PSID Get() const { return const_cast<UCHAR *>(Bytes); }
};
void BuildSid(SidBuffer *out, UCHAR authority, std::initializer_list<ULONG> subAuthorities);

// The parts of a descriptor, whichever form it has. Pointers point into it.
struct DescriptorParts {
    SECURITY_DESCRIPTOR_CONTROL Control = 0;
    PSID Owner = nullptr;
    PSID Group = nullptr;
    PACL Sacl = nullptr; // only meaningful with SE_SACL_PRESENT
    PACL Dacl = nullptr; // only meaningful with SE_DACL_PRESENT
};
// False for a descriptor of the wrong revision.
bool ReadDescriptorParts(PSECURITY_DESCRIPTOR descriptor, DescriptorParts *parts);
ULONG SelfRelativeLength(const DescriptorParts &parts);
// Writes parts as a self-relative descriptor of SelfRelativeLength bytes.
void WriteSelfRelative(const DescriptorParts &parts, PVOID buffer);
// A pool copy of parts in self-relative form.
NTSTATUS AllocateSelfRelative(const DescriptorParts &parts, POOL_TYPE pool, ULONG tag, PSECURITY_DESCRIPTOR *out,
                              PULONG length);

inline bool EqualSid(PSID a, PSID b) {
    return a != nullptr && b != nullptr && SidLength(a) == SidLength(b) && std::memcmp(a, b, SidLength(a)) == 0;
}

} // namespace tvnt::internal
