/*
 * Computes a node's record from its declared style and its parent's record, and turns CSS lengths
 * into pixels. Compute runs in a fixed order, because later steps read earlier results: colour
 * before whatever may be currentcolor, position and float before the display fix-up, the font
 * before lengths in em, ex or ch, and border styles before border widths. Parents must be computed
 * before their children, since inherited values come from the parent's finished record. A
 * TZendraStylePassScope asks the host for its defaults once and publishes them on the host for the
 * whole pass; outside a pass GetLengthContext gathers them for each call.
 */
#include "zendra_css_properties.h"

#include <algorithm>
#include <cmath>

#include "computed_field.h"
#include "declared_values.h"
#include "string_id.h"
#include "style_sharing.h"

namespace zendra {

namespace {

// Both ends count, so the result depends on the order of the display values in their enum.
bool IsDisplayIn(uint8_t display, int32_t first, int32_t last) {
    return display >= first && display <= last;
}

// Inline-level boxes that become block-level: floats, absolute positions, the root.
void Blockify(uint8_t &display, bool listItemToo) {
    // An inline table stays a table, while table parts from cdTableCaption to cdTableRowGroup
    // become plain blocks. A display not named here is left as it is. List items change only when
    // listItemToo is set, which ComputeDisplayFixUp does for the root.
    if (display == cdInlineTable)
        display = cdTable;
    else if (display == cdInline || display == cdInlineBlock || IsDisplayIn(display, cdTableCaption, cdTableRowGroup) ||
             (listItemToo && display == cdListItem))
        display = cdBlock;
}

TZendraLengthContext HostContext(TZendraStyleHost *host) {
    TZendraLengthContext context;
    context.Host = host;
    context.Media.Clear();
    if (host)
        host->GetStyleDefaults(context);
    // Taken after the host has answered, since GetStyleDefaults may change DefaultFontSize.
    // Without a host the context keeps its own default.
    context.RootFontSize = context.DefaultFontSize;
    return context;
}

// The root's computed font size, when it has one, counts rem for everything under it.
void TakeRootFontSize(const TZendraStyleSource &source, TZendraLengthContext &context) {
    // Climbs to the topmost node. When source is itself the top, RootFontSize keeps the host's
    // default, because the root's own font is what is about to be computed.
    const TZendraStyleSource *top = &source;
    while (const TZendraStyleSource *parent = top->GetStyleParent())
        top = parent;
    if (top != &source && top->GetComputedStyle().FontSize() > 0)
        context.RootFontSize = top->GetComputedStyle().FontSize();
}

} // namespace

// The background is allocated with the record, so that readers such as
// TZendraStyleSharing::Remember can follow the pointer without a test.
TZendraCssProperties::TZendraCssProperties() : Background(std::make_unique<TZendraBackground>()) {}

TZendraCssProperties::~TZendraCssProperties() = default;

// The declared z-index as a whole number, with a keyword such as auto giving 0. Halves go to the
// even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int32_t TZendraCssProperties::ZIndex() const {
    if (ZIndexValue.IsPredefined)
        return 0;
    const double v = std::nearbyint(static_cast<double>(ZIndexValue.Value));
    // NaN fails both range tests below, and casting it to an integer would be undefined.
    if (std::isnan(v))
        return 0;
    // Also needed before the cast: 3000000000 does not fit an int32_t and gives 2147483647.
    if (v >= 2147483648.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647;
    return static_cast<int32_t>(v);
}

// The used line height is at least the font's height: with a height of 16, a LineHeightPx of 12
// gives 16 and one of 24 gives 24. If either is NaN, the font's height is returned as it is.
float TZendraCssProperties::LineHeight() const {
    const float height = FontMetrics.Height;
    if (std::isnan(height) || std::isnan(LineHeightPx))
        return height;
    return height > LineHeightPx ? height : LineHeightPx;
}

TZendraWebColor TZendraCssProperties::GetColorProperty(const TZendraDeclaredValues &e, int32_t propertyId,
                                                       bool inherited, const TZendraWebColor &def,
                                                       TColorField field) const {
    const TZendraWebColor color = e.GetColorProperty(propertyId, inherited, def, field);
    // Color must already be computed for this element, since currentcolor is replaced by it here
    // and the stored value is a real colour.
    return color.CurrentColor ? Color : color;
}

TZendraWebColor TZendraCssProperties::GetColorProperty(const TZendraDeclaredValues &e, int32_t propertyId,
                                                       bool inherited, const TZendraWebColor &def,
                                                       TZendraWebColor TZendraCssProperties::*member) const {
    const TZendraWebColor color = e.GetColorProperty(propertyId, inherited, def, member);
    return color.CurrentColor ? Color : color;
}

// Opens a style pass unless the host already has one. A nested scope returns before it sets Host,
// so it uses the outer pass's answers and its destructor leaves them in place.
TZendraStylePassScope::TZendraStylePassScope(const TZendraStyleSource &source) {
    TZendraStyleHost *host = source.GetStyleHost();
    if (!host || host->StylePass)
        return;
    Host = host;
    Context = HostContext(host);
    TakeRootFontSize(source, Context);
    Sharing = std::make_unique<TZendraStyleSharing>();
    // The host holds plain pointers into this scope, so the scope must stay where it is until its
    // destructor withdraws them.
    host->StylePass = &Context;
    host->StyleSharing = Sharing.get();
}

TZendraStylePassScope::~TZendraStylePassScope() {
    // Only the scope that opened the pass closes it. The pointers are cleared before the members
    // they point to are destroyed.
    if (Host) {
        Host->StylePass = nullptr;
        Host->StyleSharing = nullptr;
    }
}

TZendraLengthContext GetLengthContext(const TZendraStyleSource &source) {
    TZendraStyleHost *host = source.GetStyleHost();
    // The root never takes the pass's context: once the root has been computed, that context
    // counts rem in the root's own font size, and restyling the root would build on its previous
    // result.
    if (host && host->StylePass && source.GetStyleParent())
        return *host->StylePass;
    TZendraLengthContext context = HostContext(host);
    TakeRootFontSize(source, context);
    return context;
}

// Converts a length that needs no percentage base: 1.5em with a font size of 16 gives 24. A
// keyword gives 0. A percentage comes back as its bare number, 50% as 50, so callers that have a
// base use LengthToPixels.
float CssLengthToPixels(const TZendraCssLength &length, const TZendraFontMetrics &metrics,
                        const TZendraLengthContext &context) {
    if (length.IsPredefined)
        return 0;
    const double v = length.Value;
    const double w = context.Media.Width, h = context.Media.Height;
    double px;
    switch (length.Units) {
    case cssUnitsEm:
        px = v * metrics.Size;
        break;
    case cssUnitsEx:
        px = v * metrics.XHeight;
        break;
    case cssUnitsCh:
        px = v * metrics.ChWidth;
        break;
    case cssUnitsRem:
        px = v * context.RootFontSize;
        break;
    case cssUnitsIn:
    case cssUnitsCm:
    case cssUnitsMm:
    case cssUnitsPt:
    case cssUnitsPc: {
        float out = 0;
        AbsoluteUnitToPixels(length.Value, length.Units, out);
        px = out;
        break;
    }
    default: // viewport units; none, %, px, fr, calc: the stored value
        // False means the unit is not a viewport unit, and the stored number is then taken as it
        // stands.
        if (!ViewportUnitToPixels(v, length.Units, w, h, px))
            px = v;
        break;
    }
    return ClampLengthValue(static_cast<float>(px));
}

// Percentages count against base, so 50% of 200 is 100; every other length goes through
// CssLengthToPixels.
float LengthToPixels(const TZendraCssLength &length, const TZendraFontMetrics &metrics, float base,
                     const TZendraLengthContext &context) {
    if (!length.IsPredefined && length.Units == cssUnitsPercentage)
        return ClampLengthValue(length.CalcPercent(base));
    return CssLengthToPixels(length, metrics, context);
}

// Rewrites a length in place as pixels, so 2em at a font size of 16 becomes 32px. Keywords, bare
// numbers, percentages, fr and calc values keep their form for whoever knows what they count
// against. A second call changes nothing, which lets inherited values, already resolved in the
// parent, pass through again.
void ResolveAbsoluteLength(TZendraCssLength &length, const TZendraFontMetrics &metrics,
                           const TZendraLengthContext &context) {
    if (length.IsPredefined)
        return;
    switch (length.Units) {
    case cssUnitsPx:
        // NaN needs its own test, because comparing it with the limit is false.
        if (std::isnan(length.Value) || std::fabs(length.Value) > kCssLengthLimit)
            length.Value = ClampLengthValue(length.Value);
        return;
    case cssUnitsNone:
    case cssUnitsPercentage:
    case cssUnitsFr:
    case cssUnitsCalc:
        return;
    default:
        length = PixelLength(CssLengthToPixels(length, metrics, context));
    }
}

void ResolveBorderWidth(TZendraCssLength &length, const TZendraFontMetrics &metrics,
                        const TZendraLengthContext &context) {
    if (length.IsPredefined || length.Units == cssUnitsPercentage)
        return;
    const float px = CssLengthToPixels(length, metrics, context);
    // Widths become whole pixels, but a thin line does not vanish: 0.4 becomes 1, 2.7 becomes 2
    // and 0 stays 0.
    length = PixelLength(px > 0 && px < 1 ? 1 : std::floor(px));
}

// A null source gives an empty list. The source must not be the destination itself, which is
// cleared before the copy; the same holds for the two functions below.
void CopyIntList(const std::vector<int32_t> *source, std::vector<int32_t> &destination) {
    destination.clear();
    if (source)
        destination = *source;
}

void CopyLengthList(const std::vector<TZendraCssLength> *source, std::vector<TZendraCssLength> &destination) {
    destination.clear();
    if (source)
        destination = *source;
}

void CopySizeList(const std::vector<TZendraCssSize> *source, std::vector<TZendraCssSize> &destination) {
    destination.clear();
    if (source)
        destination = *source;
}

// Usable only inside Compute, between ComputeFont and the end: it reads FontMetrics and follows
// LengthContext, which is null at other times. As the result is stored in pixels, a child inherits
// the parent's size and not its factor: a text indent of 2em at a font size of 10 reaches the
// child as 20px, whatever the child's font.
TZendraCssLength TZendraCssProperties::ResolvedLength(const TZendraDeclaredValues &e, int32_t propertyId,
                                                      bool inherited, const TZendraCssLength &def,
                                                      TLengthField field) const {
    TZendraCssLength length = e.GetLengthProperty(propertyId, inherited, def, field);
    ResolveAbsoluteLength(length, FontMetrics, *LengthContext);
    return length;
}

// The first case that fits wins. Hidden and absolutely positioned boxes lose their float, so later
// code need not test for that pair. A floated picture with display inline becomes a block, as the
// float case comes before the one for replaced content.
void TZendraCssProperties::ComputeDisplayFixUp(const TZendraStyleSource &source) {
    if (Display == cdNone) {
        Float = 0;
    } else if (Position == cpAbsolute || Position == cpFixed) {
        Float = 0;
        Blockify(Display, false);
    } else if (Float != 0) {
        Blockify(Display, false);
    } else if (!source.GetStyleParent()) {
        Blockify(Display, true);
    } else if (source.HasReplacedContent() && Display == cdInline) {
        Display = cdInlineBlock;
    }
}

// None of these inherits unless the declaration says so. Percentages and the auto keyword stay in
// the record, as their base is not known here.
void TZendraCssProperties::ComputeBoxLengths(const TZendraDeclaredValues &e) {
    const TZendraCssLength autoLength = KeywordLength(0), zero = UnitLength(0, cssUnitsNone);
    Width = ResolvedLength(e, zsid_width, false, autoLength, ZENDRA_FIELD(Width));
    Height = ResolvedLength(e, zsid_height, false, autoLength, ZENDRA_FIELD(Height));
    MinWidth = ResolvedLength(e, zsid_min_width, false, autoLength, ZENDRA_FIELD(MinWidth));
    MinHeight = ResolvedLength(e, zsid_min_height, false, autoLength, ZENDRA_FIELD(MinHeight));
    MaxWidth = ResolvedLength(e, zsid_max_width, false, autoLength, ZENDRA_FIELD(MaxWidth));
    MaxHeight = ResolvedLength(e, zsid_max_height, false, autoLength, ZENDRA_FIELD(MaxHeight));
    Margin.Left = ResolvedLength(e, zsid_margin_left, false, zero, ZENDRA_FIELD(Margin.Left));
    Margin.Right = ResolvedLength(e, zsid_margin_right, false, zero, ZENDRA_FIELD(Margin.Right));
    Margin.Top = ResolvedLength(e, zsid_margin_top, false, zero, ZENDRA_FIELD(Margin.Top));
    Margin.Bottom = ResolvedLength(e, zsid_margin_bottom, false, zero, ZENDRA_FIELD(Margin.Bottom));
    Padding.Left = ResolvedLength(e, zsid_padding_left, false, zero, ZENDRA_FIELD(Padding.Left));
    Padding.Right = ResolvedLength(e, zsid_padding_right, false, zero, ZENDRA_FIELD(Padding.Right));
    Padding.Top = ResolvedLength(e, zsid_padding_top, false, zero, ZENDRA_FIELD(Padding.Top));
    Padding.Bottom = ResolvedLength(e, zsid_padding_bottom, false, zero, ZENDRA_FIELD(Padding.Bottom));
}

void TZendraCssProperties::ComputeBorders(const TZendraDeclaredValues &e) {
    // Pointers to members let one loop body serve all four sides.
    struct SideIds {
        TZendraCssBorderSide TZendraCssBorderSides::*Side;
        int32_t Width, Style, Color;
    };
    static constexpr SideIds kSides[] = {
        {&TZendraCssBorderSides::Left, zsid_border_left_width, zsid_border_left_style, zsid_border_left_color},
        {&TZendraCssBorderSides::Right, zsid_border_right_width, zsid_border_right_style, zsid_border_right_color},
        {&TZendraCssBorderSides::Top, zsid_border_top_width, zsid_border_top_style, zsid_border_top_color},
        {&TZendraCssBorderSides::Bottom, zsid_border_bottom_width, zsid_border_bottom_style, zsid_border_bottom_color},
    };
    // Null for the root, where an inherit falls back to the same value as no declaration.
    const TZendraCssProperties *parent = e.ParentStyle;
    auto parentSide = [&](const SideIds &ids) -> const TZendraCssBorderSide * {
        return parent ? &(parent->Border.*ids.Side) : nullptr;
    };
    // Declared colour, inherit, or the element's colour (a declared currentcolor included).
    for (const SideIds &ids : kSides) {
        const TZendraPropertyValue &value = e.DeclaredStyle.GetProperty(ids.Color);
        TZendraWebColor color = Color;
        if (value.Kind == pkColor && !value.Color.CurrentColor)
            color = value.Color;
        else if (value.Kind == pkInherit && parentSide(ids))
            color = parentSide(ids)->Color;
        (Border.*ids.Side).Color = color;
    }
    // The styles of all sides are settled before the widths, which depend on them.
    for (const SideIds &ids : kSides) {
        const TZendraPropertyValue &value = e.DeclaredStyle.GetProperty(ids.Style);
        uint8_t style = bsNone;
        if (value.Kind == pkKeyword)
            style = static_cast<uint8_t>(value.Keyword);
        else if (value.Kind == pkInherit && parentSide(ids))
            style = parentSide(ids)->Style;
        (Border.*ids.Side).Style = style;
    }
    for (const SideIds &ids : kSides) {
        TZendraCssBorderSide &side = Border.*ids.Side;
        const TZendraPropertyValue &value = e.DeclaredStyle.GetProperty(ids.Width);
        // Three pixels is the width when none is declared.
        side.Width = PixelLength(3);
        if (value.Kind == pkLength)
            side.Width = value.Length;
        else if (value.Kind == pkInherit && parentSide(ids))
            side.Width = parentSide(ids)->Width;
        // A side without a visible style takes no room: a declared width of 5px with style none
        // ends as 0. This must come after the width has been chosen, or the declaration would put
        // it back.
        if (side.Style == bsNone || side.Style == bsHidden)
            side.Width = UnitLength(0, cssUnitsNone);
        ResolveBorderWidth(side.Width, FontMetrics, *LengthContext);
    }
}

// Keeps two results: LineHeightPx for this element and LineHeightValue for its children to
// inherit. A factor of 1.5 at font size 20 gives 30, and a child with font size 10 applies the
// factor again and gets 15. With 150% the parent also gets 30, but the child inherits 30px. A
// keyword takes the font's own height.
void TZendraCssProperties::ComputeLineHeight(const TZendraDeclaredValues &e) {
    LineHeightValue =
        e.GetLengthProperty(zsid_line_height, true, KeywordLength(0), &TZendraCssProperties::LineHeightValue);
    if (LineHeightValue.IsPredefined) {
        LineHeightPx = FontMetrics.Height;
    } else if (LineHeightValue.Units == cssUnitsNone) {
        LineHeightPx = FontSize() * LineHeightValue.Value; // the factor itself is inherited
    } else if (LineHeightValue.Units == cssUnitsPercentage) {
        LineHeightPx = FontSize() * LineHeightValue.Value / 100;
        LineHeightValue = PixelLength(LineHeightPx);
    } else {
        LineHeightPx = CssLengthToPixels(LineHeightValue, FontMetrics, *LengthContext);
        LineHeightValue = PixelLength(LineHeightPx);
    }
}

void TZendraCssProperties::Compute(TZendraStyleSource &source) {
    TZendraStyle *declared = source.GetDeclarations();
    // A node without declarations keeps the record it has; nothing is reset.
    if (!declared)
        return;
    const TZendraStyleSource *parentSource = source.GetStyleParent();
    const TZendraDeclaredValues e{*declared, parentSource ? &parentSource->GetComputedStyle() : nullptr};
    using P = TZendraCssProperties;
    TZendraStyleHost *host = source.GetStyleHost();

    // 1. The host's answers: those of the style pass, or asked now outside one. The root element
    // counts its rem in the host's default size, not in its own.
    TZendraLengthContext context = GetLengthContext(source);
    // Points at a local, so it is valid only until the end of this call and is cleared there.
    LengthContext = &context;

    // 2, 3. Colour and keywords.
    Color = e.GetColorProperty(zsid_color, true, TZendraWebColor::Black(), &P::Color);
    // The same member names the field to fill here and the parent's field to inherit from.
    auto keyword = [&](int32_t id, bool inherited, int32_t def, uint8_t P::*member) {
        this->*member = static_cast<uint8_t>(e.GetEnumProperty(id, inherited, def, member));
    };
    keyword(zsid_position, false, cpStatic, &P::Position);
    keyword(zsid_display, false, cdInline, &P::Display);
    keyword(zsid_visibility, true, 0, &P::Visibility);
    keyword(zsid_user_select, true, 0, &P::UserSelect);
    keyword(zsid_float, false, 0, &P::Float);
    keyword(zsid_clear, false, 0, &P::Clear);
    keyword(zsid_appearance, false, 0, &P::Appearance);
    keyword(zsid_box_sizing, false, 0, &P::BoxSizing);
    keyword(zsid_overflow, false, 0, &P::Overflow);
    // The default is the overflow computed on the line before, so a lone overflow declaration also
    // sets the horizontal one.
    keyword(zsid_overflow_x, false, Overflow, &P::OverflowX);
    keyword(zsid_text_align, true, 0, &P::TextAlign);
    keyword(zsid_vertical_align, false, 0, &P::VerticalAlign);
    keyword(zsid_text_transform, true, 0, &P::TextTransform);
    keyword(zsid_white_space, true, 0, &P::WhiteSpace);
    keyword(zsid_overflow_wrap, true, 0, &P::OverflowWrap);
    keyword(zsid_caption_side, true, 0, &P::CaptionSide);

    // 4, 5. Display fix-up, then the font that em, ex, ch and the line height count in.
    ComputeDisplayFixUp(source);
    ComputeFont(e, source);

    // 6. Deferred calc()-like values, now that the font is known.
    if (e.DeclaredStyle.HasDeferredValues) {
        // This writes the resolved values into the declared style itself. Such a style has one
        // owner, because Shareable turns away styles with deferred values. It has to happen before
        // the box lengths below are read.
        TZendraCalcContext calc;
        calc.FontSize = FontSize();
        calc.RootFontSize = context.RootFontSize;
        calc.XHeight = FontMetrics.XHeight;
        calc.ChWidth = FontMetrics.ChWidth;
        calc.ViewportWidth = context.Media.Width;
        calc.ViewportHeight = context.Media.Height;
        e.DeclaredStyle.ResolveDeferred(calc);
    }

    // 7 to 12. Sizes, margins, paddings, borders, radii.
    ComputeBoxLengths(e);
    ComputeBorders(e);
    const TZendraCssLength zero = UnitLength(0, cssUnitsNone), autoLength = KeywordLength(0);
    Radius.TopLeftX = ResolvedLength(e, zsid_border_top_left_radius_x, false, zero, ZENDRA_FIELD(Radius.TopLeftX));
    Radius.TopLeftY = ResolvedLength(e, zsid_border_top_left_radius_y, false, zero, ZENDRA_FIELD(Radius.TopLeftY));
    Radius.TopRightX = ResolvedLength(e, zsid_border_top_right_radius_x, false, zero, ZENDRA_FIELD(Radius.TopRightX));
    Radius.TopRightY = ResolvedLength(e, zsid_border_top_right_radius_y, false, zero, ZENDRA_FIELD(Radius.TopRightY));
    Radius.BottomRightX =
        ResolvedLength(e, zsid_border_bottom_right_radius_x, false, zero, ZENDRA_FIELD(Radius.BottomRightX));
    Radius.BottomRightY =
        ResolvedLength(e, zsid_border_bottom_right_radius_y, false, zero, ZENDRA_FIELD(Radius.BottomRightY));
    Radius.BottomLeftX =
        ResolvedLength(e, zsid_border_bottom_left_radius_x, false, zero, ZENDRA_FIELD(Radius.BottomLeftX));
    Radius.BottomLeftY =
        ResolvedLength(e, zsid_border_bottom_left_radius_y, false, zero, ZENDRA_FIELD(Radius.BottomLeftY));

    // 13. Outline.
    keyword(zsid_outline_style, false, 0, &P::OutlineStyle);
    OutlineWidth = 0;
    // Without a visible style the width stays 0, even if one is declared.
    if (OutlineStyle != bsNone && OutlineStyle != bsHidden) {
        // The record keeps the outline width as a plain number, so the parent's is wrapped as a
        // pixel length to be inherited like the others.
        TZendraCssLength width = e.GetLengthProperty(zsid_outline_width, false, PixelLength(3),
                                                     [](const P &p) { return PixelLength(p.OutlineWidth); });
        ResolveAbsoluteLength(width, FontMetrics, context);
        OutlineWidth = width.GetValue();
    }
    OutlineColor = GetColorProperty(e, zsid_outline_color, false, Color, ZENDRA_FIELD(OutlineColor));

    // 14 to 17. Tables, insets, z-index.
    keyword(zsid_border_collapse, true, 1, &P::BorderCollapse);
    keyword(zsid_table_layout, false, 0, &P::TableLayout);
    BorderSpacingX = ResolvedLength(e, zsid__zendra_border_spacing_x, true, zero, ZENDRA_FIELD(BorderSpacingX));
    BorderSpacingY = ResolvedLength(e, zsid__zendra_border_spacing_y, true, zero, ZENDRA_FIELD(BorderSpacingY));
    Inset.Left = ResolvedLength(e, zsid_left, false, autoLength, ZENDRA_FIELD(Inset.Left));
    Inset.Right = ResolvedLength(e, zsid_right, false, autoLength, ZENDRA_FIELD(Inset.Right));
    Inset.Top = ResolvedLength(e, zsid_top, false, autoLength, ZENDRA_FIELD(Inset.Top));
    Inset.Bottom = ResolvedLength(e, zsid_bottom, false, autoLength, ZENDRA_FIELD(Inset.Bottom));
    // Stored as declared, without conversion to pixels; ZIndex() rounds and limits it on reading.
    ZIndexValue = e.GetLengthProperty(zsid_z_index, false, autoLength, &P::ZIndexValue);

    // 18, 19. Strings and the transform.
    Content = e.GetStringProperty(zsid_content, false, {}, &P::Content);
    Cursor = e.GetStringProperty(zsid_cursor, true, "auto", &P::Cursor);
    Transform = e.GetStringProperty(zsid_transform, false, {}, &P::Transform);
    // The operations are parsed once here and must be renewed whenever the string changes.
    TransformOps = ParseTransformList(Transform);
    TransformOrigin = e.GetStringProperty(zsid_transform_origin, false, {}, &P::TransformOrigin);
    ParseTransformOrigin(TransformOrigin, TransformOriginX, TransformOriginY);

    // 20, 21. Text indent and line height.
    TextIndent = ResolvedLength(e, zsid_text_indent, true, zero, ZENDRA_FIELD(TextIndent));
    ComputeLineHeight(e);

    // 22. Lists.
    keyword(zsid_list_style_type, true, 2, &P::ListStyleType);
    keyword(zsid_list_style_position, true, 1, &P::ListStylePosition);
    ListStyleImage = e.GetStringProperty(zsid_list_style_image, true, {}, &P::ListStyleImage);
    if (!ListStyleImage.empty()) {
        ListStyleImageBaseUrl = e.GetStringProperty(zsid_list_style_image_baseurl, true, {}, &P::ListStyleImageBaseUrl);
        // An element that takes a shared record skips Compute, so it does not ask the host for the
        // picture again.
        if (context.Host)
            context.Host->LoadStyleImage(ListStyleImage, ListStyleImageBaseUrl);
    }

    // 23. Order, opacity, aspect ratio.
    Order = e.GetEnumProperty(zsid_order, false, 0, &P::Order);
    Opacity = e.GetNumberProperty(zsid_opacity, false, 1, &P::Opacity);
    AspectRatio = e.GetNumberProperty(zsid_aspect_ratio, false, 0, &P::AspectRatio);
    // Written as a negation so that NaN also ends as 0, the value for no ratio. A positive ratio
    // is kept within limits: 0.0001 becomes 0.001.
    if (!(AspectRatio > 0))
        AspectRatio = 0;
    else
        AspectRatio = std::clamp(AspectRatio, 0.001f, 1000.0f);

    // 24, 25.
    ComputeBackground(e);
    ComputeFlex(e);
    ComputeGrid(e);
    // The context dies with this call, so whatever uses ResolvedLength must run before this line.
    LengthContext = nullptr;
    // The pass's context was filled before the root had its new font. From here on rem counts in
    // it: with a root of 20, 2rem is 40px for elements computed later, so the root has to be
    // computed first.
    if (host && host->StylePass && !parentSource && FontSize() > 0)
        host->StylePass->RootFontSize = FontSize();
}

} // namespace zendra
