// What the JSON library shares with its callers: strict UTF-8 and UTF-16 conversions and the
// stream helpers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace mgr {

// Malformed UTF-8 or UTF-16.
class EXmlJsonUnicodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stream that is missing or too large.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises "Invalid UTF-8 at byte N" with the offset of the bad sequence's lead byte (the mark
// counted); overlong forms, surrogates and code points past U+10FFFF are refused.
std::u16string DecodeUtf8(const std::vector<uint8_t> &bytes, bool skipByteOrderMark);
std::u16string DecodeUtf8(const uint8_t *bytes, size_t length, bool skipByteOrderMark);
// Raises "Invalid UTF-16 at character N" for an unpaired surrogate.
std::vector<uint8_t> EncodeUtf8(const std::u16string &text);

// Every byte until the end; "Stream is not assigned" for null, "Stream is too large" past
// 2147483647 bytes.
std::vector<uint8_t> ReadStreamBytes(std::istream *stream);
void WriteStreamBytes(std::ostream *stream, const std::vector<uint8_t> &bytes);

} // namespace mgr
