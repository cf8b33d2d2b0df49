/*
 * Turns a single component value into an image, trying none, then an address, then the gradient
 * functions. A gradient's arguments are split at commas; the first group is offered to the prelude
 * reader of its kind and, if refused there, is read as the first colour stop instead. The clause
 * readers share a convention: the cursor i moves past the tokens a clause used and stays put when
 * the clause is absent, so clauses can be tried in turn. A prelude is accepted only if the cursor
 * ends up at the end of its group. ReadStops takes the remaining groups, and a failure there drops
 * the whole gradient.
 */
#include "css_gradient.h"

#include "css_keywords.h"
#include "css_token_list.h"
#include "css_value_parts.h"
#include "css_values.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

TZendraGradientColorStop TZendraGradientColorStop::AtNothing(const TZendraWebColor &color) {
    TZendraGradientColorStop stop;
    stop.Color = color;
    return stop;
}

TZendraGradientColorStop TZendraGradientColorStop::AtLength(const TZendraWebColor &color,
                                                            const TZendraCssLength &length) {
    TZendraGradientColorStop stop = AtNothing(color);
    stop.Length = length;
    stop.HasLength = true;
    return stop;
}

TZendraGradientColorStop TZendraGradientColorStop::AtAngle(const TZendraWebColor &color, float angle) {
    TZendraGradientColorStop stop = AtNothing(color);
    stop.Angle = angle;
    stop.HasAngle = true;
    return stop;
}

// Built through AtLength with a default colour that means nothing, so IsHint has to be checked
// before Color is used.
TZendraGradientColorStop TZendraGradientColorStop::HintAtLength(const TZendraCssLength &length) {
    TZendraGradientColorStop stop = AtLength({}, length);
    stop.IsHint = true;
    return stop;
}

TZendraGradientColorStop TZendraGradientColorStop::HintAtAngle(float angle) {
    TZendraGradientColorStop stop = AtAngle({}, angle);
    stop.IsHint = true;
    return stop;
}

TZendraGradient::TZendraGradient(int32_t functionId) : FunctionId(functionId) {
    PositionX.SetPredefined(0);
    PositionY.SetPredefined(0);
    RadiusX.SetPredefined(0);
    RadiusY.SetPredefined(0);
}

bool TZendraGradient::IsLinear() const {
    return FunctionId == zsid_linear_gradient || FunctionId == zsid_repeating_linear_gradient;
}
bool TZendraGradient::IsRadial() const {
    return FunctionId == zsid_radial_gradient || FunctionId == zsid_repeating_radial_gradient;
}
bool TZendraGradient::IsConic() const {
    return FunctionId == zsid_conic_gradient || FunctionId == zsid_repeating_conic_gradient;
}
bool TZendraGradient::IsRepeating() const {
    return FunctionId == zsid_repeating_linear_gradient || FunctionId == zsid_repeating_radial_gradient ||
           FunctionId == zsid_repeating_conic_gradient;
}

namespace {

using TGroup = std::vector<TZendraCssToken *>;

// Gives null past the end, which lets the readers look one or two tokens ahead without checking
// the size first.
const TZendraCssToken *At(const TGroup &g, size_t i) {
    return i < g.size() ? g[i] : nullptr;
}

// The order is part of the data format: position plus 1 is stored in ColorSpace. So oklab, at 7,
// matches kGradientSpaceOklab (8) and hsl, at 11, matches kGradientSpaceFirstPolar (12). The polar
// spaces have to stay together at the end.
constexpr std::string_view kColorSpaces =
    "srgb;srgb-linear;display-p3;a98-rgb;prophoto-rgb;rec2020;lab;oklab;xyz;xyz-d50;xyz-d65;hsl;hwb;lch;oklch";
// Position plus 1 has to match the gh values: shorter is 0 + 1 = ghShorter, decreasing is 3 + 1 =
// ghDecreasing.
constexpr std::string_view kHueMethods = "shorter;longer;increasing;decreasing";

// "in <space> [<method> hue]" at i; false (nothing consumed) when absent.
bool ReadInterpolation(const TGroup &g, size_t &i, TZendraGradient &out) {
    if (!IsKeyword(At(g, i), "in") || !At(g, i + 1) || At(g, i + 1)->Kind != ctkIdent)
        return false;
    const int32_t space = KeywordPosition(TokenKeyword(At(g, i + 1)), kColorSpaces);
    if (space < 0)
        return false;
    out.ColorSpace = static_cast<uint8_t>(space + 1);
    i += 2;
    // A hue clause is read for polar spaces only. After a space such as srgb, or with an unknown
    // method, its words stay unread and the caller's check for leftover tokens refuses the
    // prelude.
    if (out.ColorSpace >= kGradientSpaceFirstPolar && At(g, i) && At(g, i)->Kind == ctkIdent &&
        IsKeyword(At(g, i + 1), "hue")) {
        const int32_t method = KeywordPosition(TokenKeyword(At(g, i)), kHueMethods);
        if (method >= 0) {
            out.HueMethod = static_cast<uint8_t>(method + 1);
            i += 2;
        }
    }
    return true;
}

uint32_t SideBit(const TZendraCssToken *t) {
    if (IsKeyword(t, "left"))
        return gfLeft;
    if (IsKeyword(t, "right"))
        return gfRight;
    if (IsKeyword(t, "top"))
        return gfTop;
    if (IsKeyword(t, "bottom"))
        return gfBottom;
    return 0;
}

// Reads an angle, or "to" with one or two sides. On failure neither i nor out has changed.
bool ReadDirection(const TGroup &g, size_t &i, TZendraGradient &out) {
    float angle = 0;
    if (ParseCssAngle(At(g, i), angle, false)) {
        out.Angle = angle;
        i += 1;
        return true;
    }
    if (!IsKeyword(At(g, i), "to"))
        return false;
    uint32_t first = SideBit(At(g, i + 1)), second = SideBit(At(g, i + 2));
    if (!first)
        return false;
    // A single side is turned into its angle at once. The next token may belong to another clause:
    // in "to right in oklab" two tokens are used, the angle is 90 and "in" is left for
    // ReadInterpolation.
    if (!second) {
        out.Angle = first == gfTop ? 0 : first == gfRight ? 90 : first == gfBottom ? 180 : 270;
        out.Flags = 0;
        i += 2;
        return true;
    }
    // Brings the horizontal side to the front, so "top left" and "left top" end up the same. Pairs
    // on one axis, such as "left right" or "top bottom", then fail the test below.
    if (first == gfTop || first == gfBottom)
        std::swap(first, second);
    if ((first != gfLeft && first != gfRight) || (second != gfTop && second != gfBottom))
        return false;
    // The angle towards a corner depends on the proportions of the box, so the corner is kept as
    // bits: top left is 4 | 1 = 5.
    out.Flags = first | second;
    i += 3;
    return true;
}

bool ReadLinearPrelude(const TGroup &g, TZendraGradient &out) {
    // Works on a scratch gradient so that out keeps its defaults when the group turns out to be a
    // colour stop, as in linear-gradient(red, blue).
    TZendraGradient scratch(0);
    size_t i = 0;
    // The direction and the colour space may come in either order, and either may be missing, but
    // not both.
    if (ReadDirection(g, i, scratch))
        ReadInterpolation(g, i, scratch);
    else if (ReadInterpolation(g, i, scratch))
        ReadDirection(g, i, scratch);
    else
        return false;
    if (i != g.size())
        return false;
    out.Angle = scratch.Angle;
    out.Flags = scratch.Flags;
    out.ColorSpace = scratch.ColorSpace;
    out.HueMethod = scratch.HueMethod;
    return true;
}

// "at <position>"; sets Flags and the position lengths.
bool ReadAtClause(const TGroup &g, size_t &i, TZendraGradient &out) {
    if (!IsKeyword(At(g, i), "at"))
        return false;
    // The position parser advances an int index of its own; i is updated only after it succeeds.
    int index = static_cast<int>(i + 1);
    TZendraCssLength x, y;
    if (!ParseBackgroundPosition(TZendraTokenSpan(g.data(), g.size()), index, x, y, false))
        return false;
    // Clears the centre bits ParseGradient presets, which would otherwise stay set in a conic
    // gradient next to the new position.
    out.Flags = 0;
    // Indexed by the keyword number of the parsed position: 0 left, 1 right, 2 top, 3 bottom, 4
    // center. With left for x and a length of 20% for y, Flags becomes 1 | 0x80 = 0x81 and
    // PositionY holds the 20%.
    static constexpr uint32_t kX[] = {gfLeft, gfRight, 0, 0, gfCenterX};
    static constexpr uint32_t kY[] = {0, 0, gfTop, gfBottom, gfCenterY};
    if (x.IsPredefined)
        out.Flags |= kX[x.KeywordIndex];
    else
        out.Flags |= gfLengthX, out.PositionX = x;
    if (y.IsPredefined)
        out.Flags |= kY[y.KeywordIndex];
    else
        out.Flags |= gfLengthY, out.PositionY = y;
    i = static_cast<size_t>(index);
    return true;
}

// Position plus 1 matches the ge values from geClosestCorner (1) to geFarthestSide (4). Zero is
// geExplicit and is not returned, so callers can test for > 0.
int32_t ExtentOf(const TZendraCssToken *t) {
    const int32_t k =
        t && t->Kind == ctkIdent
            ? KeywordPosition(TokenKeyword(t), "closest-corner;closest-side;farthest-corner;farthest-side")
            : -1;
    return k < 0 ? -1 : k + 1;
}

// An extent keyword, two radii or one radius; the number of radii given in radii.
bool ReadSize(const TGroup &g, size_t &i, TZendraGradient &out, int &radii) {
    if (int32_t extent = ExtentOf(At(g, i)); extent > 0) {
        out.Extent = static_cast<uint8_t>(extent);
        i += 1;
        return true;
    }
    TZendraCssLength rx, ry;
    const uint32_t both = plfLength | plfPercentage | plfNonNegative;
    // Two radii are tried before one, since the test for one would accept the first of a pair and
    // leave the second unread. Percentages are allowed only in a pair: "20px 10%" is read here,
    // while "50%" alone is refused below.
    if (ParseCssLength(At(g, i), rx, both) && ParseCssLength(At(g, i + 1), ry, both)) {
        out.RadiusX = rx, out.RadiusY = ry, out.Extent = geExplicit, radii = 2;
        i += 2;
        return true;
    }
    if (ParseCssLength(At(g, i), rx, plfLength | plfNonNegative)) {
        out.RadiusX = rx, out.Extent = geExplicit, radii = 1;
        i += 1;
        return true;
    }
    return false;
}

uint8_t ShapeOf(const TZendraCssToken *t) {
    return IsKeyword(t, "circle") ? gsCircle : IsKeyword(t, "ellipse") ? gsEllipse : 0;
}

// Accepts a colour space at either end but not at both, then shape and size in either order, then
// the centre. The result is collected in scratch and copied at the end, so a refused group, which
// may be a colour stop, changes nothing in out.
bool ReadRadialPrelude(const TGroup &g, TZendraGradient &out) {
    TZendraGradient scratch(0);
    size_t i = 0;
    const bool clauseFirst = ReadInterpolation(g, i, scratch);
    uint8_t shape = 0;
    int radii = 0;
    if ((shape = ShapeOf(At(g, i))) != 0) {
        ++i;
        ReadSize(g, i, scratch, radii);
    } else if (ReadSize(g, i, scratch, radii)) {
        if ((shape = ShapeOf(At(g, i))) != 0)
            ++i;
    }
    ReadAtClause(g, i, scratch);
    if (!clauseFirst)
        ReadInterpolation(g, i, scratch);
    if (i != g.size())
        return false;
    // One radius describes a circle and two describe an ellipse; a shape word that contradicts the
    // count is refused.
    if ((shape == gsEllipse && radii == 1) || (shape == gsCircle && radii == 2))
        return false;
    // Without a shape word the radii decide: "20px" alone makes a circle, while two radii, an
    // extent keyword or no size at all make an ellipse.
    scratch.Shape = shape ? shape : static_cast<uint8_t>(radii == 1 ? gsCircle : gsEllipse);
    out.Shape = scratch.Shape;
    out.Extent = scratch.Extent;
    out.RadiusX = scratch.RadiusX;
    out.RadiusY = scratch.RadiusY;
    out.Flags = scratch.Flags;
    out.PositionX = scratch.PositionX;
    out.PositionY = scratch.PositionY;
    out.ColorSpace = scratch.ColorSpace;
    out.HueMethod = scratch.HueMethod;
    return true;
}

// Writes straight into out, so after a failure part of a clause may remain there. Such a group
// starts with in, from or at, none of them a colour, so ReadStops refuses it as well and the
// gradient is dropped.
bool ReadConicPrelude(const TGroup &g, TZendraGradient &out) {
    size_t i = 0;
    const bool clauseFirst = ReadInterpolation(g, i, out);
    if (IsKeyword(At(g, i), "from")) {
        float angle = 0;
        if (!ParseCssAngle(At(g, i + 1), angle, false))
            return false;
        out.FromAngle = angle;
        i += 2;
    }
    ReadAtClause(g, i, out);
    if (!clauseFirst)
        ReadInterpolation(g, i, out);
    return i == g.size();
}

// A stop position: a length or percentage, or an angle for conic functions.
bool ReadPosition(const TZendraCssToken *t, bool angular, TZendraCssLength &length, float &angle) {
    if (angular)
        return ParseCssAngle(t, angle, true);
    return ParseCssLength(t, length, plfLength | plfPercentage);
}

// The first and the last group have to be colour stops, so the minimum of two groups also
// guarantees two colours. On failure Stops may be partly filled; ParseGradient then discards the
// gradient.
bool ReadStops(const std::vector<TGroup> &groups, size_t first, bool angular, TZendraGradient &out) {
    if (groups.size() - first < 2)
        return false;
    bool afterStop = false, afterHint = false;
    for (size_t k = first; k < groups.size(); ++k) {
        const TGroup &g = groups[k];
        TZendraCssLength length;
        float angle = 0;
        // A bare position is a hint only directly after a stop. At the start or after another hint
        // it falls through to the colour test and fails there.
        if (afterStop && g.size() == 1 && ReadPosition(g[0], angular, length, angle)) {
            out.Stops.push_back(angular ? TZendraGradientColorStop::HintAtAngle(angle)
                                        : TZendraGradientColorStop::HintAtLength(length));
            afterStop = false, afterHint = true;
            continue;
        }
        TZendraWebColor color;
        if (g.empty() || g.size() > 3 || !ParseCssColor(g[0], color))
            return false;
        if (g.size() == 1)
            out.Stops.push_back(TZendraGradientColorStop::AtNothing(color));
        // Two positions make two stops of the same colour: "red 10% 30%" adds red at 10% and red
        // at 30%, which gives a solid band between them.
        for (size_t p = 1; p < g.size(); ++p) {
            if (!ReadPosition(g[p], angular, length, angle))
                return false;
            out.Stops.push_back(angular ? TZendraGradientColorStop::AtAngle(color, angle)
                                        : TZendraGradientColorStop::AtLength(color, length));
        }
        afterStop = true, afterHint = false;
    }
    // Refuses a hint in last place, as it would have no following stop.
    return !afterHint;
}

} // namespace

std::unique_ptr<TZendraGradient> ParseGradient(const TZendraCssToken &value) {
    if (value.Kind != ctkFunction)
        return nullptr;
    // Compared with the six names rather than interned, so that other functions add no names.
    int32_t id = 0;
    for (int32_t candidate : {zsid_linear_gradient, zsid_repeating_linear_gradient, zsid_radial_gradient,
                              zsid_repeating_radial_gradient, zsid_conic_gradient, zsid_repeating_conic_gradient})
        if (SameTextAscii(value.Text, IdToString(candidate)))
            id = candidate;
    if (id == 0)
        return nullptr;
    auto gradient = std::make_unique<TZendraGradient>(id);
    if (!gradient->IsLinear())
        gradient->Flags = gfCenterX | gfCenterY;
    const std::vector<TGroup> groups = SplitTokensAtCommas(value.Children);
    bool prelude = gradient->IsLinear()   ? ReadLinearPrelude(groups[0], *gradient)
                   : gradient->IsRadial() ? ReadRadialPrelude(groups[0], *gradient)
                                          : ReadConicPrelude(groups[0], *gradient);
    // A refused prelude is no error yet: for (red, blue) the stops start at group 0, for (90deg,
    // red, blue) at group 1. A misspelt prelude fails here, because it is no colour.
    if (!ReadStops(groups, prelude ? 1 : 0, gradient->IsConic(), *gradient))
        return nullptr;
    return gradient;
}

// A null result means the value is no image at all, while none gives an object whose Kind stays
// ikNone; callers have to keep the two apart.
std::unique_ptr<TZendraImage> TZendraImage::Parse(const TZendraCssToken &value) {
    auto image = std::make_unique<TZendraImage>();
    if (value.Kind == ctkIdent && value.Text.size() == 4 && IsKeyword(&value, "none"))
        return image;
    std::string url;
    if (ParseUrlToken(&value, url)) {
        image->Kind = ikUrl;
        image->Url = url;
        return image;
    }
    if (auto gradient = ParseGradient(value)) {
        image->Kind = ikGradient;
        image->Gradient = std::move(gradient);
        return image;
    }
    return nullptr;
}

bool TZendraImage::IsEmpty() const {
    switch (Kind) {
    case ikUrl:
        return Url.empty();
    case ikGradient:
        return !Gradient || Gradient->IsEmpty();
    default:
        return true;
    }
}

} // namespace zendra
