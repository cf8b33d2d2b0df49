// The tree's window: hooks onto the custom control and the rows painted into its back buffer.
#include "tree_control.h"

#include "header.h"
#include "painting.h"
#include "tree_paint.h"
#include "tree_platform.h"

#include <algorithm>
#include <cmath>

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
    ClientWidth = GetClientWidth();
    ClientHeight = GetClientHeight() - HeaderBandHeight();
    UpdateScrollBars(true);
}

void TArbolixTree::DestroyWnd() {
    InterruptValidation();
    KillTimer(Handle(), ChangeTimer);
    KillTimer(Handle(), StructureChangeTimer);
}

void TArbolixTree::SetRedraw(bool redraw) {
    Perform(tvui::WM_SETREDRAW, redraw ? 1 : 0);
}

void TArbolixTree::Paint(const tvui::TPaintStruct &paint) {
    const tvui::TPaintTarget &target = paint.Target;
    zendra::TZendraPixelTarget pixels{target.Bits, target.Width, target.Height, target.Stride};
    ImageScale = std::max(1.0f, target.Scale);
    DeviceScale = std::max(1, static_cast<int32_t>(std::lround(target.Scale)));
    TreeRenderer().Dark = IsDarkWindowColor();
    const int32_t header = HeaderBandHeight();
    // The band a piece of the client paints, with the horizontal scroll it takes.
    auto paintBand = [&](int32_t left, int32_t right, int32_t shift) {
        tvui::TRect r = paint.rcPaint.Intersect({left, 0, right, GetClientHeight()});
        if (r.IsEmpty())
            return;
        tvui::TPoint at{r.Left, r.Top};
        if (header > 0) {
            if (header > at.Y) {
                r.Top = 0;
                at.Y = header;
            } else {
                r.Top -= header;
            }
            r.Bottom -= header;
        }
        PaintTree(&pixels, r.Offset(shift, -OffsetY()), at, WindowPaintOptions);
    };
    if (header > 0) {
        const tvui::TRect band = paint.rcPaint.Intersect({0, 0, GetClientWidth(), header});
        if (!band.IsEmpty())
            PaintHeaderBand(pixels, band);
    }
    const int32_t fixed = Header().Columns().GetVisibleFixedWidth();
    if (fixed > 0) {
        paintBand(0, fixed, 0);
        paintBand(fixed, GetClientWidth(), EffectiveOffsetX);
    } else {
        paintBand(0, GetClientWidth(), EffectiveOffsetX);
    }
}

void TArbolixTree::PaintHeaderBand(zendra::TZendraPixelTarget &target, const tvui::TRect &band) {
    const zendra::TZendraWebColor color = ColorToWebColor(Header().Background);
    const int32_t k = DeviceScale;
    for (int32_t y = std::max(band.Top * k, 0); y < std::min(band.Bottom * k, target.Height); ++y) {
        uint8_t *row = target.Bits + static_cast<size_t>(y) * target.Stride;
        for (int32_t x = std::max(band.Left * k, 0); x < std::min(band.Right * k, target.Width); ++x) {
            row[x * 4] = color.B;
            row[x * 4 + 1] = color.G;
            row[x * 4 + 2] = color.R;
            row[x * 4 + 3] = 255;
        }
    }
}

} // namespace arbolix
