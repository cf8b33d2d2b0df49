/*
 * Computes CRC-32C over a buffer, using the processor's instruction when the CPU reports SSE4.2
 * and a 256-entry table built at compile time otherwise. Both paths take and return the raw
 * running register, so calls can be chained over adjacent pieces; the two public functions supply
 * the initial value and the final complement.
 */
#include "crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

struct Crc32cTable {
    ULONG Entry[256];
    constexpr Crc32cTable() : Entry() {
        for (ULONG i = 0; i < 256; i++) {
            ULONG c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            Entry[i] = c;
        }
    }
};

constexpr Crc32cTable kTable;

ULONG UpdateByTable(ULONG crc, const UCHAR *p, SIZE_T length) {
    for (SIZE_T i = 0; i < length; i++)
        crc = kTable.Entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
// The processor's own CRC-32C instruction, eight bytes a step: journals of incremental saves
// checksum every byte they hold.
__attribute__((target("sse4.2"))) ULONG UpdateByInstruction(ULONG crc, const UCHAR *p, SIZE_T length) {
    unsigned long long c = crc;
    for (; length >= 8; p += 8, length -= 8) {
        unsigned long long word;
        // Copied rather than dereferenced because p may have any alignment.
        std::memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
    }
    // The instruction leaves the CRC in the low 32 bits, so narrowing loses nothing.
    ULONG rest = (ULONG)c;
    for (; length > 0; p++, length--)
        rest = _mm_crc32_u8(rest, *p);
    return rest;
}

bool HasInstruction() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return has;
}
#endif

ULONG Update(ULONG crc, const UCHAR *p, SIZE_T length) {
#if defined(__x86_64__)
    if (HasInstruction())
        return UpdateByInstruction(crc, p, length);
#endif
    return UpdateByTable(crc, p, length);
}

} // namespace

ULONG VdCrc32c(const VOID *data, SIZE_T length) {
    return ~Update(0xFFFFFFFFu, static_cast<const UCHAR *>(data), length);
}

ULONG VdCrc32cOfStructure(const VOID *data, SIZE_T length, SIZE_T checksumOffset) {
    static const UCHAR zero[4] = {};
    const UCHAR *p = static_cast<const UCHAR *>(data);
    ULONG crc = Update(0xFFFFFFFFu, p, checksumOffset);
    crc = Update(crc, zero, 4);
    // Needs checksumOffset + 4 <= length, or the subtraction wraps. With length 4096 and offset 4
    // the pieces are 4, 4 and 4088 bytes.
    crc = Update(crc, p + checksumOffset + 4, length - checksumOffset - 4);
    return ~crc;
}
