// The text arithmetic of text fields: UTF-8 character steps over byte offsets, character counts,
// word separators, line-break normalisation and the size attributes of fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zendra {

// The end of the character that starts at pos (a sequence is sized by its lead byte and cut at
// the end of the text); the end stays the end.
int32_t Utf8NextCharPos(std::string_view text, int32_t pos);
// The start of the character before pos: the nearest byte at or before pos - 1 that is no
// continuation byte, or 0.
int32_t Utf8PrevCharPos(std::string_view text, int32_t pos);
int32_t Utf8CharCount(std::string_view text);
// The first count characters of the text.
std::string Utf8Prefix(std::string_view text, int32_t count);
// Outside the text, a byte up to 0x20, or one of ! " ' ( ) , . / : ; ?
bool IsWordSeparator(std::string_view text, int32_t pos);
// CR LF and lone CR become LF; in a single-line field every LF then becomes the replacement.
std::string NormalizeLineBreaks(std::string_view text, bool multiLine, std::string_view replacement);
// A whole positive integer, at most 1000; else the default.
int32_t ParseSizeAttribute(std::string_view text, int32_t def);

} // namespace zendra
