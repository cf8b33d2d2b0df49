/*
 * Works out where one layer of a computed background lies and draws it through the host.
 * GetBackgroundLayer fills a layer record with boxes, radii, clip and image rectangle, and
 * DrawBackgroundLayer then reads that record, so it has to be filled first; a caller may adjust
 * the rectangles in between. Indexes below the image count are images, and the index equal to the
 * count is the colour, which lies at the bottom when layers are painted from the highest index
 * down.
 */
#include "background_paint.h"

#include "zendra_container.h"
#include "zendra_document.h"
#include "zendra_element.h"
#include "zendra_render_item.h"

namespace zendra {

namespace {

// Lists shorter than the image list repeat: with two entries, layer 3 takes entry 1. An empty list
// gives def.
template <class T> T Entry(const std::vector<T> &list, size_t index, const T &def) {
    return list.empty() ? def : list[index % list.size()];
}

TZendraCssLength Keyword0() {
    TZendraCssLength length;
    length.SetPredefined(0);
    return length;
}

TZendraCssLength ZeroPercent() {
    TZendraCssLength length;
    length.SetValue(0, cssUnitsPercentage);
    return length;
}

bool HasArea(const TZendraPosition &r) {
    return r.Width > 0 && r.Height > 0;
}

TZendraTileRect Tile(const TZendraPosition &r) {
    return {r.X, r.Y, r.Width, r.Height};
}

} // namespace

// Grows the content box by the paddings and then the borders, and picks the clip and image origin
// from the three boxes. The colour layer returns before any image geometry is worked out.
bool GetBackgroundLayer(const TZendraBackground &b, int32_t index, const TZendraPosition &contentBox,
                        const TZendraElement &element, const TZendraRenderItem &item, TZendraBackgroundLayer &layer,
                        const TZendraPosition *viewport) {
    if (index < 0 || index >= b.LayerCount())
        return false;
    layer.Clear();
    TZendraPosition padding = contentBox;
    padding.Inflate(item.Paddings());
    TZendraPosition border = padding;
    border.Inflate(item.Borders());
    ComputeBorderRadii(element.Css().Radius, layer.Radii, border.Width, border.Height);
    layer.BorderBox = border;
    layer.IsRoot = element.Parent == nullptr;
    const size_t images = b.Images.size(), i = static_cast<size_t>(index);
    int32_t clip = 0;
    if (i == images) {
        // The colour uses the clip of the last image: with three images and two clip entries that
        // is entry 2 % 2 = 0. Without images it is the first entry.
        clip = b.Clip.empty() ? 0 : b.Clip[(images > 0 ? images - 1 : 0) % b.Clip.size()];
    } else {
        layer.Attachment = static_cast<uint8_t>(Entry(b.Attachment, i, 0));
        layer.Repeat = static_cast<uint8_t>(Entry(b.Repeat, i, 0));
        clip = Entry(b.Clip, i, 0);
        const int32_t origin = Entry(b.Origin, i, 1);
        layer.ImageRect = origin == bbBorderBox ? border : origin == bbContentBox ? contentBox : padding;
        // A fixed layer of the root is sized and positioned against the viewport instead of the
        // box; without a viewport the origin box stays.
        if (layer.Attachment == baFixed && layer.IsRoot && viewport)
            layer.ImageRect = *viewport;
    }
    layer.ClipBox = clip == bbPaddingBox ? padding : clip == bbContentBox ? contentBox : border;
    if (i == images)
        return true;

    // A copy, because ImageRect is overwritten at the end with a position measured from this box.
    const TZendraPosition originBox = layer.ImageRect;
    const float ow = originBox.Width, oh = originBox.Height;
    float w = ow, h = oh;
    const TZendraCssSize size = Entry(b.Size, i, MakeCssSize(Keyword0(), Keyword0()));
    const TZendraImage &image = *b.Images[i];
    if (image.Kind == ikUrl) {
        TZendraSizeF intrinsic;
        bool ratioOnly = false;
        float ratio = 0;
        if (TZendraContainer *host = element.Document ? element.Document->Container : nullptr)
            host->GetImageIntrinsics(image.Url, b.BaseUrl, intrinsic, ratioOnly, ratio);
        TZendraCssSize used = size;
        // An image with only a ratio is fitted like contain when both sizes are auto: ratio 2 in a
        // 300 by 100 box gives 200 by 100.
        if (ratioOnly && ratio > 0 && size.Width.PredefinedIndex() == bzAuto && size.Width.IsPredefined &&
            size.Height.IsPredefined && size.Height.PredefinedIndex() == bzAuto) {
            used.Width.SetPredefined(bzContain);
            intrinsic = {ratio, 1};
        }
        const float iw = intrinsic.Width, ih = intrinsic.Height;
        if (iw > 0 && ih > 0) {
            const float r = iw / ih, q = ih / iw;
            const TZendraCssLength &sw = used.Width, &sh = used.Height;
            // A 200 by 100 image in a 300 by 300 box becomes 600 by 300 for cover and 300 by 150
            // for contain.
            if (sw.IsPredefined && sw.KeywordIndex == bzCover) {
                if (oh > q * ow)
                    w = r * oh, h = oh;
                else
                    w = ow, h = q * ow;
            } else if (sw.IsPredefined && sw.KeywordIndex == bzContain) {
                if (oh >= q * ow)
                    w = ow, h = q * ow;
                else
                    w = r * oh, h = oh;
            } else if (sw.IsPredefined) { // auto
                if (sh.IsPredefined)
                    w = iw, h = ih;
                else
                    h = sh.CalcPercent(oh), w = r * h;
            } else {
                // The width comes first, since an auto height is derived from it through the
                // image's ratio.
                w = sw.CalcPercent(ow);
                h = sh.IsPredefined ? q * w : sh.CalcPercent(oh);
            }
        }
    } else {
        // Gradients have no size of their own, so a keyword leaves that dimension at the full
        // origin box.
        if (!size.Width.IsPredefined)
            w = size.Width.CalcPercent(ow);
        if (!size.Height.IsPredefined)
            h = size.Height.CalcPercent(oh);
    }
    const TZendraCssLength px = Entry(b.PositionX, i, ZeroPercent()), py = Entry(b.PositionY, i, ZeroPercent());
    // Percentages apply to the space left over: a 100 wide image in 300 at 50% starts at 100, and
    // a 500 wide one at -100, centred either way.
    layer.ImageRect.Init(originBox.X + px.CalcPercent(ow - w), originBox.Y + py.CalcPercent(oh - h), w, h);
    return true;
}

void DrawBackgroundLayer(const TZendraBackground &b, TZendraCanvas *canvas, int32_t index,
                         const TZendraBackgroundLayer &layer, TZendraContainer &host, const TZendraWebColor &current) {
    const int32_t kind = b.LayerKind(index);
    // The colour is handled before the area test, because GetBackgroundLayer sets no image
    // rectangle for it.
    if (kind == lkColor) {
        host.DrawSolidFill(canvas, layer, b.Color);
        return;
    }
    if (kind == lkNothing || !HasArea(layer.ImageRect))
        return;
    const TZendraTileRect tile = Tile(layer.ImageRect);
    switch (kind) {
    case lkUrl:
        host.DrawBackground(canvas, layer, b.Images[static_cast<size_t>(index)]->Url, b.BaseUrl, 0, 0);
        break;
    case lkLinear:
        // The gradient is resolved for this tile's size and the current colour; a null result
        // draws nothing.
        if (const auto *g = b.GetLinearGradient(index, tile, current))
            host.DrawLinearGradient(canvas, layer, *g);
        break;
    case lkRadial:
        if (const auto *g = b.GetRadialGradient(index, tile, current))
            host.DrawRadialGradient(canvas, layer, *g);
        break;
    default:
        if (const auto *g = b.GetConicGradient(index, tile, current))
            host.DrawConicGradient(canvas, layer, *g);
        break;
    }
}

} // namespace zendra
