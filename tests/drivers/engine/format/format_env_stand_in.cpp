// The writers' environment for test builds without the kernel and the support library:
// plain heap buffers, fixed serial numbers, Latin-1 labels.
#include <cstdlib>

#include "format_env.h"

PVOID FmtAllocBuffer(ULONG size)
{
    return size == 0 ? nullptr : std::calloc(1, size);
}

void FmtFreeBuffer(PVOID *buffer)
{
    if (buffer != nullptr) {
        std::free(*buffer);
        *buffer = nullptr;
    }
}

ULONG FmtFat32Serial()
{
    return 0x1234ABCD;
}

ULONG FmtRandomSerial()
{
    return 0x5EED5EED;
}

NTSTATUS FmtLabelToUtf16(PCSTR label, WCHAR *out, USHORT capacity, USHORT *count)
{
    USHORT n = 0;
    while (label != nullptr && label[n] != '\0' && n < capacity) {
        out[n] = static_cast<UCHAR>(label[n]);
        ++n;
    }
    *count = n;
    return STATUS_SUCCESS;
}
