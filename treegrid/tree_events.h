// The tree's published event types and the small value types they carry. Every event is fired by
// the tree's Do hook of the same name (On replaced by Do), and only when it is assigned.
#pragma once

#include "hit_info.h"
#include "node.h"
#include "options.h"
#include "tree_properties.h"
#include "tree_states.h"

#include "components/controls/cursors.h"
#include "components/controls/keys.h"
#include "components/loop/geometry.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zendra {
// A forward declaration is enough because the types below use the canvas only by reference or
// pointer. A handler that draws on it has to include the canvas's own header.
class TZendraDrawingCanvas;
}
namespace tvui {
// The extended image event passes a pointer to this by reference, so a handler can put another
// list in its place for that one query.
class TImageList;
// The popup event hands this over as a pointer by reference, next to askParent, so the handler
// answers by writing to its parameters and returns nothing.
class TPopupMenu;
} // namespace tvui

namespace arbolix {

// Tree events get the tree by reference as their first argument, so one handler can serve several
// trees and the reference is never null.
class TBaseArbolixTree;
// Header events get the header in place of the tree. The name does not tell which:
// TATColumnClickEvent passes the tree, TATHeaderClickEvent the header.
class TATHeader;
// Paint events pass the column as a pointer, while most header events name it by its TColumnIndex.
class TArbolixTreeColumn;

// The order is a rule, not a matter of taste: each look comes as a pair with the normal state even
// and the pressed one odd right after it. PressedCheckState and NormalCheckState work on the
// lowest bit alone, so a new state has to be added as such a pair, and nothing may be inserted
// inside one.
enum TCheckState : uint8_t {
    // Counting starts at 0, which makes the first normal state even; another start value would
    // have to be even too.
    csUncheckedNormal,
    csUncheckedPressed,
    csCheckedNormal,
    csCheckedPressed,
    // The mixed pair has the values 4 and 5.
    csMixedNormal,
    csMixedPressed,
};
// The pressed and the normal look of a check state.
constexpr TCheckState PressedCheckState(uint8_t state) {
    // Setting the lowest bit turns csCheckedNormal (2) into csCheckedPressed (3). A state that is
    // already pressed stays as it is, so the call may be repeated. The range is not checked: a
    // value above 5 gives a result that names no state.
    return static_cast<TCheckState>(state | 1);
}
constexpr TCheckState NormalCheckState(uint8_t state) {
    // Clearing the lowest bit turns csMixedPressed (5) into csMixedNormal (4) and leaves a normal
    // state unchanged. Together the two functions move a state within its pair and never from one
    // pair to another.
    return static_cast<TCheckState>(state & ~1);
}
// The image events carry this kind along with node and column, so a single handler is asked for
// several images of the same cell and has to tell them apart by it.
enum class TATImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
// The before-cell-paint handler receives this mode with a constant cell rectangle and a content
// rectangle it may change. It must look at the mode first, since a call that asks for the content
// margin is not one to paint the cell.
enum class TATCellPaintMode : uint8_t { cpmPaint, cpmGetContentMargin };
// TATHintKindEvent passes this by reference: the handler finds a value in it and may replace it.
enum class TATHintKind : uint8_t { hkText, hkOwnerDraw };
enum class TATHintLineBreakStyle : uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };
// In a drag inside the tree, the first move over the client area sends dsDragEnter and later ones
// dsDragMove. When the pointer leaves, or the drag ends without a drop while inside, dsDragLeave
// comes with a null source and the point (0, 0), so a handler has to test the state before it uses
// either.
enum class TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
// Header painting gets this by value in TATHeaderPaintEvent and as the DropMark field of
// THeaderPaintInfo in the advanced events.
enum class TATDropMarkMode : uint8_t { dmmNone, dmmLeft, dmmRight };
// The before-erase event passes both the action and the colour by reference, so a handler can
// change the two together. TATEraseAction is only an alias: both names are one type and overloads
// cannot tell them apart.
enum class TItemEraseAction : uint8_t { eaColor, eaDefault, eaNone };
using TATEraseAction = TItemEraseAction;

// Where a header click landed (24 bytes, passed by value).
struct TATHeaderHitInfo {
    // Being passed by value, the struct is the handler's own copy; changes to it do not reach the
    // header.
    int32_t X = 0, Y = 0;
    // The default is a real button, so a value that was never filled in looks the same as a left
    // click.
    tvui::TMouseButton Button = tvui::TMouseButton::mbLeft;
    // A set of bits, where 0 means that no modifier or button is held; test it with a mask and not
    // by equality.
    tvui::TShiftState Shift = 0;
    // Stays NoColumn until a column is filled in, so check it before using it to look a column up.
    TColumnIndex Column = NoColumn;
    uint32_t HitPosition = 0;
};

// THeaderPaintElements bits.
enum : uint8_t { hpeBackground = 1, hpeDropMark = 2, hpeHeaderGlyph = 4, hpeSortGlyph = 8, hpeText = 16 };
using THeaderPaintElements = uint8_t;

// One header cell as the advanced header painting sees it.
struct THeaderPaintInfo {
    // The struct does not own the canvas or the column. Both start as null and have to be set
    // before a handler uses them. The query event takes the element set by reference and so can
    // change it; the advanced paint event gets it by value. Elements combine by or: background and
    // text give 1 | 16 = 17.
    zendra::TZendraDrawingCanvas *TargetCanvas = nullptr;
    TArbolixTreeColumn *Column = nullptr;
    // Both header paint events take the struct by non-const reference, so a rectangle changed by a
    // handler stays changed for the caller.
    tvui::TRect PaintRectangle, TextRectangle;
    // The defaults describe a plain, enabled cell, so code that fills the struct has to set just
    // what differs.
    bool IsHoverIndex = false, IsDownIndex = false, IsEnabled = true;
    // Unlike the two glyph flags, the right border is on unless it is switched off.
    bool ShowHeaderGlyph = false, ShowSortGlyph = false, ShowRightBorder = true;
    TATDropMarkMode DropMark = TATDropMarkMode::dmmNone;
    // Each position goes with its flag above, GlyphPos with ShowHeaderGlyph and SortGlyphPos with
    // ShowSortGlyph, so read it only when that flag is set.
    tvui::TPoint GlyphPos, SortGlyphPos;
};

using TATChangeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node)>;
using TATChangingEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, bool &allowed)>;
using TATCheckChangingEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TCheckState &newState, bool &allowed)>;
using TATStructureChangeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TChangeReason reason)>;
using TATFreeNodeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node)>;
using TATFocusChangingEvent = std::function<void(TBaseArbolixTree &, PArbolixNode oldNode, PArbolixNode newNode,
                                                 TColumnIndex oldColumn, TColumnIndex newColumn, bool &allowed)>;
using TATFocusChangeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column)>;
using TATGetImageEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TATImageKind kind,
                                            TColumnIndex column, bool &ghosted, int32_t &imageIndex)>;
using TATGetImageExEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TATImageKind kind, TColumnIndex column, bool &ghosted,
                       int32_t &imageIndex, tvui::TImageList *&imageList)>;
using TATGetImageTextEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TATImageKind kind,
                                                TColumnIndex column, std::string &imageText)>;
using TATHotNodeChangeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode oldNode, PArbolixNode newNode)>;
using TATInitChildrenEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, uint32_t &childCount)>;
using TATInitNodeEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode parent, PArbolixNode node, uint8_t &states)>;
using TATPopupEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, tvui::TPoint p,
                                         bool &askParent, tvui::TPopupMenu *&popupMenu)>;
using TATHeaderClickEvent = std::function<void(TATHeader &, TATHeaderHitInfo hitInfo)>;
using TATHeaderMouseEvent =
    std::function<void(TATHeader &, tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y)>;
using TATHeaderMouseMoveEvent = std::function<void(TATHeader &, tvui::TShiftState shift, int32_t x, int32_t y)>;
using TATHeaderNotifyEvent = std::function<void(TATHeader &, TColumnIndex column)>;
using TATHeaderDraggingEvent = std::function<void(TATHeader &, TColumnIndex column, bool &allowed)>;
using TATHeaderDraggedEvent = std::function<void(TATHeader &, TColumnIndex column, int32_t oldPosition)>;
using TATHeaderDraggedOutEvent = std::function<void(TATHeader &, TColumnIndex column, tvui::TPoint dropPosition)>;
using TATHeaderPaintEvent =
    std::function<void(TATHeader &, zendra::TZendraDrawingCanvas &headerCanvas, TArbolixTreeColumn *column,
                       const tvui::TRect &r, bool hover, bool pressed, TATDropMarkMode dropMark)>;
using TATHeaderPaintQueryElementsEvent =
    std::function<void(TATHeader &, THeaderPaintInfo &paintInfo, THeaderPaintElements &elements)>;
using TATAdvancedHeaderPaintEvent =
    std::function<void(TATHeader &, THeaderPaintInfo &paintInfo, THeaderPaintElements elements)>;
using TATColumnClickEvent = std::function<void(TBaseArbolixTree &, TColumnIndex column, tvui::TShiftState shift)>;
using TATColumnDblClickEvent = TATColumnClickEvent;
using TATGetHeaderCursorEvent = std::function<void(TATHeader &, tvui::TCursor &cursor)>;
using TATNodeMovingEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, PArbolixNode target, bool &allowed)>;
using TATNodeCopyingEvent = TATNodeMovingEvent;
using TATNodeMovedEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node)>;
using TATNodeCopiedEvent = TATNodeMovedEvent;
using TATNodeClickEvent = std::function<void(TBaseArbolixTree &, const THitInfo &hitInfo)>;
using TATNodeHeightTrackingEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, tvui::TShiftState shift,
                       tvui::TPoint &trackPoint, tvui::TPoint p, bool &allowed)>;
using TATNodeHeightDblClickResizeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column,
                                                            tvui::TShiftState shift, tvui::TPoint p, bool &allowed)>;
using TATCanSplitterResizeNodeEvent =
    std::function<void(TBaseArbolixTree &, tvui::TPoint point, PArbolixNode node, TColumnIndex column, bool &allowed)>;
using TATDragAllowedEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, bool &allowed)>;
using TATDragOverEvent = std::function<void(TBaseArbolixTree &, void *source, tvui::TShiftState shift, TDragState state,
                                            tvui::TPoint pt, TDropMode mode, bool &accept)>;
using TATDragDropEvent =
    std::function<void(TBaseArbolixTree &, void *source, tvui::TShiftState shift, tvui::TPoint pt, TDropMode mode)>;
using TATBeforeItemEraseEvent =
    std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas, PArbolixNode node,
                       const tvui::TRect &rect, TColor &color, TItemEraseAction &action)>;
using TATAfterItemEraseEvent = std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas,
                                                  PArbolixNode node, const tvui::TRect &rect)>;
using TATAfterItemPaintEvent = TATAfterItemEraseEvent;
using TATBeforeItemPaintEvent = std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas,
                                                   PArbolixNode node, const tvui::TRect &rect, bool &customDraw)>;
using TATBeforeCellPaintEvent =
    std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas, PArbolixNode node, TColumnIndex column,
                       TATCellPaintMode mode, const tvui::TRect &cellRect, tvui::TRect &contentRect)>;
using TATAfterCellPaintEvent = std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas,
                                                  PArbolixNode node, TColumnIndex column, const tvui::TRect &cellRect)>;
using TATPaintEvent = std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas)>;
using TATBackgroundPaintEvent =
    std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas, const tvui::TRect &r, bool &handled)>;
using TATMeasureItemEvent =
    std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas *canvas, PArbolixNode node, int32_t &height)>;
using TATCompareEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node1, PArbolixNode node2,
                                           TColumnIndex column, int32_t &result)>;
using TATIncrementalSearchEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, const std::string &searchText, int32_t &result)>;
using TATOperationEvent = std::function<void(TBaseArbolixTree &, TATOperationKind kind)>;
using TATHintKindEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, TATHintKind &kind)>;
using TATGetHintSizeEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, tvui::TRect &r)>;
using TATBeforeDrawLineImageEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, int32_t level, int32_t &posX)>;
using TATKeyActionEvent =
    std::function<void(TBaseArbolixTree &, uint16_t &charCode, tvui::TShiftState &shift, bool &doDefault)>;
using TATScrollEvent = std::function<void(TBaseArbolixTree &, int32_t deltaX, int32_t deltaY)>;
using TATUpdatingEvent = std::function<void(TBaseArbolixTree &, TUpdateState state)>;
using TATGetCursorEvent = std::function<void(TBaseArbolixTree &, tvui::TCursor &cursor)>;
using TATStateChangeEvent = std::function<void(TBaseArbolixTree &, TArbolixTreeStates enter, TArbolixTreeStates leave)>;
using TATGetCellIsEmptyEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, bool &isEmpty)>;
using TATScrollBarShowEvent = std::function<void(TBaseArbolixTree &, int32_t bar, bool show)>;
using TATGetNodeDataSizeEvent = std::function<void(TBaseArbolixTree &, int32_t &size)>;
using TATNotifyEvent = std::function<void(TBaseArbolixTree &)>;
using TATColumnEvent = std::function<void(TATHeader &, TColumnIndex column)>;
using TATBeforeAutoFitColumnsEvent = std::function<void(TATHeader &, uint8_t &type)>;
using TATBeforeAutoFitColumnEvent = std::function<void(TATHeader &, TColumnIndex column, uint8_t &type, bool &allowed)>;
using TATAfterAutoFitColumnsEvent = std::function<void(TATHeader &)>;
using TATBeforeGetMaxColumnWidthEvent = std::function<void(TATHeader &, TColumnIndex column, bool rowsInViewOnly)>;
using TATAfterGetMaxColumnWidthEvent = std::function<void(TATHeader &, TColumnIndex column, int32_t &maxWidth)>;

} // namespace arbolix
