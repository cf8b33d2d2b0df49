#include <gtest/gtest.h>

#include <cstring>

#include "crc32c.h"

TEST(Crc32c, KnownValues) {
    EXPECT_EQ(VdCrc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(VdCrc32c("", 0), 0u);
    unsigned char s[16];
    std::memcpy(s,
                "ab\x11\x22\x33\x44"
                "cdefghijkl",
                16);
    unsigned char z[16];
    std::memcpy(z, s, 16);
    std::memset(z + 2, 0, 4);
    EXPECT_EQ(VdCrc32cOfStructure(s, 16, 2), VdCrc32c(z, 16));
}
