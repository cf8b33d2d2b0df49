// SIDs: building, checking, comparing, copying and their "S-1-..." text.
#include "se/se_internal.h"

#include <cstdio>
#include <string>

#include "nt/rtl.h"

using namespace tvnt::internal;

namespace tvnt::internal {

// Writes the authority into the last of six big-endian bytes, which covers values up to 255.
// Authority 5 with the list {18} gives S-1-5-18, 12 bytes long. The list may hold at most 15
// values, as the buffer has room for 8 + 4 * 15 = 68 bytes.
void BuildSid(SidBuffer *out, UCHAR authority, std::initializer_list<ULONG> subAuthorities) {
    auto *sid = static_cast<PISID>(out->Get());
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = (UCHAR)subAuthorities.size();
    std::memset(sid->IdentifierAuthority.Value, 0, 6);
    sid->IdentifierAuthority.Value[5] = authority;
    ULONG i = 0;
    for (ULONG value : subAuthorities)
        SidSubAuthorities(sid)[i++] = value;
}

} // namespace tvnt::internal

extern "C" {

ULONG RtlLengthRequiredSid(ULONG SubAuthorityCount) {
    return 8 + 4 * SubAuthorityCount;
}

// Fills the 8-byte header only. The caller provides RtlLengthRequiredSid bytes and then sets each
// sub-authority through RtlSubAuthoritySid; until then their contents are undefined.
NTSTATUS RtlInitializeSid(PSID Sid, PSID_IDENTIFIER_AUTHORITY IdentifierAuthority, UCHAR SubAuthorityCount) {
    if (Sid == nullptr || IdentifierAuthority == nullptr || SubAuthorityCount > SID_MAX_SUB_AUTHORITIES)
        return STATUS_INVALID_PARAMETER;
    auto *sid = static_cast<PISID>(Sid);
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = SubAuthorityCount;
    sid->IdentifierAuthority = *IdentifierAuthority;
    return STATUS_SUCCESS;
}

// Returns an address inside the SID, for reading and writing alike. The index starts at 0 and is
// not compared with the count, so the caller keeps it below that.
PULONG RtlSubAuthoritySid(PSID Sid, ULONG SubAuthority) {
    return SidSubAuthorities(Sid) + SubAuthority;
}
PUCHAR RtlSubAuthorityCountSid(PSID Sid) {
    return &static_cast<PISID>(Sid)->SubAuthorityCount;
}
PSID_IDENTIFIER_AUTHORITY RtlIdentifierAuthoritySid(PSID Sid) {
    return &static_cast<PISID>(Sid)->IdentifierAuthority;
}

ULONG RtlLengthSid(PSID Sid) {
    return SidLength(Sid);
}

// Looks at the header only, so 8 readable bytes are enough. ValidSidAt relies on this when it
// calls here before the full length is known to fit.
BOOLEAN RtlValidSid(PSID Sid) {
    auto *sid = static_cast<PISID>(Sid);
    return sid != nullptr && sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

BOOLEAN RtlEqualSid(PSID Sid1, PSID Sid2) {
    return EqualSid(Sid1, Sid2);
}

// The length comes from the source, and a short destination is refused before anything is written.
// The source must be a valid SID, as its count is trusted.
NTSTATUS RtlCopySid(ULONG DestinationSidLength, PSID DestinationSid, PSID SourceSid) {
    ULONG length = SidLength(SourceSid);
    if (DestinationSidLength < length)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(DestinationSid, SourceSid, length);
    return STATUS_SUCCESS;
}

NTSTATUS RtlConvertSidToUnicodeString(PUNICODE_STRING UnicodeString, PSID Sid, BOOLEAN AllocateDestinationString) {
    if (UnicodeString == nullptr || !RtlValidSid(Sid))
        return STATUS_INVALID_SID;
    auto *sid = static_cast<PISID>(Sid);
    const UCHAR *a = sid->IdentifierAuthority.Value;
    // Authorities that fit 32 bits print in decimal, larger ones in hex, as Windows does.
    std::string text = "S-1-";
    char number[32];
    // The authority is big-endian: bytes 0 0 0 0 0 5 print as "5", while 1 0 0 0 0 0 does not fit
    // 32 bits and prints as "0x010000000000".
    if (a[0] == 0 && a[1] == 0) {
        ULONG value = (ULONG)a[2] << 24 | (ULONG)a[3] << 16 | (ULONG)a[4] << 8 | a[5];
        std::snprintf(number, sizeof number, "%u", value);
    } else {
        std::snprintf(number, sizeof number, "0x%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    text += number;
    for (ULONG i = 0; i < sid->SubAuthorityCount; i++) {
        std::snprintf(number, sizeof number, "-%u", SidSubAuthorities(sid)[i]);
        text += number;
    }
    // Length in bytes without the terminator: "S-1-5-18" is 8 characters, so 16 bytes with 2-byte
    // characters. The longest text, with 15 sub-authorities, is 183 characters and stays well
    // within a USHORT.
    auto bytes = (USHORT)(text.size() * sizeof(WCHAR));
    if (AllocateDestinationString) {
        // The caller frees this buffer. It has room for one more character, so an allocated string
        // is always terminated.
        auto *buffer =
            static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), tvnt::MakePoolTag("Strg")));
        if (buffer == nullptr)
            return STATUS_NO_MEMORY;
        UnicodeString->Buffer = buffer;
        UnicodeString->MaximumLength = (USHORT)(bytes + sizeof(WCHAR));
    } else if (UnicodeString->MaximumLength < bytes) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (SIZE_T i = 0; i < text.size(); i++)
        UnicodeString->Buffer[i] = (WCHAR)text[i];
    // A caller's buffer of exactly the text length is accepted but gets no terminator. Length
    // never counts it.
    if (UnicodeString->MaximumLength > bytes)
        UnicodeString->Buffer[text.size()] = 0;
    UnicodeString->Length = bytes;
    return STATUS_SUCCESS;
}

} // extern "C"
