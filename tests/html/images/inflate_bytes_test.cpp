/*
 * Checks InflateBytes on zlib streams built in memory from a repeatable byte pattern. A positive
 * expected size asks for exactly that many bytes, while 0 or -1 reads until the data ends. A table
 * covers good, damaged and cut input, and a separate test covers a cut stream read without a size,
 * which succeeds with the part that came.
 */
#include "image_fixtures.h"
#include "inflate_bytes.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace zendra::test {
namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes: v[0] is 0, but v[256] is
// (1792 + 1) mod 256 = 1.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

// DEFLATE without the zlib wrapper.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t> &data) {
    z_stream zs{};
    // Negative window bits tell zlib to leave out header and checksum; the window is still 32 KB.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // With room for the worst case, the single Z_FINISH call below can complete the stream.
    std::vector<uint8_t> out(deflateBound(&zs, uLong(data.size())));
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(InflateBytes, SizedAndUnsizedReads) {
    std::vector<uint8_t> twelve = Counting(12), big = Counting(65536);
    std::vector<uint8_t> damaged = ZlibCompress(Counting(4000));
    damaged[damaged.size() / 2] ^= 0xFF;
    std::vector<uint8_t> truncated = ZlibCompress(Counting(4000));
    truncated.resize(truncated.size() / 2);
    struct TCase {
        const char *Name;
        std::vector<uint8_t> Input;
        int64_t Expected;
        bool Ok;
        std::vector<uint8_t> Output;
    } cases[] = {
        {"sized 10 of 12 takes the first 10", ZlibCompress(twelve), 10, true, {twelve.begin(), twelve.begin() + 10}},
        {"sized 12 of 10 fails", ZlibCompress(Counting(10)), 12, false, {}},
        {"sized exact", ZlibCompress(twelve), 12, true, twelve},
        {"unsized 65,536 needs a second, short read", ZlibCompress(big), 0, true, big},
        {"unsized empty stream fails", ZlibCompress({}), 0, false, {}},
        {"raw DEFLATE without the wrapper fails", RawDeflate(twelve), 0, false, {}},
        {"empty input fails", {}, 12, false, {}},
        {"damaged data fails", damaged, 0, false, {}},
        {"truncated, sized, fails", truncated, 4000, false, {}},
        {"a size no stream of this length can reach fails", ZlibCompress(twelve), int64_t(1) << 40, false, {}},
    };
    for (const TCase &c : cases) {
        // Starting with stale bytes shows that a failed call also empties the output.
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(InflateBytes(c.Input, out, c.Expected), c.Ok) << c.Name;
        EXPECT_EQ(out, c.Output) << c.Name;
    }
}

TEST(InflateBytes, UnsizedTruncatedStreamKeepsWhatCame) {
    std::vector<uint8_t> data = Counting(200000), compressed = ZlibCompress(data), out;
    compressed.resize(compressed.size() / 2);
    // The same cut fails in the table above when a size is given.
    ASSERT_TRUE(InflateBytes(compressed, out, -1));
    ASSERT_GT(out.size(), 0u);
    ASSERT_LT(out.size(), data.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

} // namespace
} // namespace zendra::test
