// Little- and big-endian field access on byte buffers (VHD is big-endian, the rest little-endian).
#pragma once

#include <nt/types.h>

// These readers assemble values byte by byte, so p needs no alignment.
inline USHORT VdLe16(const UCHAR *p) {
    return (USHORT)(p[0] | (p[1] << 8));
}
inline ULONG VdLe32(const UCHAR *p) {
    // Each byte is widened first; as an int, a top byte of 0x80 or more would shift into the sign
    // bit.
    return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}
inline ULONGLONG VdLe64(const UCHAR *p) {
    return VdLe32(p) | ((ULONGLONG)VdLe32(p + 4) << 32);
}
inline USHORT VdBe16(const UCHAR *p) {
    return (USHORT)((p[0] << 8) | p[1]);
}
inline ULONG VdBe32(const UCHAR *p) {
    return ((ULONG)p[0] << 24) | ((ULONG)p[1] << 16) | ((ULONG)p[2] << 8) | (ULONG)p[3];
}
inline ULONGLONG VdBe64(const UCHAR *p) {
    return ((ULONGLONG)VdBe32(p) << 32) | VdBe32(p + 4);
}

inline void VdPutLe16(UCHAR *p, USHORT v) {
    p[0] = (UCHAR)v;
    p[1] = (UCHAR)(v >> 8);
}
inline void VdPutLe32(UCHAR *p, ULONG v) {
    for (int i = 0; i < 4; i++)
        p[i] = (UCHAR)(v >> (8 * i));
}
inline void VdPutLe64(UCHAR *p, ULONGLONG v) {
    for (int i = 0; i < 8; i++)
        p[i] = (UCHAR)(v >> (8 * i));
}
inline void VdPutBe16(UCHAR *p, USHORT v) {
    p[0] = (UCHAR)(v >> 8);
    p[1] = (UCHAR)v;
}
inline void VdPutBe32(UCHAR *p, ULONG v) {
    // The highest byte goes first: 0x12345678 is stored as 12 34 56 78.
    for (int i = 0; i < 4; i++)
        p[i] = (UCHAR)(v >> (24 - 8 * i));
}

inline bool VdIsPowerOfTwo(ULONGLONG v) {
    // v & (v - 1) clears the lowest set bit, leaving zero if it was the only one; zero itself is
    // excluded.
    return v != 0 && (v & (v - 1)) == 0;
}
inline ULONGLONG VdRoundUp(ULONGLONG v, ULONGLONG a) {
    // Works for any nonzero a, as long as v + a - 1 does not wrap. With a = 512, 513 becomes 1024
    // and 512 stays.
    return (v + a - 1) / a * a;
}
// end = start + length without wrapping; false when the sum overflows.
inline bool VdAddNoWrap(ULONGLONG start, ULONGLONG length, ULONGLONG *end) {
    *end = start + length;
    // An unsigned sum that wrapped is smaller than start.
    return *end >= start;
}
