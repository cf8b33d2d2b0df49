// Helpers shared by the Rtl string files. Private to rtl/.
#pragma once

#include "nt/ex.h"
#include "nt/kernel.h"
#include "nt/rtl.h"

namespace tvnt::internal {

constexpr ULONG RtlStringTag = MakePoolTag("Strg");
constexpr SIZE_T MaxUnicodeBytes = 0xFFFE; // largest even USHORT

inline SIZE_T WideLength(PCWSTR s) {
    SIZE_T n = 0;
    while (s[n] != 0)
        n++;
    return n;
}

// A counted string is sound when its lengths agree with each other and with its buffer.
inline bool ValidUnicodeString(PCUNICODE_STRING s) {
    return s != nullptr && s->Length <= s->MaximumLength && (s->Length & 1) == 0 &&
           (s->Buffer != nullptr || s->MaximumLength == 0);
}

} // namespace tvnt::internal
