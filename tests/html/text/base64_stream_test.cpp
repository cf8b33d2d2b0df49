/*
 * Checks a stream that decodes base64 while it is being read from another stream. DecodeAll drains
 * it in blocks of a chosen size, so the same text can be tested with groups whole or cut apart.
 * The remaining tests cover input longer than the internal buffer, the end of data at the padding,
 * and the refusal to write or seek.
 */
#include "base64_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace zendra {
namespace {

// The source stream reads the text in place, so the text must outlive both streams.
std::string DecodeAll(std::string_view text, size_t block) {
    TReadOnlyStream source(text.data(), text.size());
    TBase64DecodingStream base64(source);
    std::string out;
    std::string buf(block, '\0');
    while (size_t n = base64.Read(buf.data(), block))
        out.append(buf, 0, n);
    // The position counts decoded bytes, not characters taken from the source.
    EXPECT_EQ(base64.Position(), out.size());
    return out;
}

TEST(Base64Stream, LenientDecoding) {
    // The explicit length of 10 keeps the zero byte inside that literal and adds its terminator,
    // which is skipped too. In "YR==" the last four bits of R are left over and dropped, so it
    // decodes like "YQ==".
    struct Case {
        const char *name;
        std::string text, expected;
    } cases[] = {
        {"empty", "", ""},
        {"one group", "YWJj", "abc"},
        {"padded one byte", "YQ==", "a"},
        {"padded two bytes", "YWI=", "ab"},
        {"line breaks and spaces skipped", "YW\r\nJj Z\tGVm", "abcdef"},
        {"any byte outside the alphabet skipped", std::string("Y!W*J\0j\x80\xFF", 10), "abc"},
        {"missing padding, two characters", "YQ", "a"},
        {"missing padding, three characters", "YWI", "ab"},
        {"lone character dropped", "YWJjZ", "abc"},
        {"padding ends the data", "YQ==YWJj", "a"},
        {"one = after two characters ends it", "YQ=x", "a"},
        {"= at the start of a group skipped", "YWJj=YQ==", "abca"},
        {"= after the first character skipped", "Y=Q==", "a"},
        {"leading = skipped", "==YQ", "a"},
        {"spaces inside the padding", "YQ = =", "a"},
        {"extra padding", "YQ=====", "a"},
        {"leftover bits ignored", "YR==", "a"},
        {"url-safe characters are not the alphabet", "-_-_YQ", "a"},
        {"all values", "+/+/", "\xFB\xFF\xBF"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DecodeAll(c.text, 4096), c.expected) << c.name;
        // Reading one byte at a time forces the stream to keep the rest of a decoded group for the
        // next call.
        EXPECT_EQ(DecodeAll(c.text, 1), c.expected) << c.name << " (one byte a read)";
    }
}

// Source data larger than the stream's input buffer, read in blocks that cut groups apart.
TEST(Base64Stream, LongInputInOddBlocks) {
    // The 15000 characters decode to 9000 bytes. Neither 7 nor 4096 is a multiple of 3, so reads
    // end in the middle of a group.
    std::string text, expected;
    for (int i = 0; i < 3000; ++i) {
        text += "AAEC\n"; // 00 01 02
        // The length is needed because the literal starts with a zero byte.
        expected += std::string("\0\1\2", 3);
    }
    EXPECT_EQ(DecodeAll(text, 7), expected);
    EXPECT_EQ(DecodeAll(text, 4096), expected);
}

TEST(Base64Stream, StopsReadingTheSourceAtThePadding) {
    // The letters after the padding are valid base64, so they would show up in the output if
    // decoding went on.
    std::string text = "YQ==rest";
    TReadOnlyStream source(text.data(), text.size());
    TBase64DecodingStream base64(source);
    char buf[16];
    EXPECT_EQ(base64.Read(buf, sizeof buf), 1u);
    EXPECT_EQ(base64.Read(buf, sizeof buf), 0u);
    // Once the end is reached it stays reached.
    EXPECT_EQ(base64.Read(buf, sizeof buf), 0u);
}

TEST(Base64Stream, IsForwardOnlyAndReadOnly) {
    TReadOnlyStream source("YWJj", 4);
    TBase64DecodingStream base64(source);
    EXPECT_THROW(base64.Write("x", 1), EStreamError);
    // Even a seek to the place where the stream already stands is refused.
    EXPECT_THROW(base64.Seek(0, TSeekOrigin::Beginning), EStreamError);
    EXPECT_THROW(base64.Seek(1, TSeekOrigin::Current), EStreamError);
    EXPECT_EQ(base64.Position(), 0u);
}

} // namespace
} // namespace zendra
