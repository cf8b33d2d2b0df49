#include "random.h"

#include "kernel_fixture.h"

#include <set>

namespace {

class RandomTest : public KernelTest {};

TEST_F(RandomTest, DrawsInOneTickDiffer) {
    // Far more draws than clock ticks pass: the state, not the time, keeps them apart.
    std::set<ULONG> seen;
    for (int i = 0; i < 1000; ++i) {
        seen.insert(PxRandom32());
    }
    EXPECT_GE(seen.size(), 999u);
}

TEST_F(RandomTest, FillRandom) {
    ULONG words[4] = {0, 0, 0, 0};
    EXPECT_EQ(PxFillRandom(0, words), STATUS_SUCCESS);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(PxFillRandom(4, words), STATUS_SUCCESS);
    EXPECT_TRUE(words[0] != words[1] || words[1] != words[2]);
    EXPECT_EQ(PxFillRandom(1, nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
