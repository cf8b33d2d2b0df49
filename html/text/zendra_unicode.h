// UTF-8 decoding, stepping and repair, code-point appending, grapheme-cluster boundaries and the
// CJK and line-break classes of text layout. Positions are 0-based byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zendra {

constexpr int32_t kReplacementChar = 0xFFFD;

// One code point at position, which moves past what was consumed. A malformed sequence gives
// U+FFFD and consumes its lead byte and the valid continuation bytes before the fault. Past the
// end the result is 0 and position stays.
int32_t Utf8DecodeChar(std::string_view text, size_t &position);

// Moves position back to the start of the previous character; 0 stays 0.
void Utf8StepBack(std::string_view text, size_t &position);

// The byte position reached after count UTF-16 code units from position.
size_t Utf8AdvanceUtf16(std::string_view text, size_t position, int count);

// Appends the UTF-8 form; surrogates and values above U+10FFFF append nothing.
void Utf8AppendChar(std::string &text, int32_t codePoint);

// The text with every malformed sequence (as Utf8DecodeChar delimits it) replaced by U+FFFD.
std::string Utf8Repair(std::string_view text);

// 0 none, 1 L, 2 V, 3 T, 4 LV, 5 LVT, 6 tone mark.
int HangulSyllableType(int32_t codePoint);
bool HangulJoins(int32_t previous, int32_t next);

// Grapheme_Cluster_Break Extend, SpacingMark or ZWJ.
bool IsGraphemeExtend(int32_t codePoint);
// The Unicode Character Database version the grapheme-extend table was generated from.
const char *GraphemeTableUnicodeVersion();

// Where the grapheme cluster starting at position ends (text size at the end). A position at or
// past the end is returned unchanged.
size_t NextGraphemeBoundary(std::string_view text, size_t position);

// 0 other, 1 ideographic, 2 Hangul.
int GetCjkClass(int32_t codePoint);
// The CJK class, else 1 for the break-anywhere characters, else 0.
int GetBreakClass(int32_t codePoint);

} // namespace zendra
