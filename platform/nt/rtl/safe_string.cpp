// The safe-string routines: counts are checked before any write, results are always
// terminated (plain strings) or counted (UNICODE_STRING), and truncation is reported as
// STATUS_BUFFER_OVERFLOW with as much as fits written.
#include "rtl/format.h"
#include "rtl/strings.h"

using namespace tvnt::internal;

namespace {

// Bounds copying, appending, measuring and formatting of strings by the size of the destination.
// The Cch routines take counts in characters and the Cb ones in bytes, which the wide forms halve
// before both reach the same helpers. Plain strings go through Copy or Cat into CopyAt, formatted
// ones through PrintWide or PrintNarrow, and counted strings mostly through PutCounted. CopyAt and
// PutCounted do not check their offset, so the checks in their callers must run first. Length
// never reads s[max], and a result equal to max means that no terminator was found.
template <class C> SIZE_T Length(const C *s, SIZE_T max) {
    SIZE_T n = 0;
    while (n < max && s[n] != 0)
        n++;
    return n;
}

// Copies up to count characters of source (stopping at its terminator) after the first
// offset characters of a buffer of cch, and terminates.
template <class C> NTSTATUS CopyAt(C *dest, SIZE_T cch, SIZE_T offset, const C *source, SIZE_T count) {
    // The caller must pass an offset below cch, so that the terminator has a slot even when
    // nothing is copied.
    SIZE_T n = 0;
    NTSTATUS status = STATUS_SUCCESS;
    while (n < count && source[n] != 0) {
        // The extra one keeps a slot for the terminator. Copying "abc" with cch 3 and offset 0
        // stores two characters, stops at n = 2 because 2 + 1 >= 3, and leaves "ab" with
        // STATUS_BUFFER_OVERFLOW.
        if (offset + n + 1 >= cch) {
            status = STATUS_BUFFER_OVERFLOW;
            break;
        }
        dest[offset + n] = source[n];
        n++;
    }
    // Reached on both outcomes, so a truncated result is terminated too. Here offset + n is at
    // most cch - 1.
    dest[offset + n] = 0;
    return status;
}

template <class C> NTSTATUS Copy(C *dest, SIZE_T cch, const C *source, SIZE_T count) {
    // With no room even for a terminator nothing can be written, so the destination is left
    // untouched.
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    // Reaching count before the source's terminator is success, not truncation: the caller asked
    // for no more than that.
    return CopyAt(dest, cch, 0, source, count);
}

template <class C> NTSTATUS Cat(C *dest, SIZE_T cch, const C *source) {
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    // The scan stays within cch, so a destination without a terminator is detected instead of
    // being read past its end.
    SIZE_T used = Length(dest, cch);
    if (used == cch) // not terminated within its buffer
        return STATUS_INVALID_PARAMETER;
    // Now used is below cch, as CopyAt needs. When the buffer is already full (used is cch - 1),
    // an empty source succeeds, and a longer one gives STATUS_BUFFER_OVERFLOW with the old text
    // kept.
    return CopyAt(dest, cch, used, source, NTSTRSAFE_MAX_CCH);
}

template <class C> NTSTATUS LengthOf(const C *s, SIZE_T cchMax, SIZE_T *length) {
    // The length pointer is optional. When it is given, it is set on failure as well, to 0, so the
    // caller does not read a stale value.
    if (s == nullptr || cchMax == 0 || cchMax > NTSTRSAFE_MAX_CCH) {
        if (length != nullptr)
            *length = 0;
        return STATUS_INVALID_PARAMETER;
    }
    SIZE_T n = Length(s, cchMax);
    // Reaching cchMax means that no terminator lies within the limit. "abc" needs cchMax of at
    // least 4: with 3 the scan returns 3, and the result is length 0 and STATUS_INVALID_PARAMETER.
    if (length != nullptr)
        *length = n < cchMax ? n : 0;
    return n < cchMax ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS PrintWide(PWSTR dest, SIZE_T cch, PCWSTR format, va_list args) {
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    // The formatter is offered one character less than the buffer holds, which leaves the last
    // slot for the terminator written below. That write depends on r.Length staying within the
    // capacity passed.
    FormatResult r = RtlFormatWide(dest, cch - 1, format, args);
    dest[r.Length] = 0;
    return r.Status;
}

NTSTATUS PrintNarrow(PSTR dest, SIZE_T cch, PCSTR format, va_list args) {
    if (cch == 0 || cch > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    // The same reservation as in PrintWide, counted in single bytes.
    FormatResult r = RtlFormatNarrow(dest, cch - 1, format, args);
    dest[r.Length] = 0;
    return r.Status;
}

bool ValidDestination(PCUNICODE_STRING s) {
    // MaximumLength is a USHORT, so the second test turns away just 0xFFFF, the one value above
    // the largest even size.
    return ValidUnicodeString(s) && s->MaximumLength <= MaxUnicodeBytes;
}

// Writes count characters after the string's current text (or over it), as far as they fit.
NTSTATUS PutCounted(PUNICODE_STRING dest, SIZE_T at, const WCHAR *source, SIZE_T count) {
    // The offset must not exceed the capacity in characters, or this unsigned subtraction wraps.
    // Callers pass 0 or the current Length of a validated string, which is at most MaximumLength.
    SIZE_T room = dest->MaximumLength / sizeof(WCHAR) - at;
    SIZE_T n = count < room ? count : room;
    // No terminator is added, because Length alone marks the end. With MaximumLength 10, at 3 and
    // count 4, room is 2, so two characters are written, Length becomes 10 and the status is
    // STATUS_BUFFER_OVERFLOW. Using memmove allows the source to overlap the destination.
    std::memmove(dest->Buffer + at, source, n * sizeof(WCHAR));
    dest->Length = (USHORT)((at + n) * sizeof(WCHAR));
    return n < count ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS CopyCounted(PUNICODE_STRING dest, SIZE_T at, PCWSTR source, SIZE_T maxChars) {
    // An oversized maxChars is an error and is not clamped.
    if (!ValidDestination(dest) || source == nullptr || maxChars > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    // The source need not be terminated when it holds at least maxChars characters, as the scan
    // stops there.
    return PutCounted(dest, at, source, Length(source, maxChars));
}

} // namespace

extern "C" {

NTSTATUS RtlStringCchVPrintfW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszFormat, va_list argList) {
    return PrintWide(pszDest, cchDest, pszFormat, argList);
}

NTSTATUS RtlStringCbVPrintfW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszFormat, va_list argList) {
    // The division rounds down, so an odd trailing byte goes unused and a cbDest of 1 becomes 0,
    // which PrintWide rejects.
    return PrintWide(pszDest, cbDest / sizeof(WCHAR), pszFormat, argList);
}

NTSTATUS RtlStringCchVPrintfA(NTSTRSAFE_PSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCSTR pszFormat, va_list argList) {
    return PrintNarrow(pszDest, cchDest, pszFormat, argList);
}

NTSTATUS RtlStringCbVPrintfA(NTSTRSAFE_PSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCSTR pszFormat, va_list argList) {
    return PrintNarrow(pszDest, cbDest, pszFormat, argList);
}

// Forms the whole body of a variadic wrapper: it declares locals and returns. The call is
// evaluated between va_start and va_end and has to name the list args, and the format parameter
// must be called pszFormat and be the last one before the ellipsis.
#define TV_PRINTF_BODY(call)                                                                                           \
    va_list args;                                                                                                      \
    va_start(args, pszFormat);                                                                                         \
    NTSTATUS status = (call);                                                                                          \
    va_end(args);                                                                                                      \
    return status

NTSTATUS RtlStringCchPrintfW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszFormat, ...) {
    TV_PRINTF_BODY(PrintWide(pszDest, cchDest, pszFormat, args));
}

NTSTATUS RtlStringCbPrintfW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszFormat, ...) {
    TV_PRINTF_BODY(PrintWide(pszDest, cbDest / sizeof(WCHAR), pszFormat, args));
}

NTSTATUS RtlStringCchPrintfA(NTSTRSAFE_PSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCSTR pszFormat, ...) {
    TV_PRINTF_BODY(PrintNarrow(pszDest, cchDest, pszFormat, args));
}

NTSTATUS RtlStringCbPrintfA(NTSTRSAFE_PSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCSTR pszFormat, ...) {
    TV_PRINTF_BODY(PrintNarrow(pszDest, cbDest, pszFormat, args));
}

NTSTATUS RtlUnicodeStringVPrintf(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszFormat, va_list argList) {
    if (!ValidDestination(DestinationString) || pszFormat == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The full capacity is offered, with no slot held back, since a counted string needs no
    // terminator. This differs from PrintWide.
    FormatResult r =
        RtlFormatWide(DestinationString->Buffer, DestinationString->MaximumLength / sizeof(WCHAR), pszFormat, argList);
    // Length is set on truncation too, so it covers whatever part was written.
    DestinationString->Length = (USHORT)(r.Length * sizeof(WCHAR));
    return r.Status;
}

NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszFormat, ...) {
    TV_PRINTF_BODY(RtlUnicodeStringVPrintf(DestinationString, pszFormat, args));
}

#undef TV_PRINTF_BODY

NTSTATUS RtlStringCchLengthW(NTSTRSAFE_PCWSTR psz, SIZE_T cchMax, SIZE_T *pcchLength) {
    return LengthOf(psz, cchMax, pcchLength);
}

NTSTATUS RtlStringCbLengthW(NTSTRSAFE_PCWSTR psz, SIZE_T cbMax, SIZE_T *pcbLength) {
    NTSTATUS status = LengthOf(psz, cbMax / sizeof(WCHAR), pcbLength);
    // LengthOf counts characters, so the result is scaled back to bytes. On failure it is 0 and
    // stays 0.
    if (pcbLength != nullptr)
        *pcbLength *= sizeof(WCHAR);
    return status;
}

NTSTATUS RtlStringCchLengthA(NTSTRSAFE_PCSTR psz, SIZE_T cchMax, SIZE_T *pcchLength) {
    return LengthOf(psz, cchMax, pcchLength);
}

NTSTATUS RtlStringCbLengthA(NTSTRSAFE_PCSTR psz, SIZE_T cbMax, SIZE_T *pcbLength) {
    return LengthOf(psz, cbMax, pcbLength);
}

NTSTATUS RtlStringCchCopyW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszSrc) {
    return Copy(pszDest, cchDest, pszSrc, NTSTRSAFE_MAX_CCH);
}

NTSTATUS RtlStringCbCopyW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszSrc) {
    return Copy(pszDest, cbDest / sizeof(WCHAR), pszSrc, NTSTRSAFE_MAX_CCH);
}

NTSTATUS RtlStringCchCopyNW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cchToCopy) {
    // Checked here because Copy validates the size of the destination but not the count.
    if (cchToCopy > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    return Copy(pszDest, cchDest, pszSrc, cchToCopy);
}

NTSTATUS RtlStringCbCopyNW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cbToCopy) {
    // Both byte counts round down to whole characters, so a cbToCopy of 5 copies at most two.
    return RtlStringCchCopyNW(pszDest, cbDest / sizeof(WCHAR), pszSrc, cbToCopy / sizeof(WCHAR));
}

NTSTATUS RtlStringCchCatW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszSrc) {
    return Cat(pszDest, cchDest, pszSrc);
}

NTSTATUS RtlStringCbCatW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszSrc) {
    return Cat(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}

NTSTATUS RtlStringCchCopyA(NTSTRSAFE_PSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCSTR pszSrc) {
    return Copy(pszDest, cchDest, pszSrc, NTSTRSAFE_MAX_CCH);
}

NTSTATUS RtlStringCbCopyA(NTSTRSAFE_PSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCSTR pszSrc) {
    return Copy(pszDest, cbDest, pszSrc, NTSTRSAFE_MAX_CCH);
}

NTSTATUS RtlStringCchCatA(NTSTRSAFE_PSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCSTR pszSrc) {
    return Cat(pszDest, cchDest, pszSrc);
}

NTSTATUS RtlStringCbCatA(NTSTRSAFE_PSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCSTR pszSrc) {
    return Cat(pszDest, cbDest, pszSrc);
}

NTSTATUS RtlUnicodeStringCopy(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    if (!ValidDestination(DestinationString) || !ValidUnicodeString(SourceString))
        return STATUS_INVALID_PARAMETER;
    return PutCounted(DestinationString, 0, SourceString->Buffer, SourceString->Length / sizeof(WCHAR));
}

NTSTATUS RtlUnicodeStringCat(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    if (!ValidDestination(DestinationString) || !ValidUnicodeString(SourceString))
        return STATUS_INVALID_PARAMETER;
    // The lengths are read before PutCounted changes anything, so a string can be appended to
    // itself.
    return PutCounted(DestinationString, DestinationString->Length / sizeof(WCHAR), SourceString->Buffer,
                      SourceString->Length / sizeof(WCHAR));
}

NTSTATUS RtlUnicodeStringCopyString(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc) {
    return CopyCounted(DestinationString, 0, pszSrc, NTSTRSAFE_MAX_CCH);
}

NTSTATUS RtlUnicodeStringCatString(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc) {
    // CopyCounted repeats this check, but Length is read to build its argument, so the string must
    // be validated before that.
    if (!ValidDestination(DestinationString))
        return STATUS_INVALID_PARAMETER;
    return CopyCounted(DestinationString, DestinationString->Length / sizeof(WCHAR), pszSrc, NTSTRSAFE_MAX_CCH);
}

NTSTATUS RtlUnicodeStringCchCopyStringN(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cchToCopy) {
    return CopyCounted(DestinationString, 0, pszSrc, cchToCopy);
}

NTSTATUS RtlUnicodeStringCbCopyStringN(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cbToCopy) {
    return CopyCounted(DestinationString, 0, pszSrc, cbToCopy / sizeof(WCHAR));
}

NTSTATUS RtlUnicodeStringCchCatStringN(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cchToAppend) {
    // Needed before Length is read for the offset, as in RtlUnicodeStringCatString.
    if (!ValidDestination(DestinationString))
        return STATUS_INVALID_PARAMETER;
    return CopyCounted(DestinationString, DestinationString->Length / sizeof(WCHAR), pszSrc, cchToAppend);
}

NTSTATUS RtlUnicodeStringCbCatStringN(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cbToAppend) {
    return RtlUnicodeStringCchCatStringN(DestinationString, pszSrc, cbToAppend / sizeof(WCHAR));
}

NTSTATUS RtlUnicodeStringInit(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc) {
    if (DestinationString == nullptr)
        return STATUS_INVALID_PARAMETER;
    *DestinationString = UNICODE_STRING{0, 0, nullptr};
    // The string has already been reset, so a null source succeeds with an empty string, and the
    // length failure below leaves it empty as well.
    if (pszSrc == nullptr)
        return STATUS_SUCCESS;
    // Scanning one character past the limit separates a string of exactly the largest size from
    // one that is too long, without walking all of the latter.
    SIZE_T n = Length(pszSrc, (SIZE_T)NTSTRSAFE_UNICODE_STRING_MAX_CCH + 1);
    if (n > NTSTRSAFE_UNICODE_STRING_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    // The text is not copied: the string points into pszSrc, which must outlive it.
    DestinationString->Buffer = const_cast<PWSTR>(pszSrc);
    DestinationString->Length = (USHORT)(n * sizeof(WCHAR));
    // Equal to Length, so the terminator is not counted as capacity: "abc" gives 6 for both.
    // RtlInitUnicodeString would give a MaximumLength of 8.
    DestinationString->MaximumLength = (USHORT)(n * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

} // extern "C"
