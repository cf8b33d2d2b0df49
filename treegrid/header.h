// The header of a tree-grid: its columns, sort and main columns, options and height.
#pragma once

#include "node.h"
#include "options.h"

#include <cstdint>
#include <string>

namespace arbolix {

class TBaseArbolixTree;

// TATHeaderOption bits.
enum : uint32_t {
    hoAutoResize = 1u << 0,
    hoColumnResize = 1u << 1,
    hoDblClickResize = 1u << 2,
    hoDrag = 1u << 3,
    hoGroupView = 1u << 4,
    hoHotTrack = 1u << 5,
    hoOwnerDraw = 1u << 6,
    hoShowHint = 1u << 7,
    hoShowImages = 1u << 8,
    hoShowSortGlyphs = 1u << 9,
    hoVisible = 1u << 10,
    hoAutoSpring = 1u << 11,
    hoFullRepaintOnResize = 1u << 12,
    hoHeightResize = 1u << 13,
    hoHeightDblClickResize = 1u << 14,
    hoHeaderClickAutoSort = 1u << 15,
};
constexpr uint32_t DefaultHeaderOptions = 554;

// The component library's font as the header keeps it.
struct TATFont {
    std::string Name = "default";
    int32_t Size = 0;   // points; 0 means Height applies
    int32_t Height = 0; // pixels, negative for the character height
    int32_t PixelsPerInch = 96;
    TColor Color = clSystemColor | 18; // clBtnText
    uint8_t Style = 0;                 // 1 bold, 2 italic, 4 underline, 8 strike-out
};

class TATHeader {
public:
    explicit TATHeader(TBaseArbolixTree *owner);
    virtual ~TATHeader() = default;

    TColumnIndex SortColumn() const { return Sort; }
    TSortDirection SortDirection() const { return Direction; }
    TColumnIndex MainColumn() const { return Main; }
    void SetSortColumn(TColumnIndex value);
    void SetSortDirection(TSortDirection value);
    bool HasOption(uint32_t bit) const { return (Options & bit) != 0; }
    uint32_t GetOptions() const { return Options; }
    int32_t Height() const { return HeaderHeight; }
    void SetHeight(int32_t value) { HeaderHeight = value; }

    TATFont Font;

protected:
    TBaseArbolixTree *Tree;
    TColumnIndex Sort = NoColumn;
    TSortDirection Direction = TSortDirection::sdAscending;
    TColumnIndex Main = NoColumn;
    uint32_t Options = DefaultHeaderOptions;
    int32_t HeaderHeight = 25;
};

} // namespace arbolix
