// What painting hands to every cell: the internal paint options and the cell paint record.
#pragma once

#include "columns.h"
#include "node.h"
#include "painting.h"

#include "components/loop/geometry.h"

#include <array>
#include <cstdint>

namespace tvui {
class TImageList;
}

namespace arbolix {

// The internal paint options of PaintTree; the window's paint passes the first five.
enum : uint8_t {
    tpoColumnColor = 1,
    tpoFocusRect = 2,
    tpoSelection = 4,
    tpoDropMark = 8,
    tpoGridLines = 16,
    tpoMainColumnOnly = 32,
    tpoSelectedOnly = 64,
};
constexpr uint8_t WindowPaintOptions = 31;

// The four image entries of a cell, in this order.
enum : uint8_t { iiNormal, iiState, iiCheck, iiOverlay };

struct TTreeImageInfo {
    int32_t Index = -1;
    int32_t XPos = 0, YPos = 0;
    bool Ghosted = false;
    tvui::TImageList *Images = nullptr;
};

struct TTreeCellPaintInfo {
    zendra::TZendraDrawingCanvas *Canvas = nullptr;
    uint8_t PaintOptions = 0;
    PArbolixNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    TColumnIndex Position = 0;
    tvui::TRect CellRect, ContentRect;
    int32_t NodeWidth = 0;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TBiDiMode BidiMode = TBiDiMode::bdLeftToRight;
    tvui::TPoint BrushOrigin;
    std::array<TTreeImageInfo, 4> ImageInfo;
};

// The renderer's check glyph (1 to 20) for a check type and state, enabled and hot; -1 for none.
int32_t CheckImageIndex(TCheckType type, uint8_t state, bool enabled, bool hot);

} // namespace arbolix
