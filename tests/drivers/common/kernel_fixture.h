// Boots the user-mode kernel and the library's lookaside lists around each test, and
// fails the test when it leaves pool behind.
#pragma once

#include <gtest/gtest.h>

#include <ntddk.h>
#include <nt/kernel.h>

#include "lookaside.h"

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvnt::Boot({}), STATUS_SUCCESS);
        ASSERT_EQ(PxLookasideCreateAll(), STATUS_SUCCESS);
    }
    void TearDown() override {
        tvnt::FailPoolAllocationAfter(0);
        PxLookasideDestroyAll();
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
    }
};
