// One control request as its handler sees it, after the access rule and the code's checks
// passed, and the handlers of the codes that are more than a few lines. Each returns the
// request's status; *information is the transferred length.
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

// Reads a field of the request's input at offset (the records are packed).
template <typename T> T CtlRead(const CtlRequest &request, ULONG offset = 0)
{
    T value;
    RtlCopyMemory(&value, static_cast<const UCHAR *>(request.buffer) + offset, sizeof(T));
    return value;
}

// A counted view of length bytes of the input at offset; length 0 gives no view (null).
PCUNICODE_STRING CtlPathView(const CtlRequest &request, ULONG offset, USHORT length, UNICODE_STRING *view);

// A NUL-terminated paged copy of length 8-bit characters at offset ("X   "); the caller
// frees it with PxFree.
NTSTATUS CtlCopyLabel(const CtlRequest &request, ULONG offset, USHORT length, PCHAR *label);

NTSTATUS CtlMountImage(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlCreateMemoryVolume(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlUnmount(CtlRequest &request);
NTSTATUS CtlFormatVolume(CtlRequest &request);
NTSTATUS CtlResizeVolume(CtlRequest &request, ULONG_PTR *information);
