// The layout limits, little-endian fields and CRC-32 of partition tables, for their reader and
// their writer.
#pragma once

#include <ntddk.h>

#include <cstring>

namespace tvnt::disk {

constexpr ULONG MbrEntries = 446; // four 16-byte entries: +0 flag, +1 CHS start, +4 type, +5 CHS end,
                                  // +8 first sector, +12 sector count
constexpr UCHAR ProtectiveType = 0xEE;
// A GPT's entry array as any tool writes it (128 entries of 128 bytes), and far more; an array
// claimed larger is no table (its size comes from the disk, not from what the disk can hold).
constexpr ULONG MaxGptEntries = 128 * 128;
constexpr ULONGLONG MaxGptEntryBytes = 1 << 20;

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
