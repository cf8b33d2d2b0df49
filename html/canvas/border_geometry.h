// The used geometry of a box's border: the eight corner radii and the four sides, and what layout,
// painting and the host do with them: fitting radii into a box, growing and shrinking them by
// border and padding widths, and the shading of inset and outset borders. Also the computed
// forms these are made from (the radius longhands and the border sides of the computed style).
// Plain values: every operation changes only the record it is given.
#pragma once

#include <cstdint>

#include "css_length.h"
#include "web_color.h"
#include "zendra_types.h"

namespace zendra {

// Border and outline style keywords.
enum : uint8_t {
    bsNone = 0,
    bsHidden = 1,
    bsDotted = 2,
    bsDashed = 3,
    bsSolid = 4,
    bsDouble = 5,
    bsGroove = 6,
    bsRidge = 7,
    bsInset = 8,
    bsOutset = 9,
};

// One computed border side: the width as a length (pixels once computed), style and colour.
struct TZendraCssBorderSide {
    TZendraCssLength Width;
    uint8_t Style = bsNone;
    TZendraWebColor Color;
};

// The four computed sides, in the order left, top, right, bottom.
struct TZendraCssBorderSides {
    TZendraCssBorderSide Left, Top, Right, Bottom;
};

// The eight per-axis radius longhands, corner by corner.
struct TZendraCssCornerRadii {
    TZendraCssLength TopLeftX, TopLeftY, TopRightX, TopRightY, BottomRightX, BottomRightY, BottomLeftX, BottomLeftY;
};

// Used radii in pixels.
struct TZendraBorderRadii {
    float TopLeftX = 0, TopLeftY = 0, TopRightX = 0, TopRightY = 0;
    float BottomRightX = 0, BottomRightY = 0, BottomLeftX = 0, BottomLeftY = 0;

    static TZendraBorderRadii Uniform(float r) { return {r, r, r, r, r, r, r, r}; }
};

struct TZendraBorderSide {
    float Width = 0;
    uint8_t Style = bsNone;
    TZendraWebColor Color;
};

struct TZendraBorders {
    TZendraBorderSide Left, Top, Right, Bottom;
    TZendraBorderRadii Radii;
};

TZendraBorderRadii ClearBorderRadii();
// Negative radii become 0; NaN stays.
void ClampBorderRadii(TZendraBorderRadii &radii);
// Clamps, then fits each corner on its own into half the box, keeping its x : y ratio.
TZendraBorderRadii FitBorderRadii(TZendraBorderRadii &radii, float width, float height);
bool HasBorderRadius(const TZendraBorderRadii &radii);
// Each radius grows (or shrinks) by the side widths it meets; none goes below 0.
void GrowBorderRadii(TZendraBorderRadii &radii, const TZendraMargins &m);
void ShrinkBorderRadii(TZendraBorderRadii &radii, const TZendraMargins &m);
// The computed corners against the box (percentages of its width and height), fitted into it.
void ComputeBorderRadii(const TZendraCssCornerRadii &corners, TZendraBorderRadii &radii, float width, float height);

void InitBorderSide(TZendraBorderSide &side);
void MakeBorderSide(TZendraBorderSide &side, const TZendraCssBorderSide &computed);
void InitBorders(TZendraBorders &borders);
void InitBordersUniform(TZendraBorders &borders, float width, uint8_t style, const TZendraWebColor &color);
// The four sides from the computed ones; Radii untouched.
void ComputeBorders(TZendraBorders &borders, const TZendraCssBorderSides &computed);
bool HasCssBorderWidth(const TZendraCssBorderSides &computed);
// Some side's width is not 0 (NaN counts as not 0).
bool BordersHaveWidth(const TZendraBorders &borders);
// Inset and outset sides become solid sides, darkened or lightened by where they stand.
void ApplyBorder3DColors(TZendraBorders &borders);
void ShadeBorderSide(TZendraBorderSide &side, bool darken);

} // namespace zendra
