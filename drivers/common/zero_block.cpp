/*
 * Tests a buffer for all zeros in three passes of shrinking step: 128-byte blocks, 16-byte words,
 * then single bytes. A count of 300 takes two blocks, two words and 12 bytes. It stops at the
 * first step that holds a nonzero byte.
 */
#include "zero_block.h"

#include <string.h>

namespace {

// 16-byte word, read without alignment assumptions.
struct Word {
    ULONG64 low;
    ULONG64 high;
};

inline Word Load(const UCHAR *p) {
    Word w;
    memcpy(&w, p, sizeof(w));
    return w;
}

inline bool IsZero(const UCHAR *p) {
    Word w = Load(p);
    return (w.low | w.high) == 0;
}

} // namespace

BOOLEAN PxIsZeroBlock(const void *buffer, SIZE_T count) {
    if (buffer == nullptr || count == 0) {
        return FALSE;
    }
    const UCHAR *p = static_cast<const UCHAR *>(buffer);
    SIZE_T blocks = count / 128;
    for (SIZE_T b = 0; b < blocks; ++b, p += 128) {
        // The eight words are merged by OR, so each block costs one branch.
        ULONG64 any = 0;
        for (int i = 0; i < 8; ++i) {
            Word w = Load(p + 16 * i);
            any |= w.low | w.high;
        }
        if (any != 0) {
            return FALSE;
        }
    }
    SIZE_T rest = count % 128;
    for (; rest >= 16; rest -= 16, p += 16) {
        if (!IsZero(p)) {
            return FALSE;
        }
    }
    for (; rest > 0; --rest, ++p) {
        if (*p != 0) {
            return FALSE;
        }
    }
    return TRUE;
}
