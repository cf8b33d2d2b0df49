// The tree's small geometry: buttons, anchors, images, line pieces, drop modes, row colours.
#include "tree_geometry.h"

#include "components/controls/window_services.h"

#include <cmath>
#include <utility>

namespace arbolix {

// Computes pixel positions and choices from its arguments alone, except that the border size also
// reads system metrics. The anchor ties the row's parts together: NodeAnchor gives a y inside the
// row, and ButtonTop, PlaceImage and LineImagePieces take such a y, so button, images and lines
// meet at one height. PlaceImage alone changes an argument, shrinking the remaining rectangle so
// that the next call continues beside the last image.
tvui::TRect NormalizedRect(tvui::TRect rect) {
    if (rect.Left > rect.Right)
        std::swap(rect.Left, rect.Right);
    if (rect.Top > rect.Bottom)
        std::swap(rect.Top, rect.Bottom);
    return rect;
}

// The product is formed in double, so it cannot overflow 32 bits before the division: 7 * 50 / 100
// is 3.5 and gives 4, and -7 gives -4.
int32_t MulDiv(int32_t value, int32_t multiplier, int32_t divider) {
    return divider == 0 ? -1 : static_cast<int32_t>(std::lround(static_cast<double>(value) * multiplier / divider));
}

// An odd side has one middle pixel for the plus or minus sign: 13 stays 13, 20 becomes 19.
int32_t ButtonSize(int32_t scaled13) {
    return scaled13 % 2 == 0 ? scaled13 - 1 : scaled13;
}

int32_t NodeAnchor(TATNodeAlignment alignment, uint32_t nodeHeight, uint8_t align, bool showButtons,
                   int32_t buttonSize) {
    const int32_t height = static_cast<int32_t>(nodeHeight);
    switch (alignment) {
    case TATNodeAlignment::naFromBottom:
        return height - align;
    case TATNodeAlignment::naFromTop:
        return align;
    case TATNodeAlignment::naProportional:
        break;
    }
    // With buttons the percentage applies to the room the button leaves, and half the button is
    // added to reach its middle: height 18, button 9, align 50 gives 5 + 4 = 9.
    if (showButtons)
        return MulDiv(height - buttonSize, align, 100) + buttonSize / 2;
    return MulDiv(height, align, 100);
}

int32_t ButtonTop(int32_t anchor, int32_t buttonSize) {
    // An odd button starts one pixel higher than half its size: anchor 9 and size 9 give 9 - 4 - 1
    // = 4.
    return anchor - buttonSize / 2 - (buttonSize % 2);
}

tvui::TRect PlaceImage(tvui::TSize image, tvui::TRect &remaining, int32_t rowTop, int32_t anchor, bool rightToLeft) {
    tvui::TRect placed;
    placed.Top = rowTop + anchor - image.Height / 2;
    placed.Bottom = placed.Top + image.Height;
    if (rightToLeft) {
        placed.Right = remaining.Right;
        placed.Left = placed.Right - image.Width;
        // The remaining rectangle is not clamped, so its Left can pass its Right when the images
        // need more room than there is.
        remaining.Right -= image.Width + 2;
    } else {
        placed.Left = remaining.Left;
        placed.Right = placed.Left + image.Width;
        remaining.Left += image.Width + 2;
    }
    return placed;
}

TLinePieces LineImagePieces(TATLineType type, int32_t x, int32_t y, int32_t height, int32_t anchor, int32_t indent,
                            bool reverse) {
    const int32_t mid = x + (indent + 1) / 2; // round(indent / 2), halves away from zero
    const int32_t bottom = y + height;
    const int32_t anchorY = y + anchor;
    // Reversed levels mirror the piece that leads to the node and the outer edge; the middle line
    // stays where it is.
    const int32_t far = reverse ? x : x + indent;
    const int32_t edge = reverse ? x + indent : x;
    TLinePieces result;
    auto add = [&result](bool vertical, int32_t at, int32_t from, int32_t to) {
        // The array holds two pieces, so a line type may call this at most twice.
        result.Pieces[static_cast<size_t>(result.Count++)] = {vertical, at, from, to};
    };
    switch (type) {
    case TATLineType::ltNone:
        break;
    case TATLineType::ltBottomRight:
        add(true, mid, anchorY, bottom);
        add(false, anchorY, mid, far);
        break;
    case TATLineType::ltTopDown:
        add(true, mid, y, bottom);
        break;
    case TATLineType::ltTopDownRight:
        add(true, mid, y, bottom);
        add(false, anchorY, mid, far);
        break;
    case TATLineType::ltRight:
        add(false, anchorY, mid, far);
        break;
    case TATLineType::ltTopRight:
        // The vertical stops at the anchor, so nothing continues below this row.
        add(true, mid, y, anchorY);
        add(false, anchorY, mid, far);
        break;
    case TATLineType::ltLeft:
        add(true, edge, y, bottom);
        break;
    case TATLineType::ltLeftBottom:
        add(true, edge, y, bottom);
        add(false, bottom, x, x + indent);
        break;
    }
    return result;
}

TDropMode DropModeFor(bool hasNode, bool onImageOrLabel, bool showDropmark, int32_t pointY,
                      const tvui::TRect &nodeRect) {
    if (!hasNode)
        return TDropMode::dmNowhere;
    if (onImageOrLabel || !showDropmark)
        return TDropMode::dmOnNode;
    // The middle itself counts as below: for a node from 20 to 38 the middle is 29, so 28 is above
    // and 29 is below.
    return pointY < (nodeRect.Top + nodeRect.Bottom) / 2 ? TDropMode::dmAbove : TDropMode::dmBelow;
}

TColor RowBackgroundColor(TColor background, bool hasTopLevel, uint32_t topLevelIndex, TColor oddRowColor,
                          TColor evenRowColor) {
    if (!hasTopLevel)
        return background;
    const TColor chosen = topLevelIndex % 2 == 1 ? evenRowColor : oddRowColor;
    // clNone means the row colour is not set, and the plain background shows instead.
    return chosen == clNone ? background : chosen;
}

} // namespace arbolix

namespace arbolix {

tvui::TSize BorderDimensions(uint32_t style, uint32_t exStyle) {
    constexpr uint32_t WS_BORDER = 0x00800000, WS_THICKFRAME = 0x00040000, WS_EX_CLIENTEDGE = 0x00000200;
    constexpr int SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8, SM_CXEDGE = 45, SM_CYEDGE = 46;
    tvui::TSize size{0, 0};
    // This assigns while the later steps subtract, so it has to come first. With all three styles,
    // a dialog frame of 3 and an edge of 2, a side comes to -1 - 3 - 2 = -6.
    if (style & WS_BORDER)
        size = {-1, -1};
    if (style & WS_THICKFRAME) {
        size.Width -= tvui::GetSystemMetrics(SM_CXDLGFRAME);
        size.Height -= tvui::GetSystemMetrics(SM_CYDLGFRAME);
    }
    if (exStyle & WS_EX_CLIENTEDGE) {
        size.Width -= tvui::GetSystemMetrics(SM_CXEDGE);
        size.Height -= tvui::GetSystemMetrics(SM_CYEDGE);
    }
    return size;
}

} // namespace arbolix
