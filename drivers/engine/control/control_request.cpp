/*
 * Turns offsets and lengths in the request's single system buffer into paths and labels, and
 * writes counted text back into it. No offset or length is tested against inputLength here:
 * callers depend on the checks made before the handler ran.
 */
#include "control/control_request.h"

#include "pool.h"

PCUNICODE_STRING CtlPathView(const CtlRequest &request, ULONG offset, USHORT length, UNICODE_STRING *view) {
    if (length == 0) {
        return nullptr;
    }
    // The view points into the request buffer, so it is valid only until output overwrites the
    // input.
    view->Length = length;
    view->MaximumLength = length;
    view->Buffer = reinterpret_cast<PWCHAR>(static_cast<UCHAR *>(request.buffer) + offset);
    return view;
}

NTSTATUS CtlCopyLabel(const CtlRequest &request, ULONG offset, USHORT length, PCHAR *label) {
    *label = static_cast<PCHAR>(PxAllocHook((SIZE_T)length + 1, PX_TAG_COPY, PagedPool));
    if (*label == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(*label, static_cast<const UCHAR *>(request.buffer) + offset, length);
    (*label)[length] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CtlWriteCountedString(CtlRequest &request, PCUNICODE_STRING text, ULONG_PTR *information) {
    USHORT length = text != nullptr ? text->Length : 0;
    // Four characters need 2 + 8 = 10 bytes.
    NTSTATUS status =
        TvCheckSizeQueryOutput(request.buffer, request.outputLength, sizeof(USHORT) + (ULONG)length, information);
    if (NT_SUCCESS(status) && request.outputLength != 0) {
        auto *out = static_cast<UCHAR *>(request.buffer);
        RtlCopyMemory(out, &length, sizeof(length));
        if (length != 0) {
            RtlCopyMemory(out + sizeof(length), text->Buffer, length);
        }
    }
    return status;
}
