#include "exfat_layout.h"

const UCHAR ExfatUpcaseTable[EXFAT_UPCASE_BYTES] = {
#include "exfat_upcase_table.inc"
};

ULONG ExfatChecksum(ULONG checksum, const UCHAR *bytes, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        checksum = ((checksum >> 1) | (checksum << 31)) + bytes[i];
    }
    return checksum;
}
