// The hooks that fire the tree's events, in their slot order: a query answers its default when
// its event is not assigned; some do work of their own around the event.
#include "base_tree.h"
#include "columns.h"
#include "header.h"
#include "tree_timers.h"

#include "components/controls/messages.h"

namespace arbolix {

// Fires the tree's events and carries the default answers for when no handler is assigned.
// Permission hooks start from a default and let the handler overwrite it, while reference
// parameters simply keep the caller's value. Header drawing, mouse and dragging events get the
// header object as sender. The hooks for changes, focus, collapsing and freeing also maintain
// shared state: the timers, the pending flags, the selection and the remembered node pointers.
// DoStateChange is the path by which the hooks here set and clear the tree's state flags.
void TBaseArbolixTree::DoAdvancedHeaderDraw(THeaderPaintInfo &paintInfo, THeaderPaintElements elements) {
    if (OnAdvancedHeaderDraw)
        OnAdvancedHeaderDraw(*HeaderObject, paintInfo, elements);
}

void TBaseArbolixTree::DoAfterCellPaint(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                        const tvui::TRect &cellRect) {
    if (OnAfterCellPaint)
        OnAfterCellPaint(*this, canvas, node, column, cellRect);
}

void TBaseArbolixTree::DoAfterItemErase(TCanvas &canvas, PArbolixNode node, const tvui::TRect &itemRect) {
    if (OnAfterItemErase)
        OnAfterItemErase(*this, canvas, node, itemRect);
}

void TBaseArbolixTree::DoAfterItemPaint(TCanvas &canvas, PArbolixNode node, const tvui::TRect &itemRect) {
    if (OnAfterItemPaint)
        OnAfterItemPaint(*this, canvas, node, itemRect);
}

void TBaseArbolixTree::DoAfterPaint(TCanvas &canvas) {
    if (OnAfterPaint)
        OnAfterPaint(*this, canvas);
}

// Dragging has to be granted: without a handler the answer is no, unlike the permission hooks that
// start from yes.
bool TBaseArbolixTree::DoDragAllowed(PArbolixNode node, TColumnIndex column) {
    bool allowed = false;
    if (OnDragAllowed)
        OnDragAllowed(*this, node, column, allowed);
    return allowed;
}

void TBaseArbolixTree::DoBeforeCellPaint(TCanvas &canvas, PArbolixNode node, TColumnIndex column, TATCellPaintMode mode,
                                         const tvui::TRect &cellRect, tvui::TRect &contentRect) {
    // Leaving early also spares the redraw switching when nobody listens.
    if (!OnBeforeCellPaint)
        return;
    // Measuring the margin must not paint: the window's redrawing is off around the handler and
    // what was waiting to be painted is invalidated again afterwards.
    const bool measuring = mode == TATCellPaintMode::cpmGetContentMargin && HandleAllocated();
    if (measuring)
        SetRedraw(false);
    // The handler starts from the tree's own font, whatever an earlier cell left on the canvas.
    LclFontToZendraFont(canvas, Font);
    OnBeforeCellPaint(*this, canvas, node, column, mode, cellRect, contentRect);
    if (measuring)
        SetRedraw(true);
}

// Colour and erase action are passed by reference; without a handler the caller's own choices
// stand.
void TBaseArbolixTree::DoBeforeItemErase(TCanvas &canvas, PArbolixNode node, const tvui::TRect &itemRect, TColor &color,
                                         TItemEraseAction &eraseAction) {
    if (OnBeforeItemErase)
        OnBeforeItemErase(*this, canvas, node, itemRect, color, eraseAction);
}

// The answer is false unless a handler sets it, so normal item painting is the default.
bool TBaseArbolixTree::DoBeforeItemPaint(TCanvas &canvas, PArbolixNode node, const tvui::TRect &itemRect) {
    bool customDraw = false;
    if (OnBeforeItemPaint)
        OnBeforeItemPaint(*this, canvas, node, itemRect, customDraw);
    return customDraw;
}

void TBaseArbolixTree::DoBeforePaint(TCanvas &canvas) {
    if (OnBeforePaint)
        OnBeforePaint(*this, canvas);
}

// The caller supplies the starting value of allowed, which stays as it is without a handler.
void TBaseArbolixTree::DoCanSplitterResizeNode(tvui::TPoint p, PArbolixNode node, TColumnIndex column, bool &allowed) {
    if (OnCanSplitterResizeNode)
        OnCanSplitterResizeNode(*this, p, node, column, allowed);
}

void TBaseArbolixTree::DoChange(PArbolixNode node) {
    // A pending timer would report the same change a second time, so it is stopped before the
    // event. Timers belong to the window, hence the check for a handle.
    if (HandleAllocated())
        KillTreeTimer(ChangeTimer);
    if (OnChange)
        OnChange(*this, node);
    // The pending flag and the remembered node are cleared after the event, so the handler still
    // sees the change as pending. A change the handler itself queues is cleared with them.
    DoStateChange(0, tsChangePending);
    LastChangedNode = nullptr;
}

void TBaseArbolixTree::DoChecked(PArbolixNode node) {
    if (OnChecked)
        OnChecked(*this, node);
}

bool TBaseArbolixTree::DoChecking(PArbolixNode node, TCheckState &newState) {
    // A read-only tree refuses without asking the handler. Otherwise the handler may refuse, or
    // put another state into newState.
    if (HasMiscOption(toReadOnly))
        return false;
    bool allowed = true;
    if (OnChecking)
        OnChecking(*this, node, newState, allowed);
    return allowed;
}

void TBaseArbolixTree::DoCollapsed(PArbolixNode node) {
    if (OnCollapsed)
        OnCollapsed(*this, node);
    // The rest keeps a visible selection, which matters just to trees that must have a selected
    // node.
    if (!HasSelectionOption(toAlwaysSelectNode))
        return;
    PArbolixNode selected = GetFirstSelected();
    // Collapsing can hide the selected node. The selection then climbs to the nearest ancestor
    // that is fully visible and not filtered out; the hidden root is not a candidate.
    if (selected && !FullyVisible(selected)) {
        PArbolixNode shown = selected->Parent;
        while (shown && shown != Root && (!FullyVisible(shown) || IsEffectivelyFiltered(shown)))
            shown = shown->Parent;
        if (shown && shown != Root) {
            // The ancestor is selected before the old node is released, so the tree need not pass
            // through a state without a selection.
            SetSelected(shown, true);
            SetSelected(selected, false);
        }
    }
    // This covers the case where nothing was selected to begin with.
    EnsureNodeSelected();
}

// Collapsing is allowed unless a handler objects.
bool TBaseArbolixTree::DoCollapsing(PArbolixNode node) {
    bool allowed = true;
    if (OnCollapsing)
        OnCollapsing(*this, node, allowed);
    return allowed;
}

void TBaseArbolixTree::DoColumnClick(TColumnIndex column, tvui::TShiftState shift) {
    if (OnColumnClick)
        OnColumnClick(*this, column, shift);
}

void TBaseArbolixTree::DoColumnDblClick(TColumnIndex column, tvui::TShiftState shift) {
    if (OnColumnDblClick)
        OnColumnDblClick(*this, column, shift);
}

void TBaseArbolixTree::DoColumnResize(TColumnIndex column) {
    // While loading or without a window there is nothing to measure or repaint, and the event is
    // held back too.
    if (Loading() || !HandleAllocated())
        return;
    // Wrapped text changes its height with the column's width, so multi-line nodes lose their
    // measured mark. Only initialized nodes are visited, which avoids initializing the whole tree
    // for a resize.
    for (PArbolixNode node = GetFirstInitialized(); node; node = GetNextInitialized(node))
        if (HasNodeState(node, vsMultiline))
            ClearNodeStates(node, vsHeightMeasured);
    UpdateHorizontalScrollBar(true);
    if (column >= 0 && HeaderObject->Columns().IsValidColumn(column)) {
        int32_t left = 0, right = 0;
        HeaderObject->Columns().GetColumnBounds(column, left, right);
        // A new width shifts the columns after this one, so the band runs from the column's left
        // edge to the end of the window. Right to left those columns lie on the other side, and
        // the band runs from 0 to the column's right edge.
        tvui::TRect band{left, 0, ClientWidth, ClientHeight + HeaderBandHeight()};
        if (RightToLeft)
            band = {0, 0, right + VerticalScrollBarWidth(), ClientHeight + HeaderBandHeight()};
        InvalidateRect(band);
        RepaintHeader();
    }
    // While the columns are in an update the event stays silent, though the repainting above has
    // been done.
    if (OnColumnResize && !HeaderObject->Columns().Updating())
        OnColumnResize(*HeaderObject, column);
}

// Without a handler two nodes compare as equal, with 0.
int32_t TBaseArbolixTree::DoCompare(PArbolixNode node1, PArbolixNode node2, TColumnIndex column) {
    int32_t result = 0;
    if (OnCompareNodes)
        OnCompareNodes(*this, node1, node2, column, result);
    return result;
}

// The handler may move the line by changing posX.
void TBaseArbolixTree::DoBeforeDrawLineImage(PArbolixNode node, int32_t level, int32_t &posX) {
    if (OnBeforeDrawTreeLine)
        OnBeforeDrawTreeLine(*this, node, level, posX);
}

// A drop target has to accept explicitly; without a handler the drag is refused.
bool TBaseArbolixTree::DoDragOver(void *source, tvui::TShiftState shift, TDragState state, tvui::TPoint pt,
                                  TDropMode mode) {
    bool accept = false;
    if (OnDragOver)
        OnDragOver(*this, source, shift, state, pt, mode, accept);
    return accept;
}

void TBaseArbolixTree::DoDragDrop(void *source, tvui::TShiftState shift, tvui::TPoint pt, TDropMode mode) {
    if (OnDragDrop)
        OnDragDrop(*this, source, shift, pt, mode);
}

void TBaseArbolixTree::DoEndOperation(TATOperationKind kind) {
    if (OnEndOperation)
        OnEndOperation(*this, kind);
}

void TBaseArbolixTree::DoExpanded(PArbolixNode node) {
    if (OnExpanded)
        OnExpanded(*this, node);
}

bool TBaseArbolixTree::DoExpanding(PArbolixNode node) {
    bool allowed = true;
    if (OnExpanding)
        OnExpanding(*this, node, allowed);
    return allowed;
}

void TBaseArbolixTree::DoFocusChange(PArbolixNode node, TColumnIndex column) {
    if (OnFocusChanged)
        OnFocusChanged(*this, node, column);
}

bool TBaseArbolixTree::DoFocusChanging(PArbolixNode oldNode, PArbolixNode newNode, TColumnIndex oldColumn,
                                       TColumnIndex newColumn) {
    // Staying in the same column needs no permission from the header. The handler gets this first
    // answer and may overrule it either way.
    bool allowed = oldColumn == newColumn || HeaderObject->AllowFocus(newColumn);
    if (OnFocusChanging)
        OnFocusChanging(*this, oldNode, newNode, oldColumn, newColumn, allowed);
    return allowed;
}

void TBaseArbolixTree::DoFocusNode(PArbolixNode node, bool ask) {
    // The hidden root stands for no node, so focusing it clears the focus.
    if (node == Root)
        node = nullptr;
    if (node != FocusedNode) {
        // A refusal returns before anything has changed. The column is the same on both sides
        // here, so only the handler can refuse.
        if (ask && !DoFocusChanging(FocusedNode, node, FocusedColumn, FocusedColumn))
            return;
        PArbolixNode old = FocusedNode;
        // With auto expand, moving between siblings closes the one left behind. Otherwise the old
        // row just needs repainting without its focus.
        if (old && node && HasAutoOption(toAutoExpand) && old->Parent == node->Parent && HasNodeState(old, vsExpanded))
            SetExpanded(old, false);
        else if (old)
            InvalidateNode(old);
        FocusedNode = node;
    }
    // This part also runs when the node already had the focus, so focusing it again expands it
    // under auto expand and scrolls it back into view.
    if (FocusedNode) {
        TArbolixTreeColumns &columns = HeaderObject->Columns();
        // A focused column that no longer exists falls back to the main column before the row is
        // painted.
        if (columns.Count() > 0 && !columns.IsValidColumn(FocusedColumn))
            FocusedColumn = HeaderObject->MainColumn();
        if (HasAutoOption(toAutoExpand) && !HasNodeState(FocusedNode, vsExpanded))
            SetExpanded(FocusedNode, true);
        InvalidateNode(FocusedNode);
        // During an update the layout is still changing, so scrolling is left out.
        if (Updates == 0) {
            const bool buttonHeld = HasTreeState(tsLeftButtonDown | tsMiddleButtonDown | tsRightButtonDown);
            // Centring is skipped while a mouse button is down, so that a clicked row is not moved
            // to the middle under the pointer.
            ScrollIntoView(FocusedNode, HasSelectionOption(toCenterScrollIntoView) && !buttonHeld,
                           !HasSelectionOption(toFullRowSelect));
        }
    }
    // With nothing selected, the range anchor follows the focus, and becomes null when the focus
    // is cleared.
    if (SelectedCount() == 0)
        RangeAnchor = FocusedNode;
}

void TBaseArbolixTree::DoFreeNode(PArbolixNode node) {
    // The node's memory is about to go, so the remembered pointers to it are dropped before any
    // handler or selection code runs.
    if (node == LastChangedNode)
        LastChangedNode = nullptr;
    if (node == HotNode)
        HotNode = nullptr;
    if (node == DropTargetNode)
        DropTargetNode = nullptr;
    if (node == PendingChangeNode)
        PendingChangeNode = nullptr;
    // Clearing this before the selection step below keeps the node being freed from being picked
    // as its own successor.
    if (node == NextNodeToSelect)
        NextNodeToSelect = nullptr;
    const bool keepSelection = Updates == 0 && HasSelectionOption(toAlwaysSelectNode);
    // The search that does not initialize nodes is used, so that freeing one node does not bring
    // others to life.
    if (keepSelection && node == GetFirstSelectedNoInit()) {
        if (NextNodeToSelect)
            SetSelected(NextNodeToSelect, true);
        else if (node->Parent && node->Parent != Root) {
            // With no successor chosen, the parent takes the selection, and it is remembered so
            // that EnsureNodeSelected can fall back on it. A top-level node has just the hidden
            // root above it and leaves the choice to that later call.
            NextNodeToSelect = node->Parent;
            SetSelected(NextNodeToSelect, true);
        }
    }
    // Only a node whose caller data was set or fetched has anything to free.
    if (OnFreeNode && HasNodeState(node, vsOnFreeNodeCallRequired))
        OnFreeNode(*this, node);
    // This runs after the handler, so a selection the handler made or removed is taken into
    // account.
    if (keepSelection)
        EnsureNodeSelected();
}

tvui::TPoint TBaseArbolixTree::DoGetCellContentMargin(PArbolixNode node, TColumnIndex column, uint8_t marginType,
                                                      TCanvas *canvas) {
    // Margins come from the paint handler alone, so without one they are zero and no canvas is
    // needed.
    if (!OnBeforeCellPaint)
        return {0, 0};
    if (!canvas)
        canvas = MeasuringCanvas();
    if (!canvas)
        return {0, 0};
    const tvui::TRect cell = GetDisplayRect(node, column, false);
    // The content starts out equal to the cell, so a handler that leaves it alone yields zero
    // margins.
    tvui::TRect content = cell;
    DoBeforeCellPaint(*canvas, node, column, TATCellPaintMode::cpmGetContentMargin, cell, content);
    const int32_t left = content.Left - cell.Left, top = content.Top - cell.Top;
    const int32_t right = cell.Right - content.Right, bottom = cell.Bottom - content.Bottom;
    // For a cell 0, 0 to 100, 20 and a content of 4, 2 to 97, 19, type 1 gives 4, 2, type 2 gives
    // 3, 1, and other types give the sums 7, 3.
    switch (marginType) {
    case 1:
        return {left, top};
    case 2:
        return {right, bottom};
    default:
        return {left + right, top + bottom};
    }
}

void TBaseArbolixTree::DoGetCursor(tvui::TCursor &cursor) {
    if (OnGetCursor)
        OnGetCursor(*this, cursor);
}

void TBaseArbolixTree::DoGetHeaderCursor(tvui::TCursor &cursor) {
    if (OnGetHeaderCursor)
        OnGetHeaderCursor(*HeaderObject, cursor);
}

void TBaseArbolixTree::DoGetHintSize(PArbolixNode node, TColumnIndex column, tvui::TRect &r) {
    if (OnGetHintSize)
        OnGetHintSize(*this, node, column, r);
}

tvui::TImageList *TBaseArbolixTree::DoGetImageIndex(PArbolixNode node, TATImageKind kind, TColumnIndex column,
                                                    bool &ghosted, int32_t &index) {
    // The extended event wins when both are assigned, as it can also name an image list. A null
    // result means the handler named no list; index and ghosted keep the caller's values unless a
    // handler sets them.
    tvui::TImageList *list = nullptr;
    if (OnGetImageIndexEx)
        OnGetImageIndexEx(*this, node, kind, column, ghosted, index, list);
    else if (OnGetImageIndex)
        OnGetImageIndex(*this, node, kind, column, ghosted, index);
    return list;
}

void TBaseArbolixTree::DoGetImageText(PArbolixNode node, TATImageKind kind, TColumnIndex column,
                                      std::string &imageText) {
    if (OnGetImageText)
        OnGetImageText(*this, node, kind, column, imageText);
}

// This base version has no text of its own for a node, so it answers the control's hint and resets
// the line break style.
std::string TBaseArbolixTree::DoGetNodeHint(PArbolixNode, TColumnIndex, TATHintLineBreakStyle &lineBreakStyle) {
    lineBreakStyle = TATHintLineBreakStyle::hlbDefault;
    return ControlHint();
}

// The same fallback as for hints; the hint query takes an empty text as nothing to show.
std::string TBaseArbolixTree::DoGetNodeTooltip(PArbolixNode, TColumnIndex, TATHintLineBreakStyle &lineBreakStyle) {
    lineBreakStyle = TATHintLineBreakStyle::hlbDefault;
    return ControlHint();
}

int32_t TBaseArbolixTree::DoGetNodeExtraWidth(PArbolixNode, TColumnIndex, TCanvas *) {
    return 0;
}

// With a width of 0 the hit test finds no label in a left-aligned cell that has room: x is already
// past the images, so it reports the right side.
int32_t TBaseArbolixTree::DoGetNodeWidth(PArbolixNode, TColumnIndex, TCanvas *) {
    return 0;
}

tvui::TPopupMenu *TBaseArbolixTree::DoGetPopupMenu(PArbolixNode node, TColumnIndex column, tvui::TPoint p) {
    if (!OnGetPopupMenu)
        return nullptr;
    tvui::TPopupMenu *menu = nullptr;
    bool askParent = true;
    // Beside the nodes the handler is asked once, with a null node and no column.
    if (!node || node == Root) {
        OnGetPopupMenu(*this, nullptr, NoColumn, p, askParent, menu);
        return menu;
    }
    // The question climbs from the node to its ancestors until a menu is given or the handler
    // clears askParent. The hidden root is not asked, and the column stays the one that was
    // clicked.
    for (PArbolixNode run = node; run && run != Root && !menu && askParent; run = run->Parent)
        OnGetPopupMenu(*this, run, column, p, askParent, menu);
    return menu;
}

void TBaseArbolixTree::DoHeaderClick(TATHeaderHitInfo hitInfo) {
    if (OnHeaderClick)
        OnHeaderClick(*HeaderObject, hitInfo);
}

void TBaseArbolixTree::DoHeaderDblClick(TATHeaderHitInfo hitInfo) {
    if (OnHeaderDblClick)
        OnHeaderDblClick(*HeaderObject, hitInfo);
}

void TBaseArbolixTree::DoHeaderDragged(TColumnIndex column, int32_t oldPosition) {
    if (OnHeaderDragged)
        OnHeaderDragged(*HeaderObject, column, oldPosition);
}

void TBaseArbolixTree::DoHeaderDraggedOut(TColumnIndex column, tvui::TPoint dropPosition) {
    if (OnHeaderDraggedOut)
        OnHeaderDraggedOut(*HeaderObject, column, dropPosition);
}

// Header columns may be dragged unless the handler says no.
bool TBaseArbolixTree::DoHeaderDragging(TColumnIndex column) {
    bool allowed = true;
    if (OnHeaderDragging)
        OnHeaderDragging(*HeaderObject, column, allowed);
    return allowed;
}

void TBaseArbolixTree::DoHeaderDraw(TCanvas &canvas, TArbolixTreeColumn *column, const tvui::TRect &r, bool hover,
                                    bool pressed, TATDropMarkMode dropMark) {
    if (OnHeaderDraw)
        OnHeaderDraw(*HeaderObject, canvas, column, r, hover, pressed, dropMark);
}

void TBaseArbolixTree::DoHeaderDrawQueryElements(THeaderPaintInfo &paintInfo, THeaderPaintElements &elements) {
    if (OnHeaderDrawQueryElements)
        OnHeaderDrawQueryElements(*HeaderObject, paintInfo, elements);
}

void TBaseArbolixTree::DoHeaderMouseDown(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y) {
    if (OnHeaderMouseDown)
        OnHeaderMouseDown(*HeaderObject, button, shift, x, y);
}

void TBaseArbolixTree::DoHeaderMouseMove(tvui::TShiftState shift, int32_t x, int32_t y) {
    if (OnHeaderMouseMove)
        OnHeaderMouseMove(*HeaderObject, shift, x, y);
}

void TBaseArbolixTree::DoHeaderMouseUp(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y) {
    if (OnHeaderMouseUp)
        OnHeaderMouseUp(*HeaderObject, button, shift, x, y);
}

void TBaseArbolixTree::DoHotChange(PArbolixNode oldNode, PArbolixNode newNode) {
    if (OnHotChange)
        OnHotChange(*this, oldNode, newNode);
}

// Without a handler the answer is 0 for whatever node and text are passed.
int32_t TBaseArbolixTree::DoIncrementalSearch(PArbolixNode node, const std::string &text) {
    int32_t result = 0;
    if (OnIncrementalSearch)
        OnIncrementalSearch(*this, node, text, result);
    return result;
}

bool TBaseArbolixTree::DoInitChildren(PArbolixNode node, uint32_t &childCount) {
    // The result tells whether a handler was asked, not whether the node has children; without one
    // childCount is untouched.
    if (!OnInitChildren)
        return false;
    OnInitChildren(*this, node, childCount);
    return true;
}

// The handler adds or removes initial states directly in the caller's value.
void TBaseArbolixTree::DoInitNode(PArbolixNode parent, PArbolixNode node, uint8_t &states) {
    if (OnInitNode)
        OnInitNode(*this, parent, node, states);
}

// True lets the tree's own key handling go on. The handler can also replace the key and the shift
// state, as both are passed by reference.
bool TBaseArbolixTree::DoKeyAction(uint16_t &charCode, tvui::TShiftState &shift) {
    bool doDefault = true;
    if (OnKeyAction)
        OnKeyAction(*this, charCode, shift, doDefault);
    return doDefault;
}

// The height keeps the caller's value when nothing is assigned.
void TBaseArbolixTree::DoMeasureItem(TCanvas *canvas, PArbolixNode node, int32_t &height) {
    if (OnMeasureItem)
        OnMeasureItem(*this, canvas, node, height);
}

void TBaseArbolixTree::DoMouseEnter() {
    if (OnMouseEnter)
        OnMouseEnter(*this);
}

void TBaseArbolixTree::DoMouseLeave() {
    if (OnMouseLeave)
        OnMouseLeave(*this);
}

void TBaseArbolixTree::DoNodeCopied(PArbolixNode node) {
    if (OnNodeCopied)
        OnNodeCopied(*this, node);
}

// Copying is allowed by default, and the handler sees both the node and its new parent before
// deciding.
bool TBaseArbolixTree::DoNodeCopying(PArbolixNode node, PArbolixNode newParent) {
    bool allowed = true;
    if (OnNodeCopying)
        OnNodeCopying(*this, node, newParent, allowed);
    return allowed;
}

void TBaseArbolixTree::DoNodeClick(const THitInfo &hitInfo) {
    if (OnNodeClick)
        OnNodeClick(*this, hitInfo);
}

void TBaseArbolixTree::DoNodeDblClick(const THitInfo &hitInfo) {
    if (OnNodeDblClick)
        OnNodeDblClick(*this, hitInfo);
}

bool TBaseArbolixTree::DoNodeHeightDblClickResize(PArbolixNode node, TColumnIndex column, tvui::TShiftState shift,
                                                  tvui::TPoint p) {
    bool allowed = true;
    if (OnNodeHeightDblClickResize)
        OnNodeHeightDblClickResize(*this, node, column, shift, p, allowed);
    return allowed;
}

// The handler may adjust trackPoint, which is passed by reference, while p is just information.
bool TBaseArbolixTree::DoNodeHeightTracking(PArbolixNode node, TColumnIndex column, tvui::TShiftState shift,
                                            tvui::TPoint &trackPoint, tvui::TPoint p) {
    bool allowed = true;
    if (OnNodeHeightTracking)
        OnNodeHeightTracking(*this, node, column, shift, trackPoint, p, allowed);
    return allowed;
}

void TBaseArbolixTree::DoNodeMoved(PArbolixNode node) {
    if (OnNodeMoved)
        OnNodeMoved(*this, node);
}

bool TBaseArbolixTree::DoNodeMoving(PArbolixNode node, PArbolixNode newParent) {
    bool allowed = true;
    if (OnNodeMoving)
        OnNodeMoving(*this, node, newParent, allowed);
    return allowed;
}

// False leaves the background to the caller, which is the answer without a handler.
bool TBaseArbolixTree::DoPaintBackground(TCanvas &canvas, const tvui::TRect &r) {
    bool handled = false;
    if (OnPaintBackground)
        OnPaintBackground(*this, canvas, r, handled);
    return handled;
}

void TBaseArbolixTree::DoPaintDropMark(TCanvas &canvas, PArbolixNode, const tvui::TRect &r) {
    // A mark exists just for a drop between rows. The mode comes from the last drag position
    // rather than from the caller, so LastDropMode has to be current when a row is painted.
    if (LastDropMode != TDropMode::dmAbove && LastDropMode != TDropMode::dmBelow)
        return;
    Renderer->DrawDropMark(canvas, r, LastDropMode == TDropMode::dmAbove,
                           ColorToWebColor(ColorObject->Get(DropMarkColor)));
}

void TBaseArbolixTree::DoPaintHeaderDropMark(TCanvas &canvas, const tvui::TRect &r, TATDropMarkMode dropMark) {
    if (dropMark == TATDropMarkMode::dmmNone)
        return;
    // The mark is 24 pixels square and keeps 4 pixels from its edge, hence 28 on the right: in a
    // column from 100 to 200 it begins at 104 or at 172.
    const int32_t x = dropMark == TATDropMarkMode::dmmLeft ? r.Left + 4 : r.Right - 28;
    // Centred in height, so a header of 30 leaves 3 pixels above the mark.
    const int32_t y = r.Top + (r.Height() - 24) / 2;
    Renderer->DrawHeaderDropMark(canvas, tvui::TRect::Bounds(x, y, 24, 24), dropMark == TATDropMarkMode::dmmLeft);
}

// The base tree has no cell content to draw.
void TBaseArbolixTree::DoPaintNode(TTreeCellPaintInfo &) {}

void TBaseArbolixTree::DoPopupMenu(PArbolixNode node, TColumnIndex column, tvui::TPoint p) {
    tvui::TPopupMenu *menu = DoGetPopupMenu(node, column, p);
    if (!menu)
        return;
    // The state is entered before the menu opens, so code that runs while it is open can see it.
    // It is not left again here.
    DoStateChange(tsPopupMenuShown);
    ShowPopupMenu(*menu, p);
}

void TBaseArbolixTree::DoRemoveFromSelection(PArbolixNode node) {
    if (OnRemoveFromSelection)
        OnRemoveFromSelection(*this, node);
}

void TBaseArbolixTree::DoReset(PArbolixNode node) {
    if (OnResetNode)
        OnResetNode(*this, node);
}

void TBaseArbolixTree::DoScroll(int32_t deltaX, int32_t deltaY) {
    if (OnScroll)
        OnScroll(*this, deltaX, deltaY);
}

void TBaseArbolixTree::DoShowScrollBar(int32_t bar, bool show) {
    // The bar is changed first, so the handler sees the new situation.
    ShowWindowScrollBar(bar, show);
    if (OnShowScrollBar)
        OnShowScrollBar(*this, bar, show);
}

void TBaseArbolixTree::DoStartOperation(TATOperationKind kind) {
    if (OnStartOperation)
        OnStartOperation(*this, kind);
}

void TBaseArbolixTree::DoStateChange(TArbolixTreeStates enter, TArbolixTreeStates leave) {
    // The lock is recursive because a handler may change the state again on the same thread; an
    // ordinary mutex would deadlock there.
    std::lock_guard<std::recursive_mutex> guard(StateLock);
    if (OnStateChange) {
        // Flags to enter that are not set yet, plus flags to leave that are set. When nothing
        // would change, the handler is not bothered.
        const TArbolixTreeStates changing = (enter & ~States) | (States & leave);
        if (changing != 0)
            OnStateChange(*this, enter, leave);
    }
    // The handler ran before this line and saw the old states. States is read afresh here, so a
    // nested change is kept. A flag in both sets ends up cleared: from 0110, entering 0001 and
    // leaving 0100 gives 0011.
    States = (States | enter) & ~leave;
}

void TBaseArbolixTree::DoStructureChange(PArbolixNode node, TChangeReason reason) {
    // As in DoChange, the timer goes first so that the pending notification does not arrive a
    // second time.
    if (HandleAllocated())
        KillTreeTimer(StructureChangeTimer);
    if (OnStructureChange)
        OnStructureChange(*this, node, reason);
    DoStateChange(0, tsStructureChangePending);
    // Node and reason are reset together after the event, so the next structure change starts
    // collecting from nothing.
    PendingChangeNode = nullptr;
    PendingReason = TChangeReason::crIgnore;
}

void TBaseArbolixTree::DoUpdating(TUpdateState state) {
    if (OnUpdating)
        OnUpdating(*this, state);
}

// The handler writes the size into the caller's variable, which otherwise keeps its value.
void TBaseArbolixTree::DoGetNodeDataSize(int32_t &size) {
    if (OnGetNodeDataSize)
        OnGetNodeDataSize(*this, size);
}

void TBaseArbolixTree::EnsureNodeSelected() {
    // Updates are left alone because the nodes may still be changing, and an existing selection is
    // not touched.
    if (Updates > 0 || !HasSelectionOption(toAlwaysSelectNode) || SelectedCount() > 0)
        return;
    // A remembered successor is taken even without the focus. The first visible node is chosen
    // just when the tree has the focus, and an empty tree stays without a selection.
    if (NextNodeToSelect)
        SetSelected(NextNodeToSelect, true);
    else if (HasFocus())
        if (PArbolixNode first = GetFirstVisible())
            SetSelected(first, true);
}

} // namespace arbolix
