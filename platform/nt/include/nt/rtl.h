// Run-time library: counted strings, memory helpers, doubly and singly linked lists,
// the safe-string routines, time fields and the pseudo-random generator.
#pragma once

#include <cstdarg>
#include <cstring>
#include <type_traits>

#include "nt/types.h"
#include "nt/status.h"

extern "C" {

// --- memory -----------------------------------------------------------------------------

#define RtlCopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
// Use this when the two ranges may overlap; RtlCopyMemory is memcpy, for which overlap is
// undefined.
#define RtlMoveMemory(Destination, Source, Length) std::memmove((Destination), (Source), (Length))
// Length comes before Fill, the reverse of memset, and the macro swaps them: RtlFillMemory(p, 16,
// 0xFF) becomes memset(p, 0xFF, 16).
#define RtlFillMemory(Destination, Length, Fill) std::memset((Destination), (Fill), (Length))
// The compiler may drop this store when the buffer isn't read afterwards; secrets need
// RtlSecureZeroMemory.
#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
// Yields true or false, unlike RtlCompareMemory, which returns a count; a nonzero count there
// doesn't mean the ranges are equal.
#define RtlEqualMemory(Source1, Source2, Length) (std::memcmp((Source1), (Source2), (Length)) == 0)
#define RtlSecureZeroMemory(Destination, Length) RtlZeroMemoryVolatile((Destination), (Length))

// Number of leading bytes that are equal.
SIZE_T RtlCompareMemory(const VOID *Source1, const VOID *Source2, SIZE_T Length);
VOID RtlZeroMemoryVolatile(PVOID Destination, SIZE_T Length);

// --- lists ------------------------------------------------------------------------------

inline VOID InitializeListHead(PLIST_ENTRY ListHead) {
    // An empty list is a head linked to itself, so insertion and removal need no null checks. A
    // head must pass through here before any other list routine sees it.
    ListHead->Flink = ListHead->Blink = ListHead;
}

// None of these list helpers takes a lock, so the answer holds only while the caller keeps other
// threads from changing the list.
inline BOOLEAN IsListEmpty(const LIST_ENTRY *ListHead) {
    return ListHead->Flink == ListHead;
}

// A broken link is memory corruption: stop at once, as the kernel's fast-fail does.
[[noreturn]] VOID RtlFailFastListCorruption(PLIST_ENTRY Entry);

// Both neighbours must point back at Entry; an empty head passes, being its own neighbour. This
// also catches a second removal: after B leaves A, B, C, B still points at C, but C's Blink is now
// A, so the check stops.
inline VOID RtlCheckListEntry(PLIST_ENTRY Entry) {
    if (Entry->Flink->Blink != Entry || Entry->Blink->Flink != Entry)
        RtlFailFastListCorruption(Entry);
}

// Unlinks Entry without needing the head. Entry's own links stay as they were, so it must not be
// followed or removed again until it is reinserted or initialised.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
    RtlCheckListEntry(Entry);
    PLIST_ENTRY Flink = Entry->Flink;
    PLIST_ENTRY Blink = Entry->Blink;
    Blink->Flink = Flink;
    Flink->Blink = Blink;
    // TRUE when the list is now empty, because both neighbours were then the head. Removing A from
    // head, A gives head on both sides; from head, A, B it gives B and head, so FALSE.
    return Flink == Blink;
}

// On an empty list this returns ListHead itself, never null, so callers test IsListEmpty first;
// otherwise they would treat the head as one of their records.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
    PLIST_ENTRY Entry = ListHead->Flink;
    RemoveEntryList(Entry);
    return Entry;
}

// Takes the newest entry of a list filled by InsertTailList. As with RemoveHeadList, an empty list
// gives back the head.
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
    PLIST_ENTRY Entry = ListHead->Blink;
    RemoveEntryList(Entry);
    return Entry;
}

// With RemoveHeadList this makes a first-in, first-out queue. Entry's old links are overwritten
// unread, so it must not be on a list already.
inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    // Checked before any write, so a damaged list is stopped on rather than extended.
    RtlCheckListEntry(ListHead);
    // In an empty list this is the head itself, so the Blink->Flink store below sets the head's
    // Flink and no special case is needed.
    PLIST_ENTRY Blink = ListHead->Blink;
    Entry->Flink = ListHead;
    Entry->Blink = Blink;
    Blink->Flink = Entry;
    ListHead->Blink = Entry;
}

// With RemoveHeadList this makes a last-in, first-out stack. Passing an entry in place of the head
// inserts directly after that entry.
inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    RtlCheckListEntry(ListHead);
    PLIST_ENTRY Flink = ListHead->Flink;
    Entry->Flink = Flink;
    Entry->Blink = ListHead;
    Flink->Blink = Entry;
    ListHead->Flink = Entry;
}

// ListToAppend is the first entry of a ring without a head; a head passed here would become an
// entry itself. Appending ring X, Y to head, A gives head, A, X, Y.
inline VOID AppendTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListToAppend) {
    // The old tail is saved because the head's Blink is overwritten before X's Blink can be set to
    // it. In the same way, ListToAppend->Blink is read twice before the last line replaces it.
    PLIST_ENTRY ListEnd = ListHead->Blink;
    ListHead->Blink->Flink = ListToAppend;
    ListHead->Blink = ListToAppend->Blink;
    ListToAppend->Blink->Flink = ListHead;
    ListToAppend->Blink = ListEnd;
}

// A null-terminated stack: the head is only a Next pointer and must start as null. These links
// have no corruption check.
inline VOID PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry) {
    Entry->Next = ListHead->Next;
    ListHead->Next = Entry;
}

// Returns null when the list is empty, unlike RemoveHeadList, and leaves the popped entry's Next
// unchanged.
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead) {
    PSINGLE_LIST_ENTRY First = ListHead->Next;
    if (First != nullptr)
        ListHead->Next = First->Next;
    return First;
}

// --- counted strings --------------------------------------------------------------------

#define RTL_CONSTANT_STRING(s)                                                                                         \
    {                                                                                                                  \
        (USHORT)(sizeof(s) - sizeof((s)[0])), (USHORT)sizeof(s),                                                       \
            const_cast<std::remove_const_t<std::remove_reference_t<decltype((s)[0])>> *>(s)                            \
    }

// Copies no characters: Buffer points at SourceString, which must outlive the result. For L"abc",
// Length is 6 and MaximumLength 8, the latter counting the terminator.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString);
VOID RtlInitString(PSTRING DestinationString, PCSZ SourceString);
// Returns nothing, so a source longer than the destination's MaximumLength is cut without notice;
// compare the lengths first if that matters.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
// Gives the sign of the ordering, so zero means equal; RtlEqualUnicodeString gives TRUE for equal.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
// TRUE when String1 is a prefix of String2.
BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);
WCHAR RtlDowncaseUnicodeChar(WCHAR SourceCharacter);
// With AllocateDestinationString TRUE the routine allocates the buffer and the caller frees it
// with RtlFreeUnicodeString; with FALSE the destination must already have a large enough one.
NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString,
                                BOOLEAN AllocateDestinationString);
NTSTATUS RtlDowncaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString,
                                  BOOLEAN AllocateDestinationString);
// The ANSI code page here is ISO 8859-1: bytes map to the first 256 code points, and
// characters beyond them become '?'.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
// Only for buffers allocated by these routines. A string set by RtlInitUnicodeString points at the
// caller's own characters and must not be freed.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
VOID RtlFreeAnsiString(PANSI_STRING AnsiString);
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value);
NTSTATUS RtlDuplicateUnicodeString(ULONG Flags, PCUNICODE_STRING StringIn, PUNICODE_STRING StringOut);
#define RTL_DUPLICATE_UNICODE_STRING_NULL_TERMINATE 1
// A separate bit, so it can be combined with the flag above as 3.
#define RTL_DUPLICATE_UNICODE_STRING_ALLOCATE_NULL_STRING 2

// --- safe strings -----------------------------------------------------------------------
// Counts are in characters (Cch) or bytes (Cb). Truncation writes what fits (terminated for
// plain strings) and returns STATUS_BUFFER_OVERFLOW.

typedef WCHAR *NTSTRSAFE_PWSTR;
typedef const WCHAR *NTSTRSAFE_PCWSTR;
typedef CHAR *NTSTRSAFE_PSTR;
typedef const CHAR *NTSTRSAFE_PCSTR;

#define NTSTRSAFE_MAX_CCH 2147483647
// The largest count whose byte length fits the USHORT Length: 32767 characters are 65534 bytes,
// while 32768 would need 65536.
#define NTSTRSAFE_UNICODE_STRING_MAX_CCH 32767

// The size is the whole buffer including the terminator. A WCHAR buffer of 64 takes cchDest 64
// here and cbDest 128 in the Cb form; mixing them up misstates the size by a factor of two.
NTSTATUS RtlStringCchPrintfW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszFormat, ...);
NTSTATUS RtlStringCbPrintfW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszFormat, ...);
NTSTATUS RtlStringCchPrintfA(NTSTRSAFE_PSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCSTR pszFormat, ...);
NTSTATUS RtlStringCbPrintfA(NTSTRSAFE_PSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCSTR pszFormat, ...);
// The kernel debugger's output: here the machine's log (standard error). At most 511 bytes a call.
ULONG DbgPrint(PCSTR Format, ...);
// The V forms take a started va_list so that variadic wrappers can forward their arguments; the
// caller still calls va_end.
NTSTATUS RtlStringCchVPrintfW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszFormat, va_list argList);
NTSTATUS RtlStringCbVPrintfW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszFormat, va_list argList);
NTSTATUS RtlStringCchVPrintfA(NTSTRSAFE_PSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCSTR pszFormat, va_list argList);
NTSTATUS RtlStringCbVPrintfA(NTSTRSAFE_PSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCSTR pszFormat, va_list argList);
// The limit comes from the destination's MaximumLength, so Buffer and MaximumLength must be set
// before the call.
NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszFormat, ...);
NTSTATUS RtlUnicodeStringVPrintf(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszFormat, va_list argList);

// cchMax bounds the search for the terminator, which the resulting length leaves out.
NTSTATUS RtlStringCchLengthW(NTSTRSAFE_PCWSTR psz, SIZE_T cchMax, SIZE_T *pcchLength);
NTSTATUS RtlStringCbLengthW(NTSTRSAFE_PCWSTR psz, SIZE_T cbMax, SIZE_T *pcbLength);
NTSTATUS RtlStringCchLengthA(NTSTRSAFE_PCSTR psz, SIZE_T cchMax, SIZE_T *pcchLength);
NTSTATUS RtlStringCbLengthA(NTSTRSAFE_PCSTR psz, SIZE_T cbMax, SIZE_T *pcbLength);
NTSTATUS RtlStringCchCopyW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszSrc);
NTSTATUS RtlStringCbCopyW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszSrc);
// Two limits apply: cchToCopy bounds what is read from the source, cchDest what is written,
// terminator included.
NTSTATUS RtlStringCchCopyNW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cchToCopy);
NTSTATUS RtlStringCbCopyNW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cbToCopy);
// cchDest is the size of the whole destination, not the room left after the existing text, which
// must already be terminated.
NTSTATUS RtlStringCchCatW(NTSTRSAFE_PWSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCWSTR pszSrc);
NTSTATUS RtlStringCbCatW(NTSTRSAFE_PWSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCWSTR pszSrc);
NTSTATUS RtlStringCchCopyA(NTSTRSAFE_PSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCSTR pszSrc);
NTSTATUS RtlStringCbCopyA(NTSTRSAFE_PSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCSTR pszSrc);
NTSTATUS RtlStringCchCatA(NTSTRSAFE_PSTR pszDest, SIZE_T cchDest, NTSTRSAFE_PCSTR pszSrc);
NTSTATUS RtlStringCbCatA(NTSTRSAFE_PSTR pszDest, SIZE_T cbDest, NTSTRSAFE_PCSTR pszSrc);

NTSTATUS RtlUnicodeStringCopy(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
NTSTATUS RtlUnicodeStringCat(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
NTSTATUS RtlUnicodeStringCopyString(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc);
NTSTATUS RtlUnicodeStringCatString(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc);
NTSTATUS RtlUnicodeStringCchCopyStringN(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cchToCopy);
NTSTATUS RtlUnicodeStringCbCopyStringN(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cbToCopy);
NTSTATUS RtlUnicodeStringCchCatStringN(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cchToAppend);
NTSTATUS RtlUnicodeStringCbCatStringN(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc, SIZE_T cbToAppend);
// Like RtlInitUnicodeString, but its status lets the caller detect a source too long for a counted
// string.
NTSTATUS RtlUnicodeStringInit(PUNICODE_STRING DestinationString, NTSTRSAFE_PCWSTR pszSrc);

// --- time -------------------------------------------------------------------------------

typedef struct _TIME_FIELDS {
    SHORT Year;         // 1601...
    SHORT Month;        // 1..12
    SHORT Day;          // 1..31
    SHORT Hour;         // 0..23
    SHORT Minute;       // 0..59
    SHORT Second;       // 0..59
    SHORT Milliseconds; // 0..999
    // Output only: RtlTimeFieldsToTime works from the date and ignores this.
    SHORT Weekday;      // 0..6, Sunday is 0
} TIME_FIELDS, *PTIME_FIELDS;

// Time counts 100 ns units from the start of 1601. The value 10000000 is one second past midnight
// on 1 January 1601, a Monday, so Weekday is 1.
VOID RtlTimeToTimeFields(PLARGE_INTEGER Time, PTIME_FIELDS TimeFields);
// Returns FALSE for fields that form no valid date or time, so check it before using Time.
BOOLEAN RtlTimeFieldsToTime(PTIME_FIELDS TimeFields, PLARGE_INTEGER Time);

// --- random -----------------------------------------------------------------------------

// Both return a number in [0, MAXLONG - 1] and update *Seed.
ULONG RtlRandomEx(PULONG Seed);
ULONG RtlRandom(PULONG Seed);

} // extern "C"
