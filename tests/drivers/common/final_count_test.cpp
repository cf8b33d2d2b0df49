// A count whose zero is final, hammered by threads that take and drop references while
// the owner drops the first one: exactly one release reaches zero and nothing is taken
// after it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "final_count.h"

TEST(FinalCountTest, RefusesAZeroCount) {
    LONG64 volatile count = 0;
    EXPECT_FALSE(PxReferenceUnlessZero(&count));
    EXPECT_EQ(count, 0);
    count = 2;
    EXPECT_TRUE(PxReferenceUnlessZero(&count));
    EXPECT_EQ(count, 3);
}

TEST(FinalCountTest, ZeroIsReachedOnceUnderContention) {
    for (int round = 0; round < 20; round++) {
        LONG64 volatile count = 1;
        std::atomic<int> zeros{0};
        std::atomic<int> takenAfterZero{0};
        auto release = [&] {
            if (InterlockedDecrement64(&count) == 0) {
                zeros++;
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; i++) {
                    if (PxReferenceUnlessZero(&count)) {
                        if (zeros.load() != 0) {
                            takenAfterZero++;
                        }
                        release();
                    }
                }
            });
        }
        std::this_thread::yield();
        release(); // the owner's reference
        for (auto &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(zeros.load(), 1);
        EXPECT_EQ(takenAfterZero.load(), 0);
        EXPECT_EQ(count, 0);
    }
}
