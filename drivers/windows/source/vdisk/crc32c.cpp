#include "crc32c.h"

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

ULONG Update(ULONG crc, const UCHAR *p, SIZE_T length) {
    for (SIZE_T i = 0; i < length; i++)
        crc = kTable.Entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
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
    crc = Update(crc, p + checksumOffset + 4, length - checksumOffset - 4);
    return ~crc;
}
