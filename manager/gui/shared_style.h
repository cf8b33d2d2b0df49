// What every page of the manager shares: HTML text helpers (escaping, plain text with its layout
// kept, formatting whose inserted values come out bold), the twenty colour tokens with their light
// and dark values as CSS custom properties, the base style sheet, and the program's text resources
// (SVG icons) with the icon-and-text line built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mgr {

// "&", "<", ">" and the double quotation mark as entities; nothing else changes.
std::string EscapeHtml(std::string_view text);
// Escaped; CR LF and lone CR become LF, a tab four spaces, each pair of spaces " &nbsp;", LF "<br>".
std::string TextToHtml(std::string_view text);
// FormatText's placeholders ("%s", "%d", "%N:s", widths and precision; "%%" is one "%") with the
// literal text through TextToHtml and each inserted value through TextToHtml inside "<b>".
std::string FormatHtml(std::string_view format, const std::vector<std::string> &arguments);

enum TStyleToken : uint8_t {
    stAccent,
    stLink,
    stTrack,
    stOrange,
    stOrangeInk,
    stRed,
    stFillInfo,
    stFillGood,
    stFillBad,
    stFillDim,
    stChip,
    stNoteInk,
    stPlainBg,
    stPlainBd,
    stAttnBg,
    stAttnBd,
    stGoodBg,
    stGoodBd,
    stBadBg,
    stBadBd,
};
constexpr int kStyleTokenCount = stBadBd + 1;

struct TStyleTokenDef {
    const char *Name;
    uint32_t Light, Dark; // 0xRRGGBB
};
const TStyleTokenDef &StyleTokenDef(TStyleToken token);
uint32_t TokenColor(TStyleToken token, bool dark);
// "html{--accent:#4f8a00;...}" with every token's light or dark value.
std::string BuildColorVariables(bool dark);

// The light variables, then the dark ones inside a prefers-color-scheme: dark media rule.
const std::string &GetColorCss();
const std::string &GetBaseCss();

// The program's text resource of that name, trimmed of characters at or below the space; empty
// when there is none.
std::string LoadTextResource(std::string_view name);
// One line of the statistics: the resource's icon and the HTML beside it.
std::string StatLine(std::string_view iconResource, std::string_view html);

} // namespace mgr
