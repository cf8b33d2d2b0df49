// The printf core behind the Rtl*Printf routines. Private to rtl/.
#pragma once

#include <cstdarg>

#include "nt/types.h"

namespace tvnt::internal {

struct FormatResult {
    SIZE_T Length;   // characters written, at most the capacity; no terminator
    NTSTATUS Status; // STATUS_SUCCESS, STATUS_BUFFER_OVERFLOW (truncated) or STATUS_INVALID_PARAMETER
};

// Conversions: %c %C %s %S %Z (ANSI_STRING) %wZ (UNICODE_STRING) %d %i %u %x %X %o %p %%,
// flags - + space # 0, width and precision (digits or *), sizes h hh l ll w I I32 I64 z j t.
// As on Windows, l is 32 bits; in the wide routines %s and %c take wide characters and
// %S and %C narrow ones, and the other way round in the narrow routines.
FormatResult RtlFormatWide(PWSTR out, SIZE_T capacity, PCWSTR format, va_list args);
FormatResult RtlFormatNarrow(PSTR out, SIZE_T capacity, PCSTR format, va_list args);

} // namespace tvnt::internal
