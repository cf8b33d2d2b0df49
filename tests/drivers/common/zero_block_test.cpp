/*
 * Checks PxIsZeroBlock with a single non-zero byte moved through blocks of many lengths, then at
 * the limits of its arguments.
 */
#include "zero_block.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each length crosses a different step of the test: 128-byte blocks, 16-byte words, bytes.
TEST(PxIsZeroBlock, FindsTheOneNonZeroByteAnywhere) {
    const size_t lengths[] = {1, 15, 16, 17, 127, 128, 130, 143, 144, 300, 4096};
    for (size_t length : lengths) {
        std::vector<UCHAR> block(length + 1, 0);
        const UCHAR *p = block.data() + 1; // unaligned on purpose
        EXPECT_TRUE(PxIsZeroBlock(p, length)) << length;
        for (size_t at = 0; at < length; ++at) {
            block[1 + at] = 0x40;
            EXPECT_FALSE(PxIsZeroBlock(p, length)) << length << " at " << at;
            // Cleared again so that the next position holds the only non-zero byte.
            block[1 + at] = 0;
        }
    }
}

TEST(PxIsZeroBlock, EdgeCases) {
    std::vector<UCHAR> block(130, 0);
    // The last of 130 bytes: length 130 reaches it, length 129 stops just before.
    block[129] = 1;
    EXPECT_FALSE(PxIsZeroBlock(block.data(), 130));
    EXPECT_TRUE(PxIsZeroBlock(block.data(), 129));
    // An empty or null block does not count as zero.
    EXPECT_FALSE(PxIsZeroBlock(block.data(), 0));
    EXPECT_FALSE(PxIsZeroBlock(nullptr, 16));
}

} // namespace
