// One control request as its handler sees it, after the access rule and the code's checks
// passed, and the helpers handlers share to read its input and write its output. Every
// handler has the form CtlHandler: it returns the request's status and sets *information
// to the transferred length when it writes output.
#pragma once

#include <ntddk.h>

#include "protocol/request_checks.h"

struct TvVolume;

struct CtlRequest {
    ULONG code;
    PVOID buffer; // the system buffer: the input, then the output
    ULONG inputLength;
    ULONG outputLength;
    KPROCESSOR_MODE mode;
    // The volume the request's handle names, referenced by the checks, or null. A handler
    // may release it early (VolReleaseHandle); the dispatcher releases what is left.
    TvVolume *volume;
    TvCheckOutcome checks;
};

using CtlHandler = NTSTATUS (*)(CtlRequest &request, ULONG_PTR *information);

// Reads a field of the request's input at offset (the records are packed).
template <typename T> T CtlRead(const CtlRequest &request, ULONG offset = 0) {
    T value;
    RtlCopyMemory(&value, static_cast<const UCHAR *>(request.buffer) + offset, sizeof(T));
    return value;
}

// A counted view of length bytes of the input at offset; length 0 gives no view (null).
PCUNICODE_STRING CtlPathView(const CtlRequest &request, ULONG offset, USHORT length, UNICODE_STRING *view);

// A NUL-terminated paged copy of length 8-bit characters at offset ("X   "); the caller
// frees it with PxFree.
NTSTATUS CtlCopyLabel(const CtlRequest &request, ULONG offset, USHORT length, PCHAR *label);

// Output of the size-query codes: a u16 byte length, then the UTF-16 characters (none for
// a null text), under the size-query rule.
NTSTATUS CtlWriteCountedString(CtlRequest &request, PCUNICODE_STRING text, ULONG_PTR *information);
