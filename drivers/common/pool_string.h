// Pool strings: a counted UTF-16 or 8-bit string whose characters follow its header in the
// same non-paged block, always NUL-terminated. Every string the library hands out is one;
// the caller releases it with PxFreeString.
#pragma once

#include "pool.h"

#define PX_TAG_UNICODE_STRING PxTag("Xsu ")
#define PX_TAG_ANSI_STRING PxTag("Xsa ")

// Largest UTF-16 capacity in bytes: MaximumLength (capacity + 2) stays even and 16-bit.
#define PX_MAX_UNICODE_CAPACITY 0xFFFCu
// Largest 8-bit capacity: MaximumLength (capacity + 1) must fit 16 bits.
#define PX_MAX_ANSI_CAPACITY 0xFFFEu

typedef UNICODE_STRING PxPoolString;

NTSTATUS PxAllocUnicodeString(PUNICODE_STRING *out, const WCHAR *characters, ULONG length, ULONG capacity);
NTSTATUS PxNewAnsiString(PANSI_STRING *out, const CHAR *characters, USHORT length, USHORT capacity);
NTSTATUS PxAllocAnsiString(PANSI_STRING *out, const CHAR *characters, ULONG length, ULONG capacity);
NTSTATUS PxDupUnicodeString(PUNICODE_STRING *out, PCUNICODE_STRING source);
NTSTATUS PxUpcaseUnicodeString(PUNICODE_STRING *out, PCUNICODE_STRING source);
NTSTATUS PxUnicodeToAnsi(PANSI_STRING *out, PCUNICODE_STRING source);

// Both return 0 always; a null address or a null string is left alone.
NTSTATUS PxFreeString(PUNICODE_STRING *string);
NTSTATUS PxFreeString(PANSI_STRING *string);

// True when pattern occurs in text, ignoring case; *position gets the character index.
// The third argument is not used.
BOOLEAN PxCompareStringNoCase(PCUNICODE_STRING text, PCUNICODE_STRING pattern, ULONG unused, PULONG position);
