/*
 * Converts strictly between UTF-8 and UTF-16 and moves whole streams into and out of byte vectors.
 * Both conversions throw at the first malformed sequence, so a caller gets a complete result or
 * none. The stream helpers know nothing of encodings; a caller can feed what ReadStreamBytes
 * returns to DecodeUtf8, and what EncodeUtf8 returns to WriteStreamBytes.
 */
#include "xmljson_common.h"

#include <istream>
#include <ostream>

namespace mgr {
namespace {

// Being noreturn tells the compiler that extra and code are set on each path that gets past the
// lead byte tests.
[[noreturn]] void BadUtf8(size_t offset) {
    throw EXmlJsonUnicodeError("Invalid UTF-8 at byte " + std::to_string(offset));
}

bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::u16string DecodeUtf8(const uint8_t *bytes, size_t length, bool skipByteOrderMark) {
    std::u16string out;
    // No sequence yields more UTF-16 units than it has bytes, so this one reservation is enough.
    out.reserve(length);
    size_t i = 0;
    // Skipping moves the index and not the pointer, which is why reported offsets still count the
    // mark. When not skipped, it decodes to U+FEFF like other text.
    if (skipByteOrderMark && length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        i = 3;
    while (i < length) {
        size_t lead = i;
        uint8_t b = bytes[i];
        if (b < 0x80) {
            out += (char16_t)b;
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code;
        uint8_t low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            code = b & 0x0F;
            // Only the second byte needs a narrower range: after E0 a value below A0 would be
            // overlong, and after ED one above 9F would be a surrogate. F0 and F4 below are
            // limited likewise, against overlong forms and code points past U+10FFFF.
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            code = b & 0x07;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            BadUtf8(lead);
        }
        // i is below length here, so the subtraction cannot wrap. A sequence cut off by the end is
        // refused before its missing bytes are read.
        if (length - i - 1 < extra)
            BadUtf8(lead);
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        for (size_t k = 1; k <= extra; ++k) {
            uint8_t next = bytes[i + k];
            if (!IsContinuation(next) || (k == 1 && (next < low || next > high)))
                BadUtf8(lead);
            code = code << 6 | (next & 0x3F);
        }
        i += extra + 1;
        // Code points past 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // splits into D83D and DE00.
        if (code > 0xFFFF) {
            code -= 0x10000;
            out += (char16_t)(0xD800 + (code >> 10));
            out += (char16_t)(0xDC00 + (code & 0x3FF));
        } else {
            out += (char16_t)code;
        }
    }
    return out;
}

std::u16string DecodeUtf8(const std::vector<uint8_t> &bytes, bool skipByteOrderMark) {
    return DecodeUtf8(bytes.data(), bytes.size(), skipByteOrderMark);
}

std::vector<uint8_t> EncodeUtf8(const std::u16string &text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDFFF) {
            // Refuses a low surrogate that comes first, a high one at the end of the text, and a
            // high one not followed by a low one.
            if (code >= 0xDC00 || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                throw EXmlJsonUnicodeError("Invalid UTF-16 at character " + std::to_string(i + 2));
            // The reverse of the split in DecodeUtf8: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i then passes over the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out.push_back((uint8_t)code);
        } else if (code < 0x800) {
            out.push_back((uint8_t)(0xC0 | code >> 6));
            out.push_back((uint8_t)(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back((uint8_t)(0xE0 | code >> 12));
            out.push_back((uint8_t)(0x80 | ((code >> 6) & 0x3F)));
            out.push_back((uint8_t)(0x80 | (code & 0x3F)));
        } else {
            out.push_back((uint8_t)(0xF0 | code >> 18));
            out.push_back((uint8_t)(0x80 | ((code >> 12) & 0x3F)));
            out.push_back((uint8_t)(0x80 | ((code >> 6) & 0x3F)));
            out.push_back((uint8_t)(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// Grows the vector by one block, reads into it and trims it to what arrived, so the length need
// not be known beforehand.
std::vector<uint8_t> ReadStreamBytes(std::istream *stream) {
    if (!stream)
        throw EStreamError("Stream is not assigned");
    constexpr size_t kBlock = 16384;
    constexpr size_t kLargest = 2147483647;
    std::vector<uint8_t> bytes;
    for (;;) {
        size_t at = bytes.size();
        bytes.resize(at + kBlock);
        stream->read(reinterpret_cast<char *>(bytes.data() + at), kBlock);
        size_t got = (size_t)stream->gcount();
        // A short last block leaves the stream at its end, so the next read brings 0 bytes and
        // ends the loop.
        bytes.resize(at + got);
        if (got == 0)
            break;
        // Tested after each block, so the vector exceeds the limit by at most one block before the
        // throw.
        if (bytes.size() > kLargest)
            throw EStreamError("Stream is too large");
    }
    return bytes;
}

void WriteStreamBytes(std::ostream *stream, const std::vector<uint8_t> &bytes) {
    if (!stream)
        throw EStreamError("Stream is not assigned");
    if (!bytes.empty())
        stream->write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    // Tested even when there was nothing to write, so a stream that had already failed raises for
    // empty data too.
    if (!*stream)
        throw EStreamError("Stream write failed");
}

} // namespace mgr
