/*
 * Checks VdCrc32c against fixed values and a slow bitwise reference, and VdCrc32cOfStructure
 * against a copy whose four checksum bytes are zeroed by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crc32c.h"

TEST(Crc32c, KnownValues) {
    EXPECT_EQ(VdCrc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(VdCrc32c("", 0), 0u);
    unsigned char s[16];
    // The literal is split because \x44 would otherwise take the hex digits c, d, e and f into its
    // escape; 2 + 4 + 10 characters fill s without a terminator.
    std::memcpy(s,
                "ab\x11\x22\x33\x44"
                "cdefghijkl",
                16);
    unsigned char z[16];
    std::memcpy(z, s, 16);
    std::memset(z + 2, 0, 4);
    EXPECT_EQ(VdCrc32cOfStructure(s, 16, 2), VdCrc32c(z, 16));
}

// Every length and alignment against a bit-at-a-time reference: the fast path takes eight bytes a
// step and the rest one by one.
TEST(Crc32c, MatchesTheBitwiseDefinition) {
    auto reference = [](const unsigned char *p, size_t n) {
        unsigned crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; i++) {
            crc ^= p[i];
            for (int k = 0; k < 8; k++)
                crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        }
        return ~crc;
    };
    std::vector<unsigned char> data(1 << 16);
    // A fixed seed gives the same bytes on every run, so a mismatch can be repeated.
    unsigned v = 12345;
    for (auto &b : data) {
        v = v * 1103515245u + 12345u;
        b = (unsigned char)(v >> 16);
    }
    for (size_t offset = 0; offset < 8; offset++)
        for (size_t length = 0; length < 80; length++)
            ASSERT_EQ(VdCrc32c(data.data() + offset, length), reference(data.data() + offset, length))
                << offset << " " << length;
    EXPECT_EQ(VdCrc32c(data.data() + 3, data.size() - 3), reference(data.data() + 3, data.size() - 3));
}
