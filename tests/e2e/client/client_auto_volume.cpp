// Recording an auto volume with the engine's own request, as the manager's disk list does.
#include <cstdio>
#include <cstring>
#include <vector>

#include <windows.h>

#include "client.h"
#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "protocol/records.h"

// Only the first character of letter is used, so "R" and "R:" record the same drive.
int RunAddAutoVolume(const char *letter) {
    const char label[] = "AUTO";
    TvAutoVolumeRecord record{};
    record.DriveLetter = (USHORT)(unsigned char)letter[0];
    record.MountFlags = TV_MOUNT_MEMORY;
    record.VolumeSize = 64ull << 20;
    record.FileSystem = TvMakeFormatSpec(TV_FS_EXFAT, 0);
    // The length leaves out the terminating zero: 4 for "AUTO", the same count of bytes that
    // SendRecordWithLabel puts behind the record. The two must stay equal.
    record.LabelLength = (USHORT)std::strlen(label);
    bool ok = SendRecordWithLabel(IOCTL_TV_ADD_AUTO_VOLUME, &record, sizeof(record), label);
    if (ok)
        std::printf("auto volume %c recorded\n", letter[0]);
    else
        std::printf("auto volume refused (err %lu)\n", (unsigned long)GetLastError());
    return ok ? 0 : 1;
}
