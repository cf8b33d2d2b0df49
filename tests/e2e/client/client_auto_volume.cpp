// Recording an auto volume with the engine's own request, as the manager's disk list does.
#include <cstdio>
#include <cstring>
#include <vector>

#include <windows.h>

#include "client.h"
#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "protocol/records.h"

int RunAddAutoVolume(const char *letter) {
    const char label[] = "AUTO";
    TvAutoVolumeRecord record{};
    record.DriveLetter = (USHORT)(unsigned char)letter[0];
    record.MountFlags = TV_MOUNT_MEMORY;
    record.VolumeSize = 64ull << 20;
    record.FileSystem = TvMakeFormatSpec(TV_FS_EXFAT, 0);
    record.LabelLength = (USHORT)std::strlen(label);
    std::vector<BYTE> request(sizeof(record) + record.LabelLength);
    std::memcpy(request.data(), &record, sizeof(record));
    std::memcpy(request.data() + sizeof(record), label, record.LabelLength);

    HANDLE engine = CreateFileW(u"\\\\.\\TellvaneVolume", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (engine == INVALID_HANDLE_VALUE) {
        std::printf("cannot open the engine (err %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(engine, IOCTL_TV_ADD_AUTO_VOLUME, request.data(), (DWORD)request.size(), nullptr, 0,
                              &returned, nullptr);
    if (ok)
        std::printf("auto volume %c recorded\n", letter[0]);
    else
        std::printf("auto volume refused (err %lu)\n", (unsigned long)GetLastError());
    CloseHandle(engine);
    return ok ? 0 : 1;
}
