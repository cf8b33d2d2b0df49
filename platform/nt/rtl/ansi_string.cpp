// ANSI strings and their conversion to and from Unicode. The ANSI code page is ISO 8859-1.
#include "rtl/strings.h"

using namespace tvnt::internal;

extern "C" {

// Sets up counted 8-bit strings and converts them to and from UTF-16. The init routines only point
// at the caller's text, while the converters write into the caller's buffer or allocate one from
// paged pool under RtlStringTag. RtlFreeAnsiString releases with that same tag, so it is meant for
// allocated results and not for strings that were merely initialised. Lengths are in bytes and
// leave out the terminator.
VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString) {
    SIZE_T length = SourceString != nullptr ? std::strlen(SourceString) : 0;
    // Capped one below the USHORT maximum so that length + 1 still fits in MaximumLength.
    if (length > 0xFFFE)
        length = 0xFFFE;
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    DestinationString->Length = (USHORT)length;
    // "abc" gives Length 3 and MaximumLength 4; a null source gives 0 for both.
    DestinationString->MaximumLength = SourceString != nullptr ? (USHORT)(length + 1) : 0;
}

VOID RtlInitString(PSTRING DestinationString, PCSZ SourceString) {
    RtlInitAnsiString(DestinationString, SourceString);
}

// The result is terminated when it was allocated or when room is left for it.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    if (!ValidUnicodeString(SourceString))
        return STATUS_INVALID_PARAMETER;
    SIZE_T chars = SourceString->Length / sizeof(WCHAR);
    if (AllocateDestinationString) {
        if (chars + 1 > 0xFFFF)
            return STATUS_INVALID_PARAMETER_2;
        auto *buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, chars + 1, RtlStringTag));
        if (buffer == nullptr)
            return STATUS_NO_MEMORY;
        DestinationString->Buffer = buffer;
        DestinationString->MaximumLength = (USHORT)(chars + 1);
    }
    NTSTATUS status = STATUS_SUCCESS;
    // A caller's buffer that is too small gets as much as fits. "abcdef" into 4 bytes stores
    // "abcd" with Length 4, no terminator and STATUS_BUFFER_OVERFLOW.
    if (chars > DestinationString->MaximumLength) {
        chars = DestinationString->MaximumLength;
        status = STATUS_BUFFER_OVERFLOW;
    }
    for (SIZE_T i = 0; i < chars; i++) {
        WCHAR c = SourceString->Buffer[i];
        // Code points up to 0xFF keep their value, so U+00E9 becomes 0xE9, while U+20AC has no
        // place in the code page and becomes '?'.
        DestinationString->Buffer[i] = c <= 0xFF ? (CHAR)c : '?';
    }
    DestinationString->Length = (USHORT)chars;
    if (chars < DestinationString->MaximumLength)
        DestinationString->Buffer[chars] = 0;
    return status;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    SIZE_T chars = SourceString->Length;
    SIZE_T bytes = chars * sizeof(WCHAR);
    // Each character doubles in size, so a long ANSI string may not fit a UNICODE_STRING even
    // though its own length is valid.
    if (bytes > MaxUnicodeBytes)
        return STATUS_INVALID_PARAMETER_2;
    if (AllocateDestinationString) {
        // Room for a terminator is added only while the total stays within MaxUnicodeBytes. At the
        // limit the result is left unterminated.
        SIZE_T maximum = bytes + sizeof(WCHAR) > MaxUnicodeBytes ? MaxUnicodeBytes : bytes + sizeof(WCHAR);
        auto *buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, maximum, RtlStringTag));
        if (buffer == nullptr)
            return STATUS_NO_MEMORY;
        DestinationString->Buffer = buffer;
        DestinationString->MaximumLength = (USHORT)maximum;
    } else if (bytes > DestinationString->MaximumLength) {
        // Unlike the opposite conversion, nothing is truncated: the destination is left untouched.
        return STATUS_BUFFER_OVERFLOW;
    }
    // The step through UCHAR prevents sign extension. CHAR is signed, so 0xE9 would otherwise
    // widen to 0xFFE9.
    for (SIZE_T i = 0; i < chars; i++)
        DestinationString->Buffer[i] = (WCHAR)(UCHAR)SourceString->Buffer[i];
    DestinationString->Length = (USHORT)bytes;
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[chars] = 0;
    return STATUS_SUCCESS;
}

// Clearing the whole string after the free makes a second call on it do nothing.
VOID RtlFreeAnsiString(PANSI_STRING AnsiString) {
    if (AnsiString->Buffer != nullptr)
        ExFreePoolWithTag(AnsiString->Buffer, RtlStringTag);
    *AnsiString = ANSI_STRING{0, 0, nullptr};
}

} // extern "C"
