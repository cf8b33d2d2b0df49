// DbgPrint: what a driver tells the kernel debugger. The machine has no debugger attached;
// its standard error is the machine's log, so the text goes there, one write a call.
#include <cstdarg>
#include <unistd.h>

#include "nt/rtl.h"
#include "rtl/format.h"

extern "C" ULONG DbgPrint(PCSTR Format, ...) {
    if (Format == nullptr)
        return (ULONG)STATUS_INVALID_PARAMETER;
    char text[512];
    va_list args;
    va_start(args, Format);
    tvnt::internal::FormatResult result = tvnt::internal::RtlFormatNarrow(text, sizeof(text), Format, args);
    va_end(args);
    if (result.Status == STATUS_INVALID_PARAMETER)
        return (ULONG)result.Status;
    ssize_t written = ::write(STDERR_FILENO, text, result.Length);
    (void)written;
    return (ULONG)STATUS_SUCCESS;
}
