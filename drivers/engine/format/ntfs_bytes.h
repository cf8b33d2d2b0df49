// Little-endian stores into a byte buffer, as every NTFS structure is laid out.
#pragma once

#include <ntddk.h>

inline void FmtNtfsPut16(UCHAR *at, ULONG value) {
    at[0] = static_cast<UCHAR>(value);
    at[1] = static_cast<UCHAR>(value >> 8);
}

inline void FmtNtfsPut32(UCHAR *at, ULONG value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<UCHAR>(value >> (8 * i));
}

inline void FmtNtfsPut64(UCHAR *at, ULONGLONG value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<UCHAR>(value >> (8 * i));
}

inline ULONG FmtNtfsGet16(const UCHAR *at) {
    return at[0] | (static_cast<ULONG>(at[1]) << 8);
}

inline ULONG FmtNtfsGet32(const UCHAR *at) {
    return at[0] | (static_cast<ULONG>(at[1]) << 8) | (static_cast<ULONG>(at[2]) << 16) |
           (static_cast<ULONG>(at[3]) << 24);
}

inline ULONGLONG FmtNtfsGet64(const UCHAR *at) {
    return FmtNtfsGet32(at) | (static_cast<ULONGLONG>(FmtNtfsGet32(at + 4)) << 32);
}

inline ULONG FmtNtfsAlign8(ULONG value) {
    return (value + 7) & ~7u;
}

// File reference: record number in the low 48 bits, sequence number in the high 16.
inline ULONGLONG FmtNtfsFileReference(ULONGLONG record, ULONG sequence) {
    return record | (static_cast<ULONGLONG>(sequence) << 48);
}
