// The background, flex and grid steps of the computed style.
#include "computed_field.h"
#include "declared_values.h"
#include "string_id.h"

namespace zendra {

namespace {

// Gives the list inside the declared value without copying it, or null when the value is of
// another kind. The kind is tested before the getter is called, so list is not asked of a value
// that holds something else. A declared inherit also gives null, so callers then use their
// default, not the parent's list.
template <class T>
const std::vector<T> *DeclaredList(const TZendraDeclaredValues &e, int32_t id, TZendraPropertyKind kind,
                                   const std::vector<T> &(TZendraPropertyValue::*list)() const) {
    const TZendraPropertyValue &value = e.DeclaredStyle.GetProperty(id);
    return value.Kind == kind ? &(value.*list)() : nullptr;
}

// The default is appended, not assigned, so this relies on CopyIntList leaving the list empty when
// it is given null. A list that was declared but is empty stays as copied and gets no default.
void CopyOrDefault(const TZendraDeclaredValues &e, int32_t id, std::vector<int32_t> &list, int32_t def) {
    const std::vector<int32_t> *declared = DeclaredList(e, id, pkIntList, &TZendraPropertyValue::IntList);
    CopyIntList(declared, list);
    if (!declared)
        list.push_back(def);
}

// Inline-level items of a flex or grid container become block-level.
void BlockifyItem(uint8_t &display, bool gridToo) {
    // Only the outer part of the display changes: inline-table becomes table and inline-flex
    // becomes flex, so the box keeps its inner layout. A display that is block-level already
    // passes through unchanged.
    if (display == cdInline || display == cdInlineBlock)
        display = cdBlock;
    else if (display == cdInlineTable)
        display = cdTable;
    else if (display == cdInlineFlex)
        display = cdFlex;
    else if (gridToo && display == cdInlineGrid)
        display = cdGrid;
}

} // namespace

// Fills the existing Background record in place. Color, FontMetrics and LengthContext must be set
// before this step, because the current color and the relative lengths are worked out from them.
void TZendraCssProperties::ComputeBackground(const TZendraDeclaredValues &e) {
    TZendraBackground &b = *Background;
    const TZendraPropertyValue &color = e.DeclaredStyle.GetProperty(zsid_background_color);
    // The current color is replaced by this element's Color here, so a child that declares inherit
    // receives the finished color and not a reference to its own. Without a declaration the parent
    // is not consulted, and inherit on the root falls through to transparent.
    if (color.Kind == pkColor)
        b.Color = color.Color.CurrentColor ? Color : color.Color;
    else if (color.Kind == pkInherit && e.ParentStyle)
        b.Color = e.ParentStyle->Background->Color;
    else
        b.Color = TZendraWebColor::Transparent();

    // The two axes are separate properties but are treated alike: each takes its declared list or
    // a single 0% entry.
    for (auto [id, list] :
         {std::pair{zsid_background_position_x, &b.PositionX}, {zsid_background_position_y, &b.PositionY}}) {
        const auto *declared = DeclaredList(e, id, pkLengthList, &TZendraPropertyValue::LengthList);
        CopyLengthList(declared, *list);
        if (!declared)
            list->push_back(UnitLength(0, cssUnitsPercentage));
    }
    // Without a declared list there is one size, with keyword 0 for both width and height.
    const auto *sizes = DeclaredList(e, zsid_background_size, pkSizeList, &TZendraPropertyValue::SizeList);
    CopySizeList(sizes, b.Size);
    if (!sizes)
        b.Size.push_back(MakeCssSize(KeywordLength(0), KeywordLength(0)));
    // The lengths are resolved in this record's own lists, after the defaults are in. The declared
    // lists are only read, so they keep their original units for another computation.
    for (std::vector<TZendraCssLength> *list : {&b.PositionX, &b.PositionY})
        for (TZendraCssLength &length : *list)
            ResolveAbsoluteLength(length, FontMetrics, *LengthContext);
    for (TZendraCssSize &size : b.Size) {
        ResolveAbsoluteLength(size.Width, FontMetrics, *LengthContext);
        ResolveAbsoluteLength(size.Height, FontMetrics, *LengthContext);
    }
    CopyOrDefault(e, zsid_background_attachment, b.Attachment, baScroll);
    CopyOrDefault(e, zsid_background_repeat, b.Repeat, brRepeat);
    CopyOrDefault(e, zsid_background_clip, b.Clip, bbBorderBox);
    CopyOrDefault(e, zsid_background_origin, b.Origin, bbPaddingBox);

    // BaseUrl passes from the parent only on a declared inherit. The parent's value is named by a
    // function because it lies behind the Background pointer, where a plain member pointer cannot
    // reach. It has to be set before the images are loaded below.
    b.BaseUrl = e.GetStringProperty(zsid_background_image_baseurl, false, {},
                                    [](const TZendraCssProperties &p) { return p.Background->BaseUrl; });
    // Emptied first, so computing the style again does not add to the images of the last run. A
    // token for which Parse gives nothing adds no entry, so Images can be shorter than the token
    // list.
    b.Images.clear();
    const TZendraPropertyValue &images = e.DeclaredStyle.GetProperty(zsid_background_image);
    if (images.Kind == pkTokenList)
        for (const auto &token : images.Tokens())
            if (auto image = TZendraImage::Parse(token))
                b.Images.push_back(std::move(image));
    for (const auto &image : b.Images) {
        // Loading needs a host, so without one the image stays in the list but nothing is
        // requested.
        if (image->Kind == ikUrl && !image->Url.empty() && LengthContext->Host)
            LengthContext->Host->LoadStyleImage(image->Url, b.BaseUrl);
        // Gradient lengths are resolved inside the image parsed above, with the same metrics as
        // the positions and sizes. Color stops without a length are left alone.
        if (TZendraGradient *g = image->Gradient.get()) {
            for (TZendraCssLength *length : {&g->PositionX, &g->PositionY, &g->RadiusX, &g->RadiusY})
                ResolveAbsoluteLength(*length, FontMetrics, *LengthContext);
            for (TZendraGradientColorStop &stop : g->Stops)
                if (stop.HasLength)
                    ResolveAbsoluteLength(stop.Length, FontMetrics, *LengthContext);
        }
    }
    // Comes last, when every field that layers could be built from has its new value.
    b.ForgetBuiltLayers();
}

// An element can be a flex container by its own Display and a flex item by its parent's, so the
// two parts are tested separately and both may run. Fields of a part that does not apply keep the
// values they had.
void TZendraCssProperties::ComputeFlex(const TZendraDeclaredValues &e) {
    using P = TZendraCssProperties;
    // The member pointer does two jobs: it names the field to write and the parent's field to
    // read. With inherited set to false, the parent counts only when the property is declared
    // inherit; otherwise def is used.
    auto keyword = [&](int32_t id, int32_t def, uint8_t P::*member) {
        this->*member = static_cast<uint8_t>(e.GetEnumProperty(id, false, def, member));
    };
    const TZendraCssLength zero = UnitLength(0, cssUnitsNone);
    if (Display == cdFlex || Display == cdInlineFlex) {
        keyword(zsid_flex_direction, 0, &P::FlexDirection);
        keyword(zsid_flex_wrap, 0, &P::FlexWrap);
        keyword(zsid_justify_content, 1, &P::JustifyContent);
        keyword(zsid_align_items, 1, &P::AlignItems);
        keyword(zsid_align_content, 7, &P::AlignContent);
        RowGap = ResolvedLength(e, zsid_row_gap, false, zero, ZENDRA_FIELD(RowGap));
        ColumnGap = ResolvedLength(e, zsid_column_gap, false, zero, ZENDRA_FIELD(ColumnGap));
    }
    keyword(zsid_align_self, 0, &P::AlignSelf);
    // The root has no parent style and gets cdNone, so it is never treated as an item.
    const int32_t parentDisplay = e.ParentStyle ? int32_t(e.ParentStyle->Display) : int32_t(cdNone);
    if (parentDisplay == cdFlex || parentDisplay == cdInlineFlex) {
        // With nothing declared an item does not grow (0) but may shrink (1).
        FlexGrow = e.GetNumberProperty(zsid_flex_grow, false, 0, &P::FlexGrow);
        FlexShrink = e.GetNumberProperty(zsid_flex_shrink, false, 1, &P::FlexShrink);
        FlexBasis = e.GetLengthProperty(zsid_flex_basis, false, KeywordLength(0), &P::FlexBasis);
        // A bare number other than 0 is no basis.
        if (!FlexBasis.IsPredefined && FlexBasis.Units == cssUnitsNone && FlexBasis.Value != 0)
            FlexBasis = KeywordLength(0);
        ResolveAbsoluteLength(FlexBasis, FontMetrics, *LengthContext);
        // Changing Display here does not disturb the flex tests: an inline-flex item becomes flex,
        // and both the container test above and its children's parent test accept either value.
        BlockifyItem(Display, false);
    }
}

// Built like the flex step, with a container part and an item part. The alignment and gap fields
// are shared with ComputeFlex, but Display cannot be a flex and a grid value at once, so only one
// container part writes them.
void TZendraCssProperties::ComputeGrid(const TZendraDeclaredValues &e) {
    using P = TZendraCssProperties;
    auto keyword = [&](int32_t id, int32_t def, uint8_t P::*member) {
        this->*member = static_cast<uint8_t>(e.GetEnumProperty(id, false, def, member));
    };
    if (Display == cdGrid || Display == cdInlineGrid) {
        for (auto [id, list] : {std::pair{zsid_grid_template_columns, &GridTemplateColumns},
                                {zsid_grid_template_rows, &GridTemplateRows}}) {
            // A template that is not declared has no default and is not inherited: the pointer is
            // left as it is. A declared one is copied into a new list, so resolving its lengths
            // leaves the declared style untouched.
            const std::vector<TZendraCssLength> *declared = e.GetListProperty(id);
            if (!declared)
                continue;
            *list = std::make_unique<TZendraCssLengthList>(*declared);
            for (TZendraCssLength &length : **list)
                ResolveAbsoluteLength(length, FontMetrics, *LengthContext);
        }
        keyword(zsid_justify_items, 1, &P::JustifyItems);
        keyword(zsid_align_items, 1, &P::AlignItems);
        keyword(zsid_align_content, 7, &P::AlignContent);
        keyword(zsid_justify_content, 1, &P::JustifyContent);
        const TZendraCssLength zero = UnitLength(0, cssUnitsNone);
        RowGap = ResolvedLength(e, zsid_row_gap, false, zero, ZENDRA_FIELD(RowGap));
        ColumnGap = ResolvedLength(e, zsid_column_gap, false, zero, ZENDRA_FIELD(ColumnGap));
    }
    const int32_t parentDisplay = e.ParentStyle ? int32_t(e.ParentStyle->Display) : int32_t(cdNone);
    if (parentDisplay == cdGrid || parentDisplay == cdInlineGrid) {
        // The four placement lines default to keyword 0 and pass from the parent only on a
        // declared inherit.
        GridColumnStart = e.GetLengthProperty(zsid_grid_column_start, false, KeywordLength(0), &P::GridColumnStart);
        GridColumnEnd = e.GetLengthProperty(zsid_grid_column_end, false, KeywordLength(0), &P::GridColumnEnd);
        GridRowStart = e.GetLengthProperty(zsid_grid_row_start, false, KeywordLength(0), &P::GridRowStart);
        GridRowEnd = e.GetLengthProperty(zsid_grid_row_end, false, KeywordLength(0), &P::GridRowEnd);
        // ComputeFlex reads this property for every element with the same default, so reading it
        // again gives the same value whichever step runs first.
        keyword(zsid_align_self, 0, &P::AlignSelf);
        keyword(zsid_justify_self, 0, &P::JustifySelf);
        BlockifyItem(Display, true);
    }
}

} // namespace zendra
