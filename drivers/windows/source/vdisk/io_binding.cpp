// Result codes to NTSTATUS, and the quick signature probe.
#include <cstring>

#include "vd_bytes.h"
#include "vd_io.h"

NTSTATUS VdResultToStatus(ULONG result) {
    switch (result) {
    case VD_OK:
        return STATUS_SUCCESS;
    case VD_NOT_VIRTUAL_DISK:
        return STATUS_FILE_INVALID;
    case VD_IO_ERROR:
        return STATUS_IO_DEVICE_ERROR;
    case VD_NO_MEMORY:
        return STATUS_INSUFFICIENT_RESOURCES;
    case VD_DAMAGED:
        return STATUS_FILE_CORRUPT_ERROR;
    case VD_TOO_LARGE:
        return STATUS_FILE_TOO_LARGE;
    // These two share the internal error status; codes without a case, such as VD_UNSUPPORTED,
    // fall to the default.
    case VD_OUTSIDE:
    case VD_BAD_ARGUMENT:
        return STATUS_INTERNAL_ERROR;
    default:
        return STATUS_NOT_SUPPORTED;
    }
}

BOOLEAN VdProbeSignature(const VdIoOps *io, ULONGLONG fileSize) {
    // The minimum size also keeps fileSize - 512 below from wrapping.
    if (!io || fileSize < 512)
        return FALSE;
    UCHAR head[8];
    if (io->Read(io->Context, 0, head, 8) != VD_OK)
        return FALSE;
    if (std::memcmp(head, "vhdxfile", 8) == 0 || std::memcmp(head, "conectix", 8) == 0)
        return TRUE;
    // A native image may end in anything, even a footer-like sector.
    if (VdLe32(head) == 0x1D475F3Eu)
        return FALSE;
    UCHAR tail[8];
    // A fixed VHD carries its signature only in the footer, the last 512 bytes: for a file of
    // 1049088 bytes the read is at 1048576. A failed read counts as no signature.
    if (io->Read(io->Context, fileSize - 512, tail, 8) != VD_OK)
        return FALSE;
    return std::memcmp(tail, "conectix", 8) == 0;
}
