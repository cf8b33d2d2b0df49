/*
 * Judges from one 512-byte sector whether it holds a believable partition table, giving up at the
 * first contradiction.
 */
#include "cli_disk_layout.h"

namespace {

// Built byte by byte, since the fields at 446 + 8 are not 4-byte aligned.
ULONG ReadLe32(const UCHAR *p) {
    return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}

} // namespace

bool CliIsPlausibleMbr(const UCHAR (&sector)[CLI_LAYOUT_SECTOR]) {
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    int active = 0;
    int used = 0;
    for (int entry = 0; entry < 4; ++entry) {
        const UCHAR *e = sector + 446 + entry * 16;
        if (e[0] != 0 && e[0] != 0x80)
            return false;
        if (e[0] == 0x80)
            ++active;
        UCHAR type = e[4];
        ULONG first = ReadLe32(e + 8);
        ULONG count = ReadLe32(e + 12);
        if (type != 0) {
            if (count == 0 || (first == 0 && type != 0xEE))
                return false;
            ++used;
        } else if (first != 0 || count != 0) {
            return false;
        }
    }
    // Four blank entries pass the loop, so a signature alone is turned down here.
    return active <= 1 && used >= 1;
}
