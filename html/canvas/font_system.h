// What the Windows font system gives the canvas, on fontconfig, pango and HarfBuzz: a font map
// and layout contexts set for fractional, unhinted widths; process-wide web fonts registered from
// memory; the family lookup that resolves a CSS family list; and the metrics policy.
#pragma once

#include <pango/pangocairo.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zendra {

// A font's vertical metrics in design units. The policy: ascent, descent and line gap are the
// OpenType typographic values when the OS/2 table asks for them (USE_TYPO_METRICS), otherwise the
// hhea values; x-height is OS/2 sxHeight, or the top of the glyph "x" when the table has none.
struct TZendraDesignMetrics {
    int32_t UnitsPerEm = 0;
    int32_t Ascent = 0, Descent = 0, LineGap = 0, XHeight = 0;
};

class TZendraFontSystem {
public:
    TZendraFontSystem();
    ~TZendraFontSystem();
    TZendraFontSystem(const TZendraFontSystem &) = delete;
    TZendraFontSystem &operator=(const TZendraFontSystem &) = delete;

    // Left-to-right or right-to-left layout context; both follow web fonts added since last asked.
    PangoContext *Context(bool rightToLeft);

    // The face for a CSS family list: the family ResolveFontFamily picks, the Windows families
    // standing in as their metric-compatible Liberation faces where there are some and as
    // fontconfig's generic families otherwise.
    std::string ResolveFamily(std::string_view familyList);

    // The design metrics of the face pango chose for a font.
    static bool QueryDesignMetrics(PangoFont *font, TZendraDesignMetrics &metrics);

    // Font-file bytes registered for every canvas of the process; 0 when the bytes hold no font.
    static uint64_t AddWebFont(const void *data, size_t size);
    static void RemoveWebFont(uint64_t handle);

private:
    void Refresh();
    bool FamilyInstalled(const std::string &family);

    PangoFontMap *FontMap = nullptr;
    PangoContext *LeftToRight = nullptr, *RightToLeft = nullptr;
    uint64_t Generation = 0;
    std::unordered_set<std::string> Families; // lower case
};

} // namespace zendra
