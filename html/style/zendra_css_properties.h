// The computed values of one element: for every supported property the value that layout,
// painting and the host read (keywords as positions in the property's keyword list, lengths with
// font-, viewport- and absolute units already in pixels, numbers, colours, strings and lists),
// plus what no single property holds: the font and its metrics, the background, the parsed
// transform and origin, the line height in pixels. Compute fills it from a style source's declared
// style and its parent's computed values, parents before children.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "css_background.h"
#include "border_geometry.h"
#include "css_length.h"
#include "css_media_query.h"
#include "css_transform.h"
#include "style_source.h"
#include "web_color.h"
#include "zendra_types.h"

namespace zendra {

struct TZendraDeclaredValues;

// Computed display keywords (positions in the display keyword list).
enum : int32_t {
    cdNone = 0,
    cdBlock = 1,
    cdInline = 2,
    cdInlineBlock = 3,
    cdInlineTable = 4,
    cdListItem = 5,
    cdTable = 6,
    cdTableCaption = 7,
    cdTableCell = 8,
    cdTableColumn = 9,
    cdTableColumnGroup = 10,
    cdTableFooterGroup = 11,
    cdTableHeaderGroup = 12,
    cdTableRow = 13,
    cdTableRowGroup = 14,
    cdInlineText = 15,
    cdFlex = 16,
    cdInlineFlex = 17,
    cdGrid = 18,
    cdInlineGrid = 19,
    cdFlowRoot = 20,
};
enum : int32_t { cpStatic = 0, cpRelative = 1, cpAbsolute = 2, cpFixed = 3, cpSticky = 4 };

enum : uint8_t { usAuto = 0, usText = 1, usNone = 2, usAll = 3 };                       // user-select
enum : uint8_t { wsNormal = 0, wsNowrap = 1, wsPre = 2, wsPreLine = 3, wsPreWrap = 4 }; // white-space

// Text-decoration line bits.
enum : uint32_t { tdUnderline = 1, tdOverline = 2, tdLineThrough = 4 };

// What a length needs, besides the element's font, to become pixels. Taken once per style pass.
struct TZendraLengthContext {
    TZendraStyleHost *Host = nullptr;
    float RootFontSize = 16;
    TZendraMediaFeatures Media;
    // The host's defaults that the font step starts from.
    float DefaultFontSize = 16;
    std::string DefaultFontName = "serif";
};

// Margins and paddings in the order left, right, top, bottom.
struct TZendraCssBox {
    TZendraCssLength Left, Right, Top, Bottom;
};

// The inset properties in the order left, top, right, bottom.
struct TZendraCssInsets {
    TZendraCssLength Left, Top, Right, Bottom;
};

using TZendraCssLengthList = std::vector<TZendraCssLength>;

class TZendraCssProperties {
public:
    TZendraCssProperties();
    ~TZendraCssProperties();
    TZendraCssProperties(const TZendraCssProperties &) = delete;
    TZendraCssProperties &operator=(const TZendraCssProperties &) = delete;

    uint8_t Position = cpStatic;
    uint8_t Display = cdInline;
    uint8_t Visibility = 0;
    uint8_t UserSelect = 0;
    uint8_t TextAlign = 0;
    uint8_t Overflow = 0; // overflow-y declarations land here too
    uint8_t OverflowX = 0;
    uint8_t WhiteSpace = 0;
    uint8_t Appearance = 0;
    uint8_t BoxSizing = 0;
    uint8_t VerticalAlign = 0;
    uint8_t Float = 0;
    uint8_t Clear = 0;
    uint8_t TextTransform = 0;
    uint8_t OverflowWrap = 0;
    uint8_t BorderCollapse = 1;
    uint8_t TableLayout = 0;
    uint8_t CaptionSide = 0;
    uint8_t ListStyleType = 0;
    uint8_t ListStylePosition = 1;
    uint8_t FontStyle = 0;
    uint8_t FontVariant = 0;
    uint8_t FlexDirection = 0;
    uint8_t FlexWrap = 0;
    uint8_t JustifyContent = 1;
    uint8_t AlignItems = 2;
    uint8_t AlignSelf = 0;
    uint8_t AlignContent = 7;
    uint8_t JustifyItems = 1;
    uint8_t JustifySelf = 0;
    TZendraCssLength Width, Height, MinWidth, MinHeight;
    TZendraCssLength MaxWidth, MaxHeight;
    TZendraCssLength TextIndent;
    TZendraCssLength BorderSpacingX, BorderSpacingY;
    TZendraCssLength FontSizeValue; // pixels without unit once computed; read through FontSize
    TZendraCssLength FontWeight;    // the numeric weight without unit once computed
    TZendraCssLength TextDecorationThickness;
    TZendraCssLength ZIndexValue; // keyword 0 for auto; read through ZIndex
    TZendraCssLength FlexBasis;
    TZendraCssLength RowGap, ColumnGap;
    std::unique_ptr<TZendraCssLengthList> GridTemplateColumns, GridTemplateRows; // none until declared
    TZendraCssLength GridColumnStart, GridColumnEnd, GridRowStart, GridRowEnd;
    TZendraCssBox Margin;
    TZendraCssBox Padding;
    TZendraCssBorderSides Border; // left, top, right, bottom
    TZendraCssCornerRadii Radius;
    TZendraCssInsets Inset;
    float OutlineWidth = 0; // pixels
    uint8_t OutlineStyle = 0;
    TZendraWebColor OutlineColor;
    TZendraWebColor Color;
    TZendraWebColor TextDecorationColor, TextEmphasisColor;
    float Opacity = 1;
    float FlexGrow = 0;
    float FlexShrink = 1;
    float AspectRatio = 0;           // 0 for none
    uint32_t TextDecorationLine = 0; // tdUnderline | tdOverline | tdLineThrough
    int32_t Order = 0;
    void *FontHandle = nullptr; // the document's font cache holds it
    std::string FontFamily;
    TZendraFontMetrics FontMetrics;
    uint8_t TextDecorationStyle = 0; // solid, double, dotted, dashed, wavy
    std::string TextEmphasisStyle;
    uint32_t TextEmphasisPosition = 0;
    std::unique_ptr<TZendraBackground> Background;
    std::string ListStyleImage;
    std::string ListStyleImageBaseUrl;
    std::string Content;
    std::string Cursor;
    std::string Transform;
    std::string TransformOrigin;
    TZendraTransformOps TransformOps;
    TZendraCssLength TransformOriginX, TransformOriginY;
    TZendraCssLength LineHeightValue; // keyword 0 normal, a number factor, or pixels
    float LineHeightPx = 0;
    const TZendraLengthContext *LengthContext = nullptr; // only while Compute runs
    // The style the text nodes of elements with this record share, made by the first of them:
    // each takes the same few values from this record.
    mutable std::shared_ptr<TZendraCssProperties> TextStyle;

    // Every field from the source's declared style, its parent's computed values and the host;
    // nothing for a source without declarations.
    void Compute(TZendraStyleSource &source);

private:
    void ComputeDisplayFixUp(const TZendraStyleSource &source);
    void ComputeFont(const TZendraDeclaredValues &e, const TZendraStyleSource &source);
    void ComputeBoxLengths(const TZendraDeclaredValues &e);
    void ComputeBorders(const TZendraDeclaredValues &e);
    void ComputeLineHeight(const TZendraDeclaredValues &e);
    void ComputeBackground(const TZendraDeclaredValues &e);
    void ComputeFlex(const TZendraDeclaredValues &e);
    void ComputeGrid(const TZendraDeclaredValues &e);
    // The declared length through the getter, resolved to pixels where it can be.
    using TLengthField = TZendraCssLength (*)(const TZendraCssProperties &);
    TZendraCssLength ResolvedLength(const TZendraDeclaredValues &e, int32_t propertyId, bool inherited,
                                    const TZendraCssLength &def, TLengthField field) const;

public:
    bool HasTransform() const { return !TransformOps.empty(); }
    // z-index rounded half to even and kept within +-2147483647; auto reads as 0.
    int32_t ZIndex() const;
    float FontSize() const { return FontSizeValue.Value; }
    void SetFontSize(float size) { FontSizeValue.SetValue(size, cssUnitsNone); }
    // The larger of the font's height and LineHeightPx (the font's height when undecided).
    float LineHeight() const;
    // The colour the element's getter gives; a current-colour answer becomes this instance's color.
    // field reads the parent's colour for inheritance.
    using TColorField = TZendraWebColor (*)(const TZendraCssProperties &);
    TZendraWebColor GetColorProperty(const TZendraDeclaredValues &e, int32_t propertyId, bool inherited,
                                     const TZendraWebColor &def, TColorField field) const;
    TZendraWebColor GetColorProperty(const TZendraDeclaredValues &e, int32_t propertyId, bool inherited,
                                     const TZendraWebColor &def, TZendraWebColor TZendraCssProperties::*member) const;
};

// The host, the root font size and the media features an element's lengths resolve against.
TZendraLengthContext GetLengthContext(const TZendraStyleSource &source);
float CssLengthToPixels(const TZendraCssLength &length, const TZendraFontMetrics &metrics,
                        const TZendraLengthContext &context);
// The same for layout, which also has the percentage's base.
float LengthToPixels(const TZendraCssLength &length, const TZendraFontMetrics &metrics, float base,
                     const TZendraLengthContext &context);
// Font-, viewport- and absolute units become pixels; keywords, percentages, fr, calc and math
// functions stay for layout.
void ResolveAbsoluteLength(TZendraCssLength &length, const TZendraFontMetrics &metrics,
                           const TZendraLengthContext &context);
// A border or outline width in whole pixels (at least 1 when above 0).
void ResolveBorderWidth(TZendraCssLength &length, const TZendraFontMetrics &metrics,
                        const TZendraLengthContext &context);
// While it lives, the elements of the source's document share one length context: the host's
// media features and the root font size are taken once for the whole pass. Nested scopes join the
// outer pass.
class TZendraStylePassScope {
public:
    explicit TZendraStylePassScope(const TZendraStyleSource &source);
    ~TZendraStylePassScope();
    TZendraStylePassScope(const TZendraStylePassScope &) = delete;
    TZendraStylePassScope &operator=(const TZendraStylePassScope &) = delete;

private:
    TZendraStyleHost *Host = nullptr; // none when an outer scope owns the pass
    TZendraLengthContext Context;
    std::unique_ptr<TZendraStyleSharing> Sharing;
};

void CopyIntList(const std::vector<int32_t> *source, std::vector<int32_t> &destination);
void CopyLengthList(const std::vector<TZendraCssLength> *source, std::vector<TZendraCssLength> &destination);
void CopySizeList(const std::vector<TZendraCssSize> *source, std::vector<TZendraCssSize> &destination);

} // namespace zendra
