/*
 * Builds, converts, searches and frees counted strings that live in a single pool block. The
 * creating functions end up in AllocPoolString, which counts on the allocation hook's zero fill
 * for a Length of 0 and for the terminating NUL. Each reserves room for that NUL beyond the
 * requested capacity, and stores the result in *out only once the string is complete.
 * FreePoolString is the matching release for both character widths.
 */
#include "pool_string.h"

#include <string.h>

namespace {

// Both header kinds share one layout: Length, MaximumLength, Buffer, then the characters.
static_assert(sizeof(UNICODE_STRING) == sizeof(ANSI_STRING));
static_assert(offsetof(UNICODE_STRING, Buffer) == offsetof(ANSI_STRING, Buffer));

// One block: header, then characterBytes of zeroed character space.
template <typename Header> Header *AllocPoolString(ULONG characterBytes, ULONG tag) {
    // Length is not set here; the zeroed block leaves it at 0 until a caller copies or converts
    // text into it.
    auto *string = static_cast<Header *>(PxAllocHook(sizeof(Header) + characterBytes, tag, NonPagedPoolNx));
    if (string != nullptr) {
        string->Buffer = reinterpret_cast<decltype(string->Buffer)>(string + 1);
        // The cast loses nothing because callers cap the capacity first: at most 0xFFFC + 2 =
        // 0xFFFE for UTF-16 and 0xFFFE + 1 = 0xFFFF for 8-bit text.
        string->MaximumLength = static_cast<USHORT>(characterBytes);
    }
    return string;
}

template <typename Header> NTSTATUS FreePoolString(Header **string) {
    if (string == nullptr || *string == nullptr) {
        return STATUS_SUCCESS;
    }
    Header *header = *string;
    // A caller may have hung its own block on the string; it belongs to the string.
    if (header->Buffer != nullptr && reinterpret_cast<void *>(header->Buffer) != static_cast<void *>(header + 1)) {
        // The separate buffer goes first, since its address is read from the header that is freed
        // next.
        PxFree(header->Buffer);
    }
    PxFree(*string);
    return STATUS_SUCCESS;
}

} // namespace

// Length and capacity are in bytes, without the terminator. Three characters with length 6 and
// capacity 6 give a MaximumLength of 8, whose last two bytes stay zero. An odd length would split
// a character and is refused.
NTSTATUS PxAllocUnicodeString(PUNICODE_STRING *out, const WCHAR *characters, ULONG length, ULONG capacity) {
    if (out == nullptr || (length > 0 && characters == nullptr) || capacity < length ||
        capacity > PX_MAX_UNICODE_CAPACITY || (length & 1) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING string = AllocPoolString<UNICODE_STRING>(capacity + 2, PX_TAG_UNICODE_STRING);
    if (string == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (characters != nullptr && length > 0) {
        memcpy(string->Buffer, characters, length);
        string->Length = static_cast<USHORT>(length);
    }
    *out = string;
    return STATUS_SUCCESS;
}

NTSTATUS PxAllocAnsiString(PANSI_STRING *out, const CHAR *characters, ULONG length, ULONG capacity) {
    if (out == nullptr || (length > 0 && characters == nullptr) || capacity < length ||
        capacity > PX_MAX_ANSI_CAPACITY) {
        return STATUS_INVALID_PARAMETER;
    }
    // The extra byte holds the NUL: length 3 and capacity 3 give a MaximumLength of 4.
    PANSI_STRING string = AllocPoolString<ANSI_STRING>(capacity + 1, PX_TAG_ANSI_STRING);
    if (string == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (characters != nullptr && length > 0) {
        memcpy(string->Buffer, characters, length);
        string->Length = static_cast<USHORT>(length);
    }
    *out = string;
    return STATUS_SUCCESS;
}

// A capacity of 0xFFFF passes the check here but is refused by PxAllocAnsiString, whose limit is
// 0xFFFE.
NTSTATUS PxNewAnsiString(PANSI_STRING *out, const CHAR *characters, USHORT length, USHORT capacity) {
    if (out == nullptr || capacity < length) {
        return STATUS_INVALID_PARAMETER;
    }
    return PxAllocAnsiString(out, characters, length, capacity);
}

NTSTATUS PxDupUnicodeString(PUNICODE_STRING *out, PCUNICODE_STRING source) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (source == nullptr) {
        // A null source yields a valid empty string, not an error, so the caller still has a block
        // to free.
        return PxAllocUnicodeString(out, nullptr, 0, 0);
    }
    return PxAllocUnicodeString(out, source->Buffer, source->Length, source->Length);
}

NTSTATUS PxUpcaseUnicodeString(PUNICODE_STRING *out, PCUNICODE_STRING source) {
    if (out == nullptr || source == nullptr || source->Length >= 0xFFFD) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING string = nullptr;
    // The string starts out empty with room for the source's bytes; FALSE below makes the
    // conversion write into this buffer instead of allocating its own.
    NTSTATUS status = PxAllocUnicodeString(&string, nullptr, 0, source->Length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = RtlUpcaseUnicodeString(string, source, FALSE);
    if (!NT_SUCCESS(status)) {
        PxFreeString(&string);
        return status;
    }
    // The zero-filled block keeps the terminator in place behind the upper-cased text.
    *out = string;
    return STATUS_SUCCESS;
}

NTSTATUS PxUnicodeToAnsi(PANSI_STRING *out, PCUNICODE_STRING source) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    if (source == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PANSI_STRING string = nullptr;
    // This allows one byte per UTF-16 unit: a 10-byte source gets 5 characters plus the NUL. If
    // the code page needs more bytes, the conversion fails and the block is freed.
    NTSTATUS status = PxAllocAnsiString(&string, nullptr, 0, source->Length / 2);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = RtlUnicodeStringToAnsiString(string, source, FALSE);
    if (!NT_SUCCESS(status)) {
        PxFreeString(&string);
        return status;
    }
    string->Buffer[string->Length] = '\0';
    *out = string;
    return STATUS_SUCCESS;
}

NTSTATUS PxFreeString(PUNICODE_STRING *string) {
    return FreePoolString(string);
}

NTSTATUS PxFreeString(PANSI_STRING *string) {
    return FreePoolString(string);
}

// Tries each start from left to right and reports the first hit: searching "abCd" for "CD" fails
// at 0 and 1 and stores 2. An empty pattern matches nothing, and *position is left untouched when
// there is no match.
BOOLEAN PxCompareStringNoCase(PCUNICODE_STRING text, PCUNICODE_STRING pattern, ULONG unused, PULONG position) {
    if (text == nullptr || pattern == nullptr || text->Length == 0 || pattern->Length == 0 ||
        pattern->Length > text->Length || text->Buffer == nullptr || pattern->Buffer == nullptr) {
        return FALSE;
    }
    ULONG textChars = text->Length / 2;
    ULONG patternChars = pattern->Length / 2;
    for (ULONG start = 0; start + patternChars <= textChars; ++start) {
        ULONG i = 0;
        while (i < patternChars &&
               RtlUpcaseUnicodeChar(text->Buffer[start + i]) == RtlUpcaseUnicodeChar(pattern->Buffer[i])) {
            ++i;
        }
        if (i == patternChars) {
            if (position != nullptr) {
                *position = start;
            }
            return TRUE;
        }
    }
    return FALSE;
}
