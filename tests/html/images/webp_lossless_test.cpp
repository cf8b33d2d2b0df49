// Lossless streams written bit by bit: the prefix-table rules, the limits of the stream reader and
// the bounds of backward references and the colour cache.
#include "webp_lossless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zendra::test {
namespace {

// Bits least significant first, as the lossless reader takes them.
struct TBitWriter {
    std::vector<uint8_t> Bytes;
    size_t Used = 0;
    void Put(uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i, ++Used) {
            if (Used % 8 == 0)
                Bytes.push_back(0);
            Bytes.back() |= uint8_t(((value >> i) & 1) << (Used % 8));
        }
    }
    // A simple code of one symbol: reading it takes no bits.
    void OneSymbol(uint32_t symbol) {
        Put(1, 1);
        Put(0, 1);
        Put(symbol > 1, 1);
        Put(symbol, symbol > 1 ? 8 : 1);
    }
    // A simple code of two 8-bit symbols, the smaller coded 0.
    void TwoSymbols(uint32_t first, uint32_t second) {
        Put(1, 1);
        Put(1, 1);
        Put(1, 1);
        Put(first, 8);
        Put(second, 8);
    }
    // A normal code giving symbols 0 to 255 eight bits each; Flat(s) writes one.
    void FlatCode() {
        Put(0, 1);
        Put(12 - 4, 4); // twelve code-length code lengths, up to the one for length 8
        for (int i = 0; i < 12; ++i)
            Put(i == 11, 3);
        Put(1, 1); // a count of lengths follows
        Put(3, 3); // in 2 + 2 x 3 = 8 bits
        Put(256 - 2, 8);
    }
    void Flat(uint32_t symbol) {
        for (int b = 7; b >= 0; --b)
            Put((symbol >> b) & 1, 1);
    }
    // A normal code whose lengths are 0 or one other value: the code-length code gives both one bit.
    void NormalCode(const std::vector<uint8_t> &lengths) {
        static constexpr int kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        uint8_t used = 0;
        for (uint8_t l : lengths)
            used = l ? l : used;
        int count = 4;
        for (int i = 0; i < 19; ++i)
            if (kOrder[i] == used)
                count = std::max(count, i + 1);
        Put(0, 1);
        Put(uint32_t(count - 4), 4);
        for (int i = 0; i < count; ++i)
            Put(kOrder[i] == 0 || kOrder[i] == used, 3);
        Put(0, 1);
        for (uint8_t l : lengths)
            Put(l != 0, 1);
    }
    // A code of length bits, most significant first.
    void Code(uint32_t code, int length) {
        for (int b = length - 1; b >= 0; --b)
            Put((code >> b) & 1, 1);
    }
    // Five one-symbol codes: a pixel of this group takes no bits.
    void ConstantGroup(uint32_t argb) {
        OneSymbol((argb >> 8) & 0xff);
        OneSymbol((argb >> 16) & 0xff);
        OneSymbol(argb & 0xff);
        OneSymbol(argb >> 24);
        OneSymbol(0);
    }
};

TBitWriter Header(int32_t width, int32_t height) {
    TBitWriter w;
    w.Put(0x2f, 8);
    w.Put(uint32_t(width - 1), 14);
    w.Put(uint32_t(height - 1), 14);
    w.Put(0, 1);
    w.Put(0, 3);
    return w;
}

bool Decode(const TBitWriter &w, std::vector<uint32_t> &argb, int32_t &width, int32_t &height) {
    std::vector<uint8_t> rgba;
    if (!DecodeLosslessChunk(w.Bytes.data(), w.Bytes.size(), TWebPPixelLayout::plBGRA, rgba, width, height))
        return false;
    argb.resize(rgba.size() / 4);
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = uint32_t(rgba[4 * i]) | uint32_t(rgba[4 * i + 1]) << 8 | uint32_t(rgba[4 * i + 2]) << 16 |
                  uint32_t(rgba[4 * i + 3]) << 24;
    return true;
}

TEST(WebPLosslessTable, LengthRules) {
    struct TCase {
        const char *Name;
        std::vector<uint8_t> Lengths;
        int Size;
    } cases[] = {
        {"complete 1, 2, 2", {1, 2, 2}, 256},
        {"one code left unassigned: 1, 2", {1, 2}, 256},
        {"over-subscribed 1, 1, 1", {1, 1, 1}, 0},
        {"no code at all", {0, 0, 0}, 0},
        {"length above 15", {1, 16}, 0},
        {"one symbol", {0, 0, 5}, 256},
        {"long codes need a second level", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, 256 + 4},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TPrefixTableEntry> table(kPrefixScratchEntries, TPrefixTableEntry{0, 0});
        EXPECT_EQ(BuildPrefixTable(table.data(), kPrefixScratchEntries, kPrefixRootBits, c.Lengths.data(),
                                   int(c.Lengths.size())),
                  c.Size);
    }
}

// Lengths 1, 2 give symbol 0 the code 0 and symbol 1 the code 10; the code 11 is unassigned and
// reads as symbol 0 taking no bits. (libwebp refuses such incomplete codes.)
TEST(WebPLosslessTable, UnassignedCodeReadsSymbolZero) {
    std::vector<TPrefixTableEntry> table(kPrefixScratchEntries, TPrefixTableEntry{0, 0});
    const uint8_t lengths[] = {1, 2};
    ASSERT_EQ(BuildPrefixTable(table.data(), kPrefixScratchEntries, 8, lengths, 2), 256);
    const uint8_t bits[] = {0b11111010}; // 0 (symbol 0), then 10 (symbol 1), then 11...
    TLosslessBitReader reader;
    reader.Init(bits, 1);
    EXPECT_EQ(ReadSymbol(table.data(), reader), 0u);
    EXPECT_EQ(ReadSymbol(table.data(), reader), 1u);
    const int32_t before = reader.BitCount;
    EXPECT_EQ(ReadSymbol(table.data(), reader), 0u);
    EXPECT_EQ(reader.BitCount, before);
}

// Streams that differ in one feature; the pixel each gives when it decodes.
TEST(WebPLosslessStream, Limits) {
    struct TCase {
        const char *Name;
        std::function<void(TBitWriter &)> Body; // after a 1 x 1 header
        bool Decodes;
        uint32_t Pixel = 0x80402010;
    } cases[] = {
        {"plain", [](TBitWriter &w) { w.Put(0, 3), w.ConstantGroup(0x80402010); }, true},
        {"cache bits 11",
         [](TBitWriter &w) { w.Put(0, 1), w.Put(1, 1), w.Put(11, 4), w.Put(0, 1), w.ConstantGroup(0x80402010); }, true},
        {"cache bits 12", [](TBitWriter &w) { w.Put(0, 1), w.Put(1, 1), w.Put(12, 4); }, false},
        {"cache bits 0", [](TBitWriter &w) { w.Put(0, 1), w.Put(1, 1), w.Put(0, 4); }, false},
        {"four transforms",
         [](TBitWriter &w) {
             for (int i = 0; i < 4; ++i)
                 w.Put(1, 1), w.Put(2, 2);
             w.Put(0, 3), w.ConstantGroup(0x80402010);
         },
         true, 0x80c02090}, // green added to red and blue four times
        {"a fifth transform",
         [](TBitWriter &w) {
             for (int i = 0; i < 5; ++i)
                 w.Put(1, 1), w.Put(2, 2);
             w.Put(0, 3), w.ConstantGroup(0x80402010);
         },
         false},
        {"distance symbol 45 of 40",
         [](TBitWriter &w) {
             w.Put(0, 3);
             for (int i = 0; i < 4; ++i)
                 w.OneSymbol(0);
             w.OneSymbol(45);
         },
         false},
        {"reference before the first pixel",
         [](TBitWriter &w) {
             w.Put(0, 3);
             std::vector<uint8_t> green(280, 0);
             green[256] = 1; // the only symbol: a copy of length 1
             w.NormalCode(green);
             for (int i = 0; i < 3; ++i)
                 w.OneSymbol(0);
             w.OneSymbol(0); // distance code 1
         },
         false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TBitWriter w = Header(1, 1);
        c.Body(w);
        std::vector<uint32_t> argb;
        int32_t width = 0, height = 0;
        ASSERT_EQ(Decode(w, argb, width, height), c.Decodes);
        if (c.Decodes) {
            EXPECT_EQ(argb, std::vector<uint32_t>{c.Pixel});
        }
    }
}

// Distance code 1 is the pixel one row up; a colour-cache hit repeats a pixel seen before.
TEST(WebPLosslessStream, ReferencesAndCache) {
    TBitWriter w = Header(2, 2);
    w.Put(0, 1), w.Put(1, 1), w.Put(1, 4), w.Put(0, 1); // a cache of 2 entries, one group
    std::vector<uint8_t> green(256 + 24 + 2, 0);
    green[0x20] = green[256] = green[280] = green[281] = 2; // literal, copy of 1, cache 0 and 1
    w.NormalCode(green);
    w.TwoSymbols(0x40, 0x41), w.OneSymbol(0x10), w.OneSymbol(0xff), w.OneSymbol(0);
    w.Code(0, 2), w.Code(0, 1); // 0xff402010, lands in cache entry 1
    w.Code(0, 2), w.Code(1, 1); // 0xff412010, lands in cache entry 0
    w.Code(1, 2);               // copy one pixel from distance code 1: one row up
    w.Code(2, 2);               // cache entry 0
    std::vector<uint32_t> argb;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(Decode(w, argb, width, height));
    EXPECT_EQ(argb, (std::vector<uint32_t>{0xff402010, 0xff412010, 0xff402010, 0xff412010}));
}

// A 16384 x 16384 picture of two colours packs eight pixels into one, so its stored image is only
// 2048 pixels wide: it is refused for its real size before anything is decoded. Every pixel of
// this stream takes no bits, so without the check it would decode (a gigabyte of pixels).
TEST(WebPLosslessStream, HeaderSizeCheckedBeforePalettePacking) {
    auto stream = [](int32_t width, int32_t height) {
        TBitWriter w = Header(width, height);
        w.Put(1, 1), w.Put(3, 2), w.Put(1, 8); // colour indexing, two colours
        w.Put(0, 1);                           // the palette: no cache
        w.TwoSymbols(0, 255);
        w.OneSymbol(0), w.OneSymbol(0), w.OneSymbol(255), w.OneSymbol(0);
        w.Put(0, 1), w.Put(1, 1); // its two pixels: green 0, then green 255
        w.Put(0, 3);              // no more transforms, no cache, one group
        w.ConstantGroup(0xff000000);
        return w;
    };
    std::vector<uint32_t> argb;
    int32_t width = 0, height = 0;
    EXPECT_FALSE(Decode(stream(16384, 16384), argb, width, height));
    EXPECT_FALSE(Decode(stream(16384, 4097), argb, width, height));
    ASSERT_TRUE(Decode(stream(9, 2), argb, width, height));
    EXPECT_EQ(argb, std::vector<uint32_t>(18, 0xff000000));
}

// A group image naming groups 0 and 65535: the 65,534 groups between are read and dropped.
TEST(WebPLosslessGroups, OnlyGroupsInUseAreKept) {
    TBitWriter w;
    w.Put(1, 1), w.Put(0, 3); // a group image, tiles of 4
    w.Put(0, 1);              // its stream: no cache
    w.TwoSymbols(0, 255), w.TwoSymbols(0, 255), w.OneSymbol(0), w.OneSymbol(0), w.OneSymbol(0);
    w.Put(0, 1), w.Put(0, 1), w.Put(1, 1), w.Put(1, 1); // groups 0x0000, 0xffff
    for (uint32_t group = 0; group < 65536; ++group)
        w.ConstantGroup(group == 0 ? 0xff102030 : group == 65535 ? 0xff405060 : 0xff000000);
    TLosslessDecoder decoder;
    decoder.Reader.Init(w.Bytes.data(), w.Bytes.size());
    TVP8LMeta meta;
    ASSERT_TRUE(ReadPrefixCodeGroups(8, 1, 0, true, decoder, meta));
    ASSERT_EQ(meta.Groups.size(), 2u);
    EXPECT_EQ(meta.GroupImage, (std::vector<uint32_t>{0, 1}));
    std::vector<uint32_t> pixels(8);
    ASSERT_TRUE(DecodeEntropyPixels(decoder.Reader, meta, pixels.data(), 8, 1));
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0xff102030, 0xff102030, 0xff102030, 0xff102030, 0xff405060, 0xff405060,
                                             0xff405060, 0xff405060}));
}

// Groups in use, each 1280 table entries: 3276 fit the smallest budget of 2^22 entries, 3277 do not.
TEST(WebPLosslessGroups, TableBudget) {
    for (uint32_t groups : {3276u, 3277u}) {
        SCOPED_TRACE(groups);
        TBitWriter w = Header(int32_t(4 * groups), 1);
        w.Put(0, 1), w.Put(0, 1); // no transform, no cache
        w.Put(1, 1), w.Put(0, 3); // a group image of one row, one pixel per group
        w.Put(0, 1);
        w.FlatCode(), w.FlatCode(), w.OneSymbol(0), w.OneSymbol(0), w.OneSymbol(0);
        for (uint32_t g = 0; g < groups; ++g)
            w.Flat(g & 0xff), w.Flat(g >> 8);
        for (uint32_t g = 0; g < groups; ++g)
            w.ConstantGroup(0xff000000 | g);
        std::vector<uint32_t> argb;
        int32_t width = 0, height = 0;
        const bool decoded = Decode(w, argb, width, height);
        EXPECT_EQ(decoded, groups == 3276u);
        if (decoded) {
            EXPECT_EQ(argb[4 * 1234 + 3], 0xff000000 | 1234u);
        }
    }
}

} // namespace
} // namespace zendra::test
