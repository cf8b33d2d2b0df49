// Little-endian stores into a byte buffer, as the FAT and exFAT structures are laid out.
#pragma once

#include <ntddk.h>

inline void FmtPut16(PUCHAR at, ULONG value) {
    at[0] = static_cast<UCHAR>(value);
    at[1] = static_cast<UCHAR>(value >> 8);
}

inline void FmtPut32(PUCHAR at, ULONG value) {
    FmtPut16(at, value & 0xFFFF);
    FmtPut16(at + 2, value >> 16);
}

inline void FmtPut64(PUCHAR at, ULONGLONG value) {
    FmtPut32(at, static_cast<ULONG>(value));
    FmtPut32(at + 4, static_cast<ULONG>(value >> 32));
}
