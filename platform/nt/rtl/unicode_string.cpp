// Counted Unicode strings: initialising, copying, appending and comparing.
#include "rtl/strings.h"

using namespace tvnt::internal;

namespace {

// Builds and edits counted strings, whose lengths are in bytes, and compares them character by
// character. RtlInitUnicodeString borrows the caller's text, while RtlDuplicateUnicodeString
// allocates a buffer that RtlFreeUnicodeString must release. Copying truncates to the
// destination's capacity, whereas appending writes everything or nothing. Compare takes its count
// from the callers, which keep it within both strings.
LONG Compare(PCUNICODE_STRING a, PCUNICODE_STRING b, SIZE_T chars, BOOLEAN caseInsensitive) {
    for (SIZE_T i = 0; i < chars; i++) {
        WCHAR x = a->Buffer[i], y = b->Buffer[i];
        if (caseInsensitive) {
            x = RtlUpcaseUnicodeChar(x);
            y = RtlUpcaseUnicodeChar(y);
        }
        if (x != y)
            return (LONG)x - (LONG)y;
    }
    return 0;
}

} // namespace

extern "C" {

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    SIZE_T bytes = SourceString != nullptr ? WideLength(SourceString) * sizeof(WCHAR) : 0;
    // Clipping Length to 0xFFFC leaves room for MaximumLength to be two bytes larger and still fit
    // a USHORT.
    if (bytes > MaxUnicodeBytes - sizeof(WCHAR))
        bytes = MaxUnicodeBytes - sizeof(WCHAR);
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    DestinationString->Length = (USHORT)bytes;
    DestinationString->MaximumLength = SourceString != nullptr ? (USHORT)(bytes + sizeof(WCHAR)) : 0;
}

VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    if (SourceString == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    USHORT bytes = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length
                                                                           : DestinationString->MaximumLength;
    // An odd MaximumLength could otherwise cut a character in half. With 10 source bytes and a
    // MaximumLength of 7, six bytes are copied.
    bytes &= ~1;
    std::memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
    DestinationString->Length = bytes;
    // The terminator is a courtesy added when it fits and is not counted in Length. Callers cannot
    // depend on it, since a full buffer has none.
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    if (Source->Length == 0)
        return STATUS_SUCCESS;
    // Summed in SIZE_T because a USHORT would wrap: 0xFFF0 + 0x20 is 0x10010, which must fail the
    // capacity test.
    SIZE_T total = (SIZE_T)Destination->Length + Source->Length;
    if (total > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    // Length is updated after the move, because it gives the place to write and, when a string is
    // appended to itself, the number of bytes too.
    std::memmove((PUCHAR)Destination->Buffer + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = (USHORT)total;
    if (total + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[total / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (Source == nullptr)
        return STATUS_SUCCESS;
    // A temporary view of Source that owns no memory, so there is nothing to free.
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, Source);
    return RtlAppendUnicodeStringToString(Destination, &source);
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    SIZE_T n1 = String1->Length / sizeof(WCHAR), n2 = String2->Length / sizeof(WCHAR);
    LONG result = Compare(String1, String2, n1 < n2 ? n1 : n2, CaseInSensitive);
    // When the common part matches, the shorter string sorts first: "ab" against "abc" gives 2 - 3
    // = -1.
    return result != 0 ? result : (LONG)n1 - (LONG)n2;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    // Equal lengths are tested first, which also keeps Compare within String2.
    return String1->Length == String2->Length &&
           Compare(String1, String2, String1->Length / sizeof(WCHAR), CaseInSensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    // String1 is the prefix, and an empty one matches any String2.
    return String1->Length <= String2->Length &&
           Compare(String1, String2, String1->Length / sizeof(WCHAR), CaseInSensitive) == 0;
}

NTSTATUS RtlDuplicateUnicodeString(ULONG Flags, PCUNICODE_STRING StringIn, PUNICODE_STRING StringOut) {
    constexpr ULONG Known =
        RTL_DUPLICATE_UNICODE_STRING_NULL_TERMINATE | RTL_DUPLICATE_UNICODE_STRING_ALLOCATE_NULL_STRING;
    if (StringOut == nullptr || (Flags & ~Known) != 0 || (StringIn != nullptr && !ValidUnicodeString(StringIn)))
        return STATUS_INVALID_PARAMETER;
    USHORT length = StringIn != nullptr ? StringIn->Length : 0;
    bool terminate = Flags & RTL_DUPLICATE_UNICODE_STRING_NULL_TERMINATE;
    // A null StringIn counts as empty. Without the allocate flag, an empty input yields a null
    // buffer, even if termination was asked for.
    if (length == 0 && !(Flags & RTL_DUPLICATE_UNICODE_STRING_ALLOCATE_NULL_STRING)) {
        *StringOut = UNICODE_STRING{0, 0, nullptr};
        return STATUS_SUCCESS;
    }
    SIZE_T maximum = (SIZE_T)length + (terminate ? sizeof(WCHAR) : 0);
    // Length 0xFFFE alone fits, but with a terminator it makes 0x10000, which MaximumLength cannot
    // hold.
    if (maximum > MaxUnicodeBytes)
        return STATUS_NAME_TOO_LONG;
    // An empty string without a terminator has maximum 0. Two bytes are requested anyway, so that
    // Buffer is not null, while MaximumLength still reports 0.
    auto *buffer =
        static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, maximum ? maximum : sizeof(WCHAR), RtlStringTag));
    if (buffer == nullptr)
        return STATUS_NO_MEMORY;
    // Also guards StringIn, which may be null when length is 0.
    if (length != 0)
        std::memcpy(buffer, StringIn->Buffer, length);
    if (terminate)
        buffer[length / sizeof(WCHAR)] = 0;
    // StringOut is written once nothing can fail any more, so the error returns leave it
    // unchanged.
    StringOut->Buffer = buffer;
    StringOut->Length = length;
    StringOut->MaximumLength = (USHORT)maximum;
    return STATUS_SUCCESS;
}

VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    // The buffer must come from the pool with this tag, as RtlDuplicateUnicodeString provides;
    // text borrowed by RtlInitUnicodeString must not be passed. Resetting the string makes a
    // second call harmless.
    if (UnicodeString->Buffer != nullptr)
        ExFreePoolWithTag(UnicodeString->Buffer, RtlStringTag);
    *UnicodeString = UNICODE_STRING{0, 0, nullptr};
}

} // extern "C"
