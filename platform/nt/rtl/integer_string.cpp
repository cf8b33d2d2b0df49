// Integers to and from counted Unicode strings.
#include "rtl/strings.h"

using namespace tvnt::internal;

extern "C" {

// Converts a ULONG to digits in base 2, 8, 10 or 16 and reads such digits back. Writing treats
// base 0 as decimal, while reading lets a prefix decide. Both work on counted strings, so reading
// needs no terminator and writing adds one only when there is room.
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
    if (Base == 0)
        Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16)
        return STATUS_INVALID_PARAMETER;
    // A ULONG in base 2 needs at most 32 digits.
    WCHAR digits[33];
    SIZE_T n = 0;
    // The body runs at least once, so 0 gives "0".
    do {
        ULONG d = Value % Base;
        digits[n++] = (WCHAR)(d < 10 ? u'0' + d : u'A' + d - 10);
        Value /= Base;
    } while (Value != 0);
    SIZE_T bytes = n * sizeof(WCHAR);
    // Checked before anything is written: 255 in base 16 is "FF" and needs 4 bytes, or 6 to be
    // terminated as well.
    if (bytes > String->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (SIZE_T i = 0; i < n; i++)
        String->Buffer[i] = digits[n - 1 - i];
    String->Length = (USHORT)bytes;
    if (bytes + sizeof(WCHAR) <= String->MaximumLength)
        String->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

// Leading blanks and one sign are skipped; "0x", "0o" and "0b" choose the base when Base
// is 0. Conversion stops at the first character that is not a digit, as documented.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
    if (Base != 0 && Base != 2 && Base != 8 && Base != 10 && Base != 16)
        return STATUS_INVALID_PARAMETER;
    const WCHAR *p = String->Buffer;
    const WCHAR *end = p + String->Length / sizeof(WCHAR);
    while (p < end && *p <= u' ')
        p++;
    bool negative = false;
    if (p < end && (*p == u'-' || *p == u'+'))
        negative = *p++ == u'-';
    if (Base == 0) {
        Base = 10;
        // The prefix is looked for after the sign and only in lower case: "-0x1F" gives -31. With
        // Base 16 passed explicitly, "0x1F" stops at the x and gives 0.
        if (end - p >= 2 && p[0] == u'0') {
            WCHAR prefix = p[1];
            if (prefix == u'x')
                Base = 16;
            else if (prefix == u'o')
                Base = 8;
            else if (prefix == u'b')
                Base = 2;
            if (Base != 10)
                p += 2;
        }
    }
    ULONG result = 0;
    for (; p < end; p++) {
        WCHAR c = *p;
        ULONG d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            break;
        // A digit too large for the base ends the number like any other character: "12a" in base
        // 10 gives 12.
        if (d >= Base)
            break;
        // Overflow wraps modulo 2^32 without an error, so "4294967297" gives 1. Text without
        // digits gives 0 and still succeeds.
        result = result * Base + d;
    }
    *Value = negative ? (ULONG)(-(LONG)result) : result;
    return STATUS_SUCCESS;
}

} // extern "C"
