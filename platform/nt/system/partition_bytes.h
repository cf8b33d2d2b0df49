// Little-endian fields and the CRC-32 of partition tables, for their reader and their writer.
#pragma once

#include <ntddk.h>

#include <cstring>

namespace tvnt::disk {

inline ULONG Le32(const UCHAR *at) {
    ULONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline ULONGLONG Le64(const UCHAR *at) {
    ULONGLONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline void PutLe32(UCHAR *at, ULONG value) {
    std::memcpy(at, &value, sizeof value);
}
inline void PutLe64(UCHAR *at, ULONGLONG value) {
    std::memcpy(at, &value, sizeof value);
}

// The CRC-32 of GPT headers and entry arrays (the reflected 0xEDB88320 polynomial).
inline ULONG Crc32(const UCHAR *data, SIZE_T size) {
    ULONG crc = 0xFFFFFFFF;
    for (SIZE_T i = 0; i < size; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

} // namespace tvnt::disk
