// Case mapping: simple one-to-one Unicode mappings of the Basic Multilingual Plane, from
// the C library's C.UTF-8 tables; characters without a single-character mapping (such as
// U+00DF) stay as they are.
#include <locale.h>
#include <wctype.h>

#include "rtl/strings.h"

using namespace tvnt::internal;

namespace {

// Changes the case of single UTF-16 units and of counted strings. The exported routines all reach
// Map, the string ones through MapString, which handles allocation and size checks. The locale
// behind the non-ASCII mappings is created once on first use and kept for the life of the process.
locale_t Utf8Locale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return locale;
}

WCHAR Map(WCHAR c, bool upper) {
    // ASCII is mapped by arithmetic, 'a' (97) to 'A' (65), so it works even when the locale could
    // not be created.
    if (c < 0x80) {
        if (upper)
            return c >= 'a' && c <= 'z' ? (WCHAR)(c - 32) : c;
        return c >= 'A' && c <= 'Z' ? (WCHAR)(c + 32) : c;
    }
    if (c >= 0xD800 && c <= 0xDFFF) // surrogates are not characters
        return c;
    locale_t locale = Utf8Locale();
    // Without the locale, characters from 0x80 up are returned unchanged instead of failing.
    if (locale == (locale_t)0)
        return c;
    wint_t mapped = upper ? towupper_l(c, locale) : towlower_l(c, locale);
    // A mapping outside the BMP would not fit one WCHAR, so the original character is kept.
    return mapped <= 0xFFFF ? (WCHAR)mapped : c;
}

// Every unit maps to exactly one unit, so the source length is also the size needed. Source and
// destination may share a buffer, since each unit is read before its own place is written. No
// terminator is added.
NTSTATUS MapString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate, bool upper) {
    if (!ValidUnicodeString(source))
        return STATUS_INVALID_PARAMETER;
    if (allocate) {
        USHORT maximum = source->Length;
        PWSTR buffer = nullptr;
        // An empty source succeeds without an allocation and yields a null Buffer with
        // MaximumLength 0.
        if (maximum != 0) {
            buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, maximum, RtlStringTag));
            if (buffer == nullptr)
                return STATUS_NO_MEMORY;
        }
        destination->Buffer = buffer;
        destination->MaximumLength = maximum;
    } else if (source->Length > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    SIZE_T chars = source->Length / sizeof(WCHAR);
    for (SIZE_T i = 0; i < chars; i++)
        destination->Buffer[i] = Map(source->Buffer[i], upper);
    destination->Length = source->Length;
    return STATUS_SUCCESS;
}

} // namespace

extern "C" {

WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter) {
    return Map(SourceCharacter, true);
}
WCHAR RtlDowncaseUnicodeChar(WCHAR SourceCharacter) {
    return Map(SourceCharacter, false);
}

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString,
                                BOOLEAN AllocateDestinationString) {
    return MapString(DestinationString, SourceString, AllocateDestinationString, true);
}

NTSTATUS RtlDowncaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString,
                                  BOOLEAN AllocateDestinationString) {
    return MapString(DestinationString, SourceString, AllocateDestinationString, false);
}

} // extern "C"
