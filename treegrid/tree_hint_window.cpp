// The hint on the window: the layer's hint query answered from the tree's hint data, and the
// tooltip of a string tree's node drawn in the tree's font (through OnPaintText), at least as wide
// as the node's visible cell. Other hints are the layer's own text tooltips.
#include "string_tree_control.h"

#include "cairo_canvas.h"
#include "drawing_canvas.h"
#include "painting.h"

#include "components/forms/form.h"

#include <algorithm>
#include <cmath>

namespace arbolix {

namespace {

// The space between the tooltip's border and its text.
constexpr int32_t TooltipPadding = 3;

// A forced style wins outright; the default style goes multi-line for a multi-line node or a line
// break in the text. Another style stays on one line. Measuring and painting both ask here, so
// they agree on the layout.
bool MultilineHint(const TATHintData &data, bool multilineNode) {
    return data.LineBreakStyle == TATHintLineBreakStyle::hlbForceMultiLine ||
           (data.LineBreakStyle == TATHintLineBreakStyle::hlbDefault &&
            (multilineNode || data.HintText.find('\n') != std::string::npos));
}

} // namespace

// The nearest form up the parent chain decides, starting from the tree's own parent. Without a
// form above it, the tree counts as active while it has the focus.
bool TArbolixTree::FormActive() const {
    for (tvui::TWinControl *parent = tvui::TControl::GetParent(); parent; parent = parent->GetParent())
        if (auto *form = dynamic_cast<tvui::TForm *>(parent))
            return form->Active();
    return Focused();
}

void TArbolixTree::CancelShownHint() {
    CancelHint();
    // Forgetting the data matters as much as hiding the hint: GetHintData would otherwise keep
    // answering with the old hint while the mouse is inside its rectangle.
    ForgetHint();
}

bool TArbolixTree::GetHintInfo(tvui::THintInfo &info) {
    TATHintData data;
    // On failure info is left as it came in.
    if (!GetHintData(info.CursorPos, data))
        return false;
    info.HintStr = data.HintText;
    info.CursorRect = data.HintRect;
    return true;
}

tvui::TSize TArbolixStringTree::CalcHintSize(const TATHintData &data, int32_t maxWidth) {
    if (!data.Node)
        return {0, 0};
    TCanvas &canvas = TextCanvas(nullptr);
    // PaintHint sets up its canvas with the same call, so the text is measured with the settings
    // it is drawn with.
    SetupTooltipCanvas(canvas, data.Node, data.Column);
    float width = 0, height = 0;
    if (MultilineHint(data, HasNodeState(data.Node, vsMultiline))) {
        zendra::TZendraTextBlockMetrics metrics;
        canvas.MeasureText(metrics, data.HintText, static_cast<float>(maxWidth), 0,
                           TextFormat(data.Alignment, data.BidiMode != TBiDiMode::bdLeftToRight, true));
        width = metrics.Width;
        height = metrics.Height;
    } else {
        width = canvas.TextWidth(data.HintText);
        height = canvas.TextHeight();
    }
    // The 2 is one pixel of border on both sides, so a text 41.3 wide needs 42 + 6 + 2 = 50.
    const int32_t w = static_cast<int32_t>(std::ceil(width)) + 2 * TooltipPadding + 2;
    const int32_t h = static_cast<int32_t>(std::ceil(height)) + 2 * TooltipPadding + 2;
    // The width grows to the cell and is capped at maxWidth, unless the cell itself is wider. With
    // maxWidth 200, a wanted width of 320 gives 200 beside a cell of 80, but 250 beside a cell of
    // 250.
    return {std::min(std::max(w, data.CellWidth), std::max(maxWidth, data.CellWidth)), h};
}

bool TArbolixStringTree::GetHintInfo(tvui::THintInfo &info) {
    if (!TArbolixTree::GetHintInfo(info))
        return false;
    // The base call has to come first, since a successful query is what stores the data read here.
    const TATHintData &data = LastHint();
    if (data.Tooltip && data.Node) {
        info.OwnerDraw = true;
        // A tree narrower than 200 pixels still allows its tooltip 200.
        info.OwnerSize = CalcHintSize(data, std::max(GetClientWidth(), 200));
    }
    return true;
}

void TArbolixStringTree::PaintHint(const tvui::TPaintStruct &paint, const tvui::THintInfo &) {
    const TATHintData &data = LastHint();
    const tvui::TPaintTarget &target = paint.Target;
    zendra::TZendraPixelTarget pixels{target.Bits, target.Width, target.Height, target.Stride};
    zendra::TZendraCairoCanvas surface;
    surface.SetScale(target.Scale);
    surface.SetSize(target.Width, target.Height, target.Scale);
    // The surface draws into the pixels of the paint target, at the target's scale.
    surface.BeginPaint(&pixels);
    TCanvas canvas;
    const tvui::TRect r = paint.rcPaint;
    canvas.BindCanvasAt(&surface, static_cast<float>(r.Width()), static_cast<float>(r.Height()), target.Scale);
    canvas.SetFill(ColorToWebColor(clInfoBk));
    FillRectColor(canvas, r);
    FrameRectColor(canvas, r, clGrayText, false);
    // Without a node only the filled and framed box is drawn.
    if (data.Node) {
        SetupTooltipCanvas(canvas, data.Node, data.Column);
        // Padding plus the one pixel of border; taken off both sides, it matches the 8 pixels
        // CalcHintSize adds.
        const float inset = TooltipPadding + 1;
        const float w = static_cast<float>(r.Width()) - 2 * inset, h = static_cast<float>(r.Height()) - 2 * inset;
        const bool rtl = data.BidiMode != TBiDiMode::bdLeftToRight;
        if (MultilineHint(data, HasNodeState(data.Node, vsMultiline))) {
            zendra::TZendraTextBlockMetrics metrics;
            canvas.DrawText(metrics, inset, inset, w, h, data.HintText, TextFormat(data.Alignment, rtl, true));
        } else {
            canvas.DrawTextLine(inset, inset, w, h, data.HintText, rtl ? 1 : 0, 5);
        }
    }
    // The canvas is bound to the surface, so it lets go before the surface ends its painting.
    canvas.Unbind();
    surface.EndPaint();
}

} // namespace arbolix
