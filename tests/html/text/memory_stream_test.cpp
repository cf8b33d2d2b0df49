#include "memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zendra {
namespace {

TEST(MemoryStream, ReadOnlyStreamReadsAndSeeksWithoutCopying) {
    const char block[] = "abcdef";
    TReadOnlyStream s(block, 6);
    EXPECT_EQ(s.Memory(), reinterpret_cast<const uint8_t *>(block));
    char buf[8] = {};
    EXPECT_EQ(s.Read(nullptr, 0), 0u); // no buffer for nothing: UBSan checks the copy is not made
    EXPECT_EQ(s.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(s.Read(buf, 8), 2u);
    EXPECT_EQ(s.Read(buf, 8), 0u);
    EXPECT_EQ(s.Seek(-2, TSeekOrigin::End), 4u);
    EXPECT_EQ(s.Seek(1, TSeekOrigin::Current), 5u);
    EXPECT_EQ(s.Read(buf, 8), 1u);
    EXPECT_EQ(buf[0], 'f');
    EXPECT_EQ(s.Seek(100, TSeekOrigin::Beginning), 100u); // past the end: reads give 0
    EXPECT_EQ(s.Read(buf, 8), 0u);
    EXPECT_THROW(s.Seek(-7, TSeekOrigin::End), EStreamError);
    EXPECT_THROW(s.Seek(INT64_MIN, TSeekOrigin::Current), EStreamError);
    EXPECT_EQ(s.Position(), 100u); // a failed seek moves nothing
    EXPECT_THROW(s.Write("x", 1), EStreamError);
    EXPECT_EQ(std::string(block), "abcdef");
}

TEST(MemoryStream, GrowsOnWriteAndFillsGaps) {
    TMemoryStream s;
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Write("abc", 3), 3u);
    s.SetPosition(5);
    EXPECT_EQ(s.Write("z", 1), 1u);
    EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 'z'}));
    s.SetPosition(1);
    s.Write("XY", 2);
    EXPECT_EQ(s.Size(), 6u);
    s.SetPosition(0);
    char buf[6];
    EXPECT_EQ(s.Read(buf, 6), 6u);
    EXPECT_EQ(std::string(buf, 3), "aXY");
    EXPECT_EQ(s.Write("", 0), 0u);
    // A position near the top of the address range cannot take a write.
    s.Seek(INT64_MAX, TSeekOrigin::Beginning);
    s.Seek(INT64_MAX, TSeekOrigin::Current);
    EXPECT_THROW(s.Write("abc", 3), EStreamError);
    EXPECT_EQ(s.Size(), 6u);
}

} // namespace
} // namespace zendra
