// The tree's window: hooks onto the custom control and the rows painted into its back buffer.
#include "tree_control.h"

#include "cairo_canvas.h"
#include "header.h"
#include "painting.h"
#include "tree_platform.h"

#include "components/controls/window_services.h"

namespace arbolix {

namespace {
// The tree's timers of delayed change and structure-change reports.
constexpr uintptr_t ChangeTimer = 5, StructureChangeTimer = 6;
} // namespace

TArbolixTree::TArbolixTree() {
    SetBorderStyle(tvui::TBorderStyle::bsSingle);
    TabStop = true;
    SetBounds(0, 0, 200, 100);
    CreateWnd();
}

TArbolixTree::~TArbolixTree() {
    DestroyWnd();
}

void TArbolixTree::CreateWnd() {
    // The layer's control made its window when it was constructed; what follows is the tree's part.
    DoStateChange(tsWindowCreating);
    DoStateChange(0, tsWindowCreating);
    if (ThemesActive() && HasPaintOption(toThemeAware))
        DoStateChange(tsUseThemes);
    else
        DoStateChange(0, tsUseThemes);
    if (Header().States() & hsNeedScaling)
        Header().RecalculateHeader();
    if (Header().GetOptions() & hoAutoResize)
        Header().AdjustAutoSize(InvalidColumn, true);
    UpdateScrollBars(true);
}

void TArbolixTree::DestroyWnd() {
    InterruptValidation();
    KillTimer(Handle(), ChangeTimer);
    KillTimer(Handle(), StructureChangeTimer);
}

void TArbolixTree::SetTreeTimer(uintptr_t id, uint32_t interval) {
    SetTimer(Handle(), id, interval, [this](uintptr_t elapsed) { HandleTimer(elapsed); });
}

void TArbolixTree::KillTreeTimer(uintptr_t id) {
    KillTimer(Handle(), id);
}

void TArbolixTree::MessageBeep() {
    tvui::MessageBeep();
}

void TArbolixTree::KeyDown(uint16_t &key, tvui::TShiftState shift) {
    tvui::TCustomControl::KeyDown(key, shift);
    if (key != 0)
        HandleKeyDown(key, shift);
}

void TArbolixTree::KeyUp(uint16_t &key, tvui::TShiftState shift) {
    tvui::TCustomControl::KeyUp(key, shift);
    if (key != 0)
        HandleKeyUp(key, shift);
}

void TArbolixTree::UTF8KeyPress(std::string &utf8Key) {
    tvui::TCustomControl::UTF8KeyPress(utf8Key);
    if (!utf8Key.empty())
        HandleChar(utf8Key);
}

void TArbolixTree::SetRedraw(bool redraw) {
    Perform(tvui::WM_SETREDRAW, redraw ? 1 : 0);
}

void TArbolixTree::Paint(const tvui::TPaintStruct &paint) {
    const tvui::TPaintTarget &target = paint.Target;
    zendra::TZendraPixelTarget pixels{target.Bits, target.Width, target.Height, target.Stride};
    zendra::TZendraCairoCanvas canvas;
    canvas.SetScale(target.Scale);
    canvas.SetSize(target.Width, target.Height, target.Scale);
    canvas.BeginPaint(&pixels);
    zendra::TZendraDrawingCanvas draw;
    const float width = static_cast<float>(GetClientWidth()), height = static_cast<float>(GetClientHeight());
    draw.BindCanvasAt(&canvas, width, height, target.Scale);
    draw.SetFill(ColorToWebColor(Colors().BackgroundColor()));
    FillRectColor(draw, paint.rcPaint);
    int32_t top = 0;
    for (PArbolixNode node = GetFirstVisible(); node && top < paint.rcPaint.Bottom; node = GetNextVisible(node)) {
        const int32_t rowHeight = static_cast<int32_t>(GetNodeHeight(node));
        if (top + rowHeight > paint.rcPaint.Top)
            PaintRowBackground(draw, node, {0, top, GetClientWidth(), top + rowHeight}, true);
        top += rowHeight;
    }
    draw.Unbind();
    canvas.EndPaint();
}

} // namespace arbolix
