// Volume boot sectors that mean "the whole disk is the volume".
#include <cstring>

#include "vd_bytes.h"
#include "vd_partition.h"

namespace {

// FAT's text fields are informative only; the boot parameters must also make sense.
bool PlausibleFat(const UCHAR *s) {
    if (std::memcmp(s + 54, "FAT", 3) != 0 && std::memcmp(s + 82, "FAT", 3) != 0)
        return false;
    USHORT bytesPerSector = VdLe16(s + 11);
    UCHAR sectorsPerCluster = s[13];
    return bytesPerSector >= 512 && bytesPerSector <= 4096 && VdIsPowerOfTwo(bytesPerSector) &&
           VdIsPowerOfTwo(sectorsPerCluster) && s[21] >= 0xF0;
}

} // namespace

BOOLEAN VdIsVolumeBootSector(const UCHAR *s) {
    return std::memcmp(s + 3, "NTFS    ", 8) == 0 || std::memcmp(s + 3, "EXFAT   ", 8) == 0 ||
           std::memcmp(s + 3, "ReFS", 4) == 0 || PlausibleFat(s);
}
