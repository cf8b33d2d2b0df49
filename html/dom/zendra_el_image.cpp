/*
 * Turns picture attributes into style hints, sizes the box, and paints either the picture or its
 * alt text. ParseAttributes fills Src and Alt; ComputeStyles then asks the host to load the
 * picture and tries to attach an animation cursor. GetContentSize and Draw both ask the host for
 * the picture's size and turn to the wrapped alt text when there is none. AnimCursor and AnimSrc
 * are set and cleared together, so a change of Src can be noticed and the old cursor handed back.
 * The video class reuses all of this and changes only the source of Src and the description.
 */
#include "zendra_el_image.h"

#include <vector>

#include "animation_cursor.h"
#include "background_layer.h"
#include "form_control.h"
#include "string_id.h"
#include "zendra_document.h"
#include "zendra_render_item.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

struct TAlignRow {
    std::string_view Align;
    int32_t Property;
    std::string_view Value;
};

// Left and right take the picture out of the line as floats; the other words place it vertically
// within the line. Several old words share one CSS value, for example absmiddle and center both
// become middle.
constexpr TAlignRow kAlignRows[] = {
    {"left", zsid_float, "left"},
    {"right", zsid_float, "right"},
    {"top", zsid_vertical_align, "top"},
    {"texttop", zsid_vertical_align, "text-top"},
    {"middle", zsid_vertical_align, "middle"},
    {"absmiddle", zsid_vertical_align, "middle"},
    {"center", zsid_vertical_align, "middle"},
    {"bottom", zsid_vertical_align, "bottom"},
    {"absbottom", zsid_vertical_align, "bottom"},
    {"baseline", zsid_vertical_align, "baseline"},
};

} // namespace

TZendraElImage::TZendraElImage(TZendraDocument *document) : TZendraHtmlTag(document) {
    OwnInitialCss().Display = cdInlineBlock;
}

TZendraElImage::~TZendraElImage() {
    // The host runs the cursor for this element, so it has to be released before the element is
    // gone.
    StopAnimation();
}

void TZendraElImage::ParseAttributes() {
    Src = Attr("src");
    Alt = Attr("alt");
    TZendraHtmlTag::ParseAttributes();
}

void TZendraElImage::AddPresentationalHints() {
    if (std::string v = Attr("width"); !v.empty())
        SetLengthAttr(zsid_width, v);
    if (std::string v = Attr("height"); !v.empty())
        SetLengthAttr(zsid_height, v);
    if (std::string v = Attr("hspace"); !v.empty()) {
        SetPixelsAttr(zsid_margin_left, v);
        SetPixelsAttr(zsid_margin_right, v);
    }
    if (std::string v = Attr("vspace"); !v.empty()) {
        SetPixelsAttr(zsid_margin_top, v);
        SetPixelsAttr(zsid_margin_bottom, v);
    }
    if (std::string v = Attr("align"); !v.empty())
        ApplyAlign(v);
}

// The match ignores ASCII case and ends at the first row found; an unknown word adds no hint.
void TZendraElImage::ApplyAlign(std::string_view align) {
    for (const TAlignRow &row : kAlignRows)
        if (SameTextAscii(align, row.Align)) {
            AddHint(row.Property, row.Value);
            return;
        }
}

void TZendraElImage::ComputeStyles(bool recursive) {
    TZendraHtmlTag::ComputeStyles(recursive);
    if (Src.empty()) {
        StopAnimation();
        return;
    }
    // The last argument is true only when width and height are both given, so that the box does
    // not depend on the picture's own size.
    if (TZendraContainer *host = GetContainer())
        host->LoadImage(Src, {}, !Css().Width.IsPredefined && !Css().Height.IsPredefined);
    // Comes after the load request, because the cursor is made from the host's copy of the
    // picture. If that is not there yet, AnimCursor stays null and the next ComputeStyles tries
    // again.
    StartAnimation();
}

void TZendraElImage::StartAnimation() {
    if (Src.empty()) {
        StopAnimation();
        return;
    }
    // Every restyle comes through here; an unchanged source keeps its running cursor.
    if (AnimCursor && AnimSrc == Src)
        return;
    if (AnimCursor)
        StopAnimation();
    TZendraContainer *host = GetContainer();
    if (!host)
        return;
    if (TZendraAnimatedImage *animated = host->GetAnimatedImage(Src, {}))
        AnimCursor = host->StartFrameAnimation(*this, *animated);
    if (AnimCursor)
        AnimSrc = Src;
}

void TZendraElImage::StopAnimation() {
    if (!AnimCursor)
        return;
    if (TZendraContainer *host = GetContainer())
        host->ReleaseAnimation(AnimCursor);
    // Cleared even without a host, so a second call returns at once.
    AnimCursor = nullptr;
    AnimSrc.clear();
}

// Fills lines greedily: a word joins the current line while the joined text still fits. If "a b"
// fits and "a b c" does not, the result is "a b", LF, "c" and lines is 2. Without a host every
// text measures 0.
std::string TZendraElImage::WrapAltText(float width, int32_t &lines) const {
    TZendraContainer *host = GetContainer();
    auto measure = [&](const std::string &text) { return host ? host->TextWidth(text, Css().FontHandle) : 0.0f; };
    lines = 1;
    if (measure(Alt) <= width)
        return Alt;
    std::vector<std::string> words;
    SplitString(Alt, words, " ", {}, {});
    std::string text, line;
    for (const std::string &word : words) {
        if (word.empty())
            continue;
        // An empty line takes its first word whatever the width; otherwise an overlong first word
        // would put a blank line ahead of itself.
        if (line.empty() || measure(line + " " + word) <= width) {
            line += (line.empty() ? "" : " ") + word;
            continue;
        }
        text += line + "\n";
        ++lines;
        line = word;
    }
    return text + line;
}

void TZendraElImage::GetContentSize(TZendraSizeF &size, float availableWidth) {
    size = {};
    TZendraContainer *host = GetContainer();
    if (!host)
        return;
    host->GetImageSize(Src, {}, size.Width, size.Height);
    // One non-zero dimension is enough to count as a picture. Without alt text or a font the size
    // stays 0 x 0.
    if (size.Width != 0 || size.Height != 0 || Alt.empty() || !Css().FontHandle)
        return;
    size.Width = host->TextWidth(Alt, Css().FontHandle);
    size.Height = Css().FontMetrics.Height;
    if (!Document)
        return;
    const bool widthAuto = Css().Width.IsPredefined, heightAuto = Css().Height.IsPredefined;
    auto pixels = [&](const TZendraCssLength &length, float base) {
        return Document->LengthToPixels(length, Css().FontMetrics, base);
    };
    // Starts from the alt text on one line and replaces the one dimension that is given. A
    // percentage height is left out, as there is no base to resolve it against here.
    if (!widthAuto && heightAuto) {
        if (const float w = pixels(Css().Width, availableWidth); w > 0)
            size.Width = w;
    } else if (!heightAuto && widthAuto && !Css().Height.HasPercent()) {
        if (const float h = pixels(Css().Height, 0); h > 0)
            size.Height = h;
    } else if (widthAuto && heightAuto && !Css().MaxWidth.IsPredefined) {
        // Only the line count of the wrapped text is used. Text 250 wide under a max-width of 100
        // that wraps into 3 lines of height 20 gives 100 x 60.
        const float m = pixels(Css().MaxWidth, availableWidth);
        if (m > 0 && m < size.Width) {
            int32_t lines = 1;
            WrapAltText(m, lines);
            size.Width = m;
            size.Height = static_cast<float>(lines) * Css().FontMetrics.Height;
        }
    }
}

void TZendraElImage::Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
                          const TZendraRenderItem &item) {
    TZendraPosition r;
    r.Init(item.X + x, item.Y + y, item.Width, item.Height);
    r.Round();
    TZendraContainer *host = GetContainer();
    if ((clip && !clip->Intersects(r)) || r.Width <= 0 || r.Height <= 0 || !host)
        return;
    float width = 0, height = 0;
    host->GetImageSize(Src, {}, width, height);
    if (width > 0 || height > 0) {
        TZendraBackgroundLayer layer;
        // r is the content box. Padding and borders are added to get the border box that the radii
        // are computed from, while the picture itself stays within r.
        layer.BorderBox = r;
        layer.BorderBox.Inflate(item.Paddings());
        layer.BorderBox.Inflate(item.Borders());
        ComputeBorderRadii(Css().Radius, layer.Radii, layer.BorderBox.Width, layer.BorderBox.Height);
        layer.ClipBox = layer.ImageRect = r;
        layer.Repeat = 3;
        const uintptr_t frame = AnimCursor ? static_cast<uintptr_t>(AnimCursor->GetCurrentImage()) : 0;
        host->DrawBackground(canvas, layer, Src, {}, frame, 0);
        return;
    }
    if (Alt.empty() || !Css().FontHandle)
        return;
    // Needs the matching DelClip below, so nothing in between may return early.
    host->SetClip(r, TZendraBorderRadii{});
    int32_t lines = 1;
    // The extra pixel makes up for rounding: text 80.4 wide in a box rounded to 80 still fits on
    // one line, as it did when measured.
    const std::string text = WrapAltText(r.Width + 1, lines);
    std::vector<std::string> parts;
    SplitString(text, parts, "\n", {}, {});
    TZendraPosition at = r;
    for (const std::string &line : parts) {
        host->DrawText(canvas, line, Css().FontHandle, Css().Color, at);
        at.Y += Css().FontMetrics.Height;
    }
    host->DelClip();
}

std::unique_ptr<TZendraRenderItem> TZendraElImage::CreateRenderItem(TZendraRenderItem *parent) {
    return MakeControlBox(*this, parent);
}

void TZendraElVideo::ParseAttributes() {
    TZendraElImage::ParseAttributes();
    if (Src.empty())
        Src = Attr("poster");
}

std::string TZendraElVideo::GetDescription() const {
    std::string text = GetTagName();
    if (!Src.empty())
        text += " poster=\"" + Src + "\"";
    return text;
}

} // namespace zendra
