// Little-endian fields of the on-disk structures.
#pragma once

#include <cstdint>

namespace tvfat {

inline uint32_t Le16(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}
inline uint32_t Le32(const uint8_t *p) {
    return Le16(p) | Le16(p + 2) << 16;
}
// Only the low 16 bits of v are stored and higher bits are dropped, so Put32 can pass its whole
// value for the lower half.
inline void Put16(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

} // namespace tvfat
