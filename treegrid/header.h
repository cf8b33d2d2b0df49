// TATHeader: the header of a tree-grid. It owns the columns and keeps the sort column and
// direction, the main column, the auto-size column, spring columns, the fixed area's limits and
// the header height. Input handling and painting belong to the window layer's tree.
#pragma once

#include "columns.h"
#include "font.h"
#include "node.h"
#include "options.h"

#include "components/controls/keys.h"
#include "components/loop/geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tvui {
class TImageList;
class TPopupMenu;
} // namespace tvui
namespace zendra {
class TZendraDrawingCanvas;
}

namespace arbolix {

class TBaseArbolixTree;
class TATHeader;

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

// Header states.
enum : uint16_t {
    hsAutoSizing = 0x0001,
    hsDragging = 0x0002,
    hsDragPending = 0x0004,
    hsColumnWidthTracking = 0x0010,
    hsColumnWidthTrackPending = 0x0020,
    hsHeightTracking = 0x0040,
    hsHeightTrackPending = 0x0080,
    hsResizing = 0x0100,
    hsScaling = 0x0200,     // inside RecalculateHeader
    hsNeedScaling = 0x0400, // a change arrived before the window existed
};

// TATHeaderHitPosition bits of a header click's hit record.
enum : uint32_t { hhiNoWhere = 1, hhiOnColumn = 2, hhiOnIcon = 4, hhiOnCheckbox = 8 };

enum class TATHeaderStyle : uint8_t { hsThickButtons, hsFlatButtons, hsPlates };
enum class TArbolixAutoFitType : uint8_t { axfAllColumns, axfNoColumn, axfUseColumnOption };

// The header's tracking events; the queries' answers start as allowed.
using TATHeaderColumnEvent = std::function<void(TATHeader &, TColumnIndex column)>;
using TATHeaderBeforeColumnWidthTrackingEvent =
    std::function<void(TATHeader &, TColumnIndex column, tvui::TShiftState shift)>;
using TATHeaderColumnWidthTrackingEvent =
    std::function<void(TATHeader &, TColumnIndex column, tvui::TShiftState shift, tvui::TPoint &trackPoint,
                       tvui::TPoint point, bool &allowed)>;
using TATHeaderAfterHeightTrackingEvent = std::function<void(TATHeader &)>;
using TATHeaderBeforeHeightTrackingEvent = std::function<void(TATHeader &, tvui::TShiftState shift)>;
using TATHeaderHeightTrackingEvent =
    std::function<void(TATHeader &, tvui::TPoint &point, tvui::TShiftState shift, bool &allowed)>;
using TATCanSplitterResizeColumnEvent =
    std::function<void(TATHeader &, tvui::TPoint point, TColumnIndex column, bool &allowed)>;
using TATCanSplitterResizeHeaderEvent = std::function<void(TATHeader &, tvui::TPoint point, bool &allowed)>;
using TATColumnWidthDblClickResizeEvent =
    std::function<void(TATHeader &, TColumnIndex column, tvui::TShiftState shift, tvui::TPoint point, bool &allowed)>;
using TATHeaderHeightDblClickResizeEvent =
    std::function<void(TATHeader &, tvui::TPoint &point, tvui::TShiftState shift, bool &allowed)>;

// Limits of the fixed columns and of the header height, as percentages of the tree's client area;
// 0 is no limit.
class TATFixedAreaConstraints {
public:
    explicit TATFixedAreaConstraints(std::function<void()> changed) : OnChange(std::move(changed)) {}
    uint8_t MaxHeightPercent() const { return MaxHeight; }
    uint8_t MaxWidthPercent() const { return MaxWidth; }
    uint8_t MinHeightPercent() const { return MinHeight; }
    uint8_t MinWidthPercent() const { return MinWidth; }
    void SetMaxHeightPercent(uint8_t value);
    void SetMaxWidthPercent(uint8_t value);
    void SetMinHeightPercent(uint8_t value);
    void SetMinWidthPercent(uint8_t value);
    void Assign(const TATFixedAreaConstraints &source);

private:
    std::function<void()> OnChange;
    uint8_t MaxHeight = 0, MaxWidth = 0, MinHeight = 0, MinWidth = 0;
};

class TATHeader {
public:
    explicit TATHeader(TBaseArbolixTree *owner);
    virtual ~TATHeader();

    TBaseArbolixTree &Tree() const { return *Owner; }
    TArbolixTreeColumns &Columns() const { return *ColumnsValue; }

    TColumnIndex SortColumn() const { return Sort; }
    void SetSortColumn(TColumnIndex value);
    TSortDirection SortDirection() const { return Direction; }
    void SetSortDirection(TSortDirection value);
    // -1 without columns.
    TColumnIndex MainColumn() const;
    void SetMainColumn(TColumnIndex value);
    TColumnIndex AutoSizeIndex() const { return AutoSize; }
    void SetAutoSizeIndex(TColumnIndex value);

    uint32_t GetOptions() const { return OptionsValue; }
    bool HasOption(uint32_t bit) const { return (OptionsValue & bit) != 0; }
    void SetOptions(uint32_t value);

    int32_t Height() const { return HeightValue; }
    void SetHeight(int32_t value);
    int32_t MinHeight() const { return MinHeightValue; }
    void SetMinHeight(int32_t value);
    int32_t MaxHeight() const { return MaxHeightValue; }
    void SetMaxHeight(int32_t value);
    int32_t DefaultHeight() const { return DefaultHeightValue; }
    void SetDefaultHeight(int32_t value);
    TATFixedAreaConstraints &FixedAreaConstraints() { return Constraints; }
    uint16_t States() const { return StatesValue; }

    // Spreads a width change over the columns at positions first..last (last < 0: to the end)
    // that have all of the required options, each within its limits; answers what was applied.
    int32_t ResizeColumns(int32_t change, TColumnIndex firstPosition, TColumnIndex lastPosition,
                          uint16_t requiredOptions = coVisible | coResizable);
    void AutoFitColumns(TArbolixAutoFitType type = TArbolixAutoFitType::axfAllColumns, TColumnIndex firstPosition = 0,
                        TColumnIndex lastPosition = -1);
    void RecalculateHeader();
    void UpdateSpringColumns();
    void AdjustAutoSize(TColumnIndex current, bool force = false);
    void RestoreColumns();
    bool AllowFocus(TColumnIndex column) const;
    void ChangeScale(int32_t multiplier, int32_t divider);
    void ScaleBy(float multiplier, float divider);
    void Assign(const TATHeader &source);

    TColor Background = clBtnFace;
    TATFont Font;
    bool ParentFont = false;
    tvui::TImageList *Images = nullptr;
    int32_t ImagesWidth = 0;
    TATHeaderStyle Style = TATHeaderStyle::hsFlatButtons;

    // The menu a right click on the header shows (not owned); without one the tree's
    // OnGetPopupMenu is asked with no node and the column under the mouse.
    tvui::TPopupMenu *PopupMenu = nullptr;

    // --- Input and painting (header_input.cpp, header_drag.cpp, header_paint.cpp), at client
    // points of the tree. Each input handler answers whether the header took the event.
    bool InHeader(tvui::TPoint point) const;
    // Within 2 pixels above or below the header's bottom edge (only while it shows).
    bool InHeaderSplitterArea(tvui::TPoint point) const;
    bool HandleMouseDown(tvui::TMouseButton button, tvui::TShiftState shift, tvui::TPoint point);
    bool HandleMouseMove(tvui::TShiftState shift, tvui::TPoint point);
    bool HandleMouseUp(tvui::TMouseButton button, tvui::TShiftState shift, tvui::TPoint point);
    bool HandleDblClick(tvui::TMouseButton button, tvui::TShiftState shift, tvui::TPoint point);
    // Escape or a lost focus: a column drag is dropped, a width or height track ends as on release.
    void CancelTracking();
    // A column drag or a width or height track (pending or under way).
    bool DragsOrTracks() const;
    // A column splitter at the point: strictly between 5 pixels left and 3 right of a visible,
    // resizable column's right edge (right to left: 3 left and 5 right of its left edge). Sets the
    // track column.
    bool DetermineSplitterIndex(tvui::TPoint point);
    // A click on a column: the click column, the sort toggle, the header click event.
    void HandleClick(tvui::TPoint point, tvui::TMouseButton button, bool force, bool doubleClick);
    // The column a press at the point holds down (clickable and enabled), -1 for none; none in the
    // group captions' half of a group-view header.
    void AdjustDownColumn(tvui::TPoint point);
    // A column drag: the press that may start one, and each move once it runs (drop target and side).
    void PrepareDrag(tvui::TPoint point, tvui::TPoint start);
    void DragTo(tvui::TPoint point);
    // The tree's window (client width, the header's height) fills and every visible column's cell.
    void PaintHeader(zendra::TZendraDrawingCanvas &canvas, int32_t clientWidth);
    // The mouse left the window: no column is hovered or held down any more.
    void ResetHover();
    // Repaints a column's header cell (NoColumn: the whole header), with expandToBorder on to the
    // border it faces (the whole width with hoFullRepaintOnResize); only while the header shows.
    void Invalidate(TColumnIndex column, bool expandToBorder = false);
    TColumnIndex HoverColumn() const { return Hover; }
    TColumnIndex DownColumn() const { return Down; }
    TColumnIndex TrackColumn() const { return Track; }
    TColumnIndex DragColumn() const { return ColumnsValue->DragIndex; }
    TColumnIndex DropTarget() const { return ColumnsValue->DropTarget; }
    bool DropBefore() const { return ColumnsValue->DropBefore; }

    // Tracking events (the header's Do methods fire them when assigned).
    TATHeaderBeforeColumnWidthTrackingEvent OnBeforeColumnWidthTracking;
    TATHeaderColumnWidthTrackingEvent OnColumnWidthTracking;
    TATHeaderColumnEvent OnAfterColumnWidthTracking;
    TATHeaderBeforeHeightTrackingEvent OnBeforeHeaderHeightTracking;
    TATHeaderHeightTrackingEvent OnHeaderHeightTracking;
    TATHeaderAfterHeightTrackingEvent OnAfterHeaderHeightTracking;
    TATCanSplitterResizeColumnEvent OnCanSplitterResizeColumn;
    TATCanSplitterResizeHeaderEvent OnCanSplitterResizeHeader;
    TATColumnWidthDblClickResizeEvent OnColumnWidthDblClickResize;
    TATHeaderHeightDblClickResizeEvent OnHeaderHeightDblClickResize;

protected:
    virtual std::unique_ptr<TArbolixTreeColumns> CreateColumns();
    // Asks the tree to recompute the header rectangle (only with a window).
    virtual void UpdateHeaderRect();
    virtual void DoBeforeColumnWidthTracking(TColumnIndex column, tvui::TShiftState shift);
    virtual bool DoColumnWidthTracking(TColumnIndex column, tvui::TShiftState shift, tvui::TPoint &trackPoint,
                                       tvui::TPoint point);
    virtual void DoAfterColumnWidthTracking(TColumnIndex column);
    virtual void DoBeforeHeightTracking(tvui::TShiftState shift);
    virtual bool DoHeightTracking(tvui::TPoint &point, tvui::TShiftState shift);
    virtual void DoAfterHeightTracking();
    virtual bool DoCanSplitterResize(tvui::TPoint point, TColumnIndex column);
    virtual bool DoCanSplitterResizeHeader(tvui::TPoint point);
    virtual bool DoColumnWidthDblClickResize(TColumnIndex column, tvui::TPoint point, tvui::TShiftState shift);
    virtual bool DoHeightDblClickResize(tvui::TPoint &point, tvui::TShiftState shift);
    virtual tvui::TPopupMenu *DoGetPopupMenu(TColumnIndex column, tvui::TPoint point);

private:
    friend class TArbolixTreeColumn;
    friend class TArbolixTreeColumns;
    void EnterState(uint16_t state) { StatesValue |= state; }
    void LeaveState(uint16_t state) { StatesValue &= static_cast<uint16_t>(~state); }
    void ColumnRemoved(TColumnIndex index);
    void ConstraintsChanged();
    void SortByHeader();

    TBaseArbolixTree *Owner;
    std::unique_ptr<TArbolixTreeColumns> ColumnsValue;
    TATFixedAreaConstraints Constraints;
    TColumnIndex Sort = NoColumn, Main = NoColumn, AutoSize = 0;
    TSortDirection Direction = TSortDirection::sdAscending;
    uint32_t OptionsValue = DefaultHeaderOptions;
    int32_t HeightValue = 25, MinHeightValue = 10, MaxHeightValue = 10000, DefaultHeightValue = 25;
    uint16_t StatesValue = 0;
    int32_t LastClientWidth = 0;
    // Input: the hovered, pressed, tracked and clicked columns; the track point (a width track's
    // press less the column's width, a height track's press) and where a drag started.
    TColumnIndex Hover = NoColumn, Down = NoColumn, Track = NoColumn, Click = NoColumn;
    tvui::TPoint TrackPoint, DragStart;
    bool CursorShown = false;
    // A column's left and right edges in client pixels (scrolled unless fixed).
    void ClientBounds(TColumnIndex column, int32_t &left, int32_t &right) const;
    TColumnIndex ColumnAt(tvui::TPoint point) const;
    // Only the lower half of a group-view header holds the columns' cells.
    int32_t CellTop() const;
    // The press, move and release of a width or a height track and of a column drag.
    bool TrackTo(tvui::TShiftState shift, tvui::TPoint point);
    bool EndTracking(bool cancelled);
    void Drop(tvui::TPoint point);
    void ShowCursorAt(tvui::TPoint point);
    bool ShowPopupMenu(tvui::TPoint point);
    void PaintCell(zendra::TZendraDrawingCanvas &canvas, TColumnIndex column, const tvui::TRect &cell, bool last);
    void PaintGroupCaptions(zendra::TZendraDrawingCanvas &canvas, int32_t clientWidth);
};

} // namespace arbolix
