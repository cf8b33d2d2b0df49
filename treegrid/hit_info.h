// What a point in the tree is over: the node, the column and the parts of the row (THitInfo), and
// the tree-line piece at each indentation level of a row (TLineImage).
#pragma once

#include "node.h"
#include "tree_geometry.h"

#include "components/loop/geometry.h"

#include <cstdint>
#include <vector>

namespace arbolix {

// THitPosition bits.
enum : uint32_t {
    hiAbove = 1u << 0,
    hiBelow = 1u << 1,
    hiNowhere = 1u << 2,
    hiOnItem = 1u << 3,
    hiOnItemButton = 1u << 4,
    hiOnItemButtonExact = 1u << 5,
    hiOnItemCheckbox = 1u << 6,
    hiOnItemIndent = 1u << 7,
    hiOnItemLabel = 1u << 8,
    hiOnItemLeft = 1u << 9,
    hiOnItemRight = 1u << 10,
    hiOnNormalIcon = 1u << 11,
    hiOnStateIcon = 1u << 12,
    hiToLeft = 1u << 13,
    hiToRight = 1u << 14,
    hiUpperSplitter = 1u << 15,
    hiLowerSplitter = 1u << 16,
};
using THitPositions = uint32_t;

struct THitInfo {
    PArbolixNode HitNode = nullptr;
    THitPositions HitPositions = 0;
    TColumnIndex HitColumn = NoColumn;
    tvui::TPoint HitPoint;
};

using TLineImage = std::vector<TATLineType>;

// DoSetOffsetXY's options.
enum : uint32_t {
    suoRepaintHeader = 1,
    suoRepaintScrollBars = 2,
    suoScrollClientArea = 4,
    suoUpdateNCArea = 8,
};
constexpr uint32_t DefaultScrollUpdateFlags =
    suoRepaintHeader | suoRepaintScrollBars | suoScrollClientArea | suoUpdateNCArea;

// The auto-scroll directions.
enum : uint8_t { sdLeft = 1, sdUp = 2, sdRight = 4, sdDown = 8 };

} // namespace arbolix
