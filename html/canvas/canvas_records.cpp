/*
 * Tests corner radii and border widths, turns inset and outset sides into solid shaded ones, and
 * resets and keys font descriptions. The functions share no state and work on the record passed
 * in. A second ApplyBorder3DColors changes nothing, since no shaded style is left.
 */
#include "canvas_records.h"

#include <cstdio>

namespace zendra {

bool HasBorderRadius(const TZendraBorderRadii &r) {
    return r.TopLeftX > 0 || r.TopLeftY > 0 || r.TopRightX > 0 || r.TopRightY > 0 || r.BottomRightX > 0 ||
           r.BottomRightY > 0 || r.BottomLeftX > 0 || r.BottomLeftY > 0;
}

bool BordersHaveWidth(const TZendraBorders &b) {
    return b.Left.Width != 0 || b.Top.Width != 0 || b.Right.Width != 0 || b.Bottom.Width != 0;
}

namespace {
// Darker: c / 2; lighter: c + (127 - c / 2). Alpha stays; the side becomes solid.
void ShadeBorderSide(TZendraBorderSide &side, bool darken) {
    // A channel of 200 becomes 100 when darkened and 200 + 127 - 100 = 227 when lightened; 255
    // stays 255, so the byte cannot overflow.
    for (uint8_t *c : {&side.Color.R, &side.Color.G, &side.Color.B})
        *c = darken ? uint8_t(*c / 2) : uint8_t(*c + (127 - *c / 2));
    side.Color.CurrentColor = false;
    side.Style = kBorderSolid;
}
} // namespace

void ApplyBorder3DColors(TZendraBorders &b) {
    auto shaded = [](const TZendraBorderSide &s) { return s.Style == kBorderInset || s.Style == kBorderOutset; };
    if (!shaded(b.Left) && !shaded(b.Top) && !shaded(b.Right) && !shaded(b.Bottom))
        return;
    // The style is read for the argument before ShadeBorderSide replaces it with solid.
    for (TZendraBorderSide *side : {&b.Top, &b.Left})
        if (shaded(*side))
            ShadeBorderSide(*side, side->Style == kBorderInset);
    for (TZendraBorderSide *side : {&b.Bottom, &b.Right})
        if (shaded(*side))
            ShadeBorderSide(*side, side->Style == kBorderOutset);
}

void InitFontDescription(TZendraFontDescription &description) {
    description = TZendraFontDescription{};
}

std::string MakeFontKey(const TZendraFontDescription &d) {
    char buffer[160];
    // Nine significant digits keep different float sizes apart; the family is joined outside the
    // buffer, so a long list is not cut.
    std::snprintf(buffer, sizeof buffer, ":sz=%.9g:st=%u:va=%u:w=%d:ephs=%u:ephc=%s:ephp=%u", double(d.Size),
                  unsigned(d.Style), unsigned(d.Variant), int(d.Weight), unsigned(d.EmphasisStyle),
                  d.EmphasisColorSet ? d.EmphasisColor.ToHex().c_str() : "", unsigned(d.EmphasisPosition));
    return d.Family + buffer;
}

} // namespace zendra
