// The small geometry the tree paints and drops with: the expand button's size, a node's anchor
// inside its row, image placement, the pieces of tree lines, the drop mode and the odd/even row
// colour. Pure functions of their arguments, so painting and dragging share one answer.
#pragma once

#include "node.h"
#include "options.h"

#include "components/loop/geometry.h"

#include <array>
#include <cstdint>

namespace arbolix {

enum class TATLineType : uint8_t {
    ltNone,
    ltBottomRight,
    ltTopDown,
    ltTopDownRight,
    ltRight,
    ltTopRight,
    ltLeft,
    ltLeftBottom,
};

enum class TDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };

// One straight piece of a tree line: vertical at X from Y1 to Y2, or horizontal at Y from X1 to X2.
struct TLinePiece {
    bool Vertical = false;
    int32_t At = 0, From = 0, To = 0;
    bool operator==(const TLinePiece &) const = default;
};

struct TLinePieces {
    std::array<TLinePiece, 2> Pieces;
    int Count = 0;
};

// The window system's MulDiv: value * multiplier / divider rounded half away from zero; -1 for a
// zero divider.
int32_t MulDiv(int32_t value, int32_t multiplier, int32_t divider);

// The rectangle with left <= right and top <= bottom.
tvui::TRect NormalizedRect(tvui::TRect rect);

// The expand button's side for a scaled 13 pixels: made odd.
int32_t ButtonSize(int32_t scaled13);

// The anchor y of a row's button, lines and images inside a row of the given height.
int32_t NodeAnchor(TATNodeAlignment alignment, uint32_t nodeHeight, uint8_t align, bool showButtons,
                   int32_t buttonSize);
// The button's top inside the row for that anchor.
int32_t ButtonTop(int32_t anchor, int32_t buttonSize);

// Places an image of the given size at the start edge of remaining (the right edge right to left),
// which loses the image's width and 2 pixels; the image's top is rowTop + anchor - height / 2.
tvui::TRect PlaceImage(tvui::TSize image, tvui::TRect &remaining, int32_t rowTop, int32_t anchor, bool rightToLeft);

// The pieces of one indentation level's tree line at x within a row from y of the given height.
TLinePieces LineImagePieces(TATLineType type, int32_t x, int32_t y, int32_t height, int32_t anchor, int32_t indent,
                            bool reverse);

// Where a drop lands: nowhere without a node; on the node over its images or label or without the
// drop mark; else above or below the node rectangle's middle.
TDropMode DropModeFor(bool hasNode, bool onImageOrLabel, bool showDropmark, int32_t pointY,
                      const tvui::TRect &nodeRect);

// A row's background before the erase handlers: the first, third, ... top-level rows (even index)
// take the odd-row colour and the others the even-row colour, each only when set.
TColor RowBackgroundColor(TColor background, bool hasTopLevel, uint32_t topLevelIndex, TColor oddRowColor,
                          TColor evenRowColor);

} // namespace arbolix

namespace arbolix {

// The size of a window's own border, as negative numbers, for its style and extended style: -1
// each way with the border style, the dialog frame's metrics more with a thick frame, the edge's
// with a client edge.
tvui::TSize BorderDimensions(uint32_t style, uint32_t exStyle);

} // namespace arbolix
