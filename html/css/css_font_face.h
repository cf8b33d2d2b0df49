// Font faces: @font-face rules of the author sheets become entries that the host loads when a
// family they declare is first asked for; ReadFontFamilyName reads the family name a TrueType or
// OpenType font stores in its naming table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "css_token.h"

namespace zendra {

struct TZendraFontFaceSrc {
    std::string Url;    // as written, not resolved
    std::string Format; // lower case; empty without format()
};

class TZendraFontFaceEntry {
public:
    std::string Family; // as declared, case kept
    int32_t Weight = 400;
    uint8_t Style = 0; // 0 normal, 1 italic (also oblique)
    std::vector<TZendraFontFaceSrc> Sources;
    std::string BaseUrl; // of the style sheet, for resolving the sources
    // Written by the host.
    bool Loaded = false;
    bool Failed = false;
    uintptr_t FontHandle = 0;
    std::string FaceName;
};
using TZendraFontFaceList = std::vector<std::unique_ptr<TZendraFontFaceEntry>>;

class TZendraFontFaceRegistry {
public:
    TZendraFontFaceList Entries; // in the order of the rules in the document
};

// The block of one @font-face rule (grouped component values); none without a family or a source.
std::unique_ptr<TZendraFontFaceEntry> ParseFontFaceRule(const TZendraCssTokenList &block, const std::string &baseUrl);
// Appends one source per url() item of a src descriptor's value; local() and the like are skipped.
void ParseFontFaceSrc(const TZendraCssTokenList &tokens, std::vector<TZendraFontFaceSrc> &sources);
// The text without one pair of enclosing quotes of the same kind.
std::string UnquoteCss(std::string_view text);

// The font family (name id 1) of the font's naming table, as UTF-8: a Windows Unicode record, or
// else the first Macintosh Roman one; empty when the data holds none. Never reads outside the
// size bytes given.
std::string ReadFontFamilyName(const uint8_t *data, size_t size);

} // namespace zendra
