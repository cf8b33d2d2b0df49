// Where rows and cells are: node tops, display rectangles, the line image of a row, the ranges and
// the widths that column fitting and the horizontal range need.
#include "base_tree.h"
#include "columns.h"
#include "header.h"

#include "components/controls/window_services.h"
#include "components/forms/image_list.h"

#include <algorithm>

namespace arbolix {

// Computes where rows, cells and their text lie, and how wide the content is. Vertical positions
// start as sums of row heights from the top of the tree, in GetNodeTop; GetDisplayRect then adds
// the scroll offset and the header band to reach window coordinates. Text positions and the width
// measurements share the same parts: indent, margin, check box and images, so a change to one of
// these sums has to be made in the others too. RangeXValue, set by UpdateHorizontalRange, is read
// back for row rectangles and the scroll bar reserve.
int32_t TBaseArbolixTree::HeaderBandHeight() const {
    return HeaderObject->HasOption(hoVisible) ? HeaderObject->Height() : 0;
}

// Adds up the heights of the visible rows before the node, from a cached position if there is one.
// The result counts from the top of the tree, without scroll offset or header: after three rows of
// 20 it is 60.
uint32_t TBaseArbolixTree::GetNodeTop(PArbolixNode node) {
    uint32_t top = 0;
    PArbolixNode run = HasTreeState(tsUseCache) ? FindInPositionCache(node, top) : nullptr;
    if (!run) {
        // The cache lookup is handed top, so it is reset before counting from the first row.
        top = 0;
        run = GetFirstVisibleNoInit(nullptr, true);
    }
    while (run && run != node) {
        top += GetNodeHeight(run);
        run = GetNextVisibleNoInit(run, true);
    }
    return top;
}

// With relative set, y and nodeTop are client positions below the header, otherwise tree
// positions. At an OffsetYValue of -100, y 30 looks up 130; a node starting at 120 is reported
// with nodeTop 20. Without a node nodeTop is 0.
PArbolixNode TBaseArbolixTree::GetNodeAt(int32_t, int32_t y, bool relative, int32_t &nodeTop) {
    if (relative)
        y -= OffsetYValue;
    uint32_t top = 0;
    PArbolixNode node = GetNodeAt(y, top);
    nodeTop = node ? static_cast<int32_t>(top) + (relative ? OffsetYValue : 0) : 0;
    return node;
}

tvui::TSize TBaseArbolixTree::GetCheckImageSize() const {
    return {Scale(16), Scale(16)};
}

void TBaseArbolixTree::SetImages(tvui::TImageList *value) {
    LinkImageList(ImagesValue, value);
}

void TBaseArbolixTree::SetStateImages(tvui::TImageList *value) {
    LinkImageList(StateImagesValue, value);
}

// Points the slot at the list and follows its changes: the tree repaints when the list changes
// and forgets it when the list goes.
void TBaseArbolixTree::LinkImageList(tvui::TImageList *&slot, tvui::TImageList *value) {
    // Setting the same list again must not register a second link.
    if (slot == value)
        return;
    // The address of the slot identifies the link, so one list can serve both the normal and the
    // state images and be released from each separately.
    if (slot)
        slot->RemoveChangeLink(&slot);
    slot = value;
    tvui::TImageList **link = &slot;
    // The callbacks hold the tree and the address of its slot, so the link must not outlive the
    // tree.
    if (value)
        value->AddChangeLink(
            link, [this] { Invalidate(); }, [link] { *link = nullptr; });
    if (!Loading())
        Invalidate();
}

// Returns the image index and, through images, the list it refers to. A list from DoGetImageIndex
// takes precedence over the tree's own; without any list the result is -1, whatever index was
// given.
int32_t TBaseArbolixTree::GetImageIndexOf(PArbolixNode node, uint8_t kind, TColumnIndex column,
                                          tvui::TImageList *&images) {
    bool ghosted = false;
    int32_t index = -1;
    const auto imageKind = static_cast<TATImageKind>(kind);
    tvui::TImageList *custom = DoGetImageIndex(node, imageKind, column, ghosted, index);
    images = custom ? custom : imageKind == TATImageKind::ikState ? StateImagesValue : ImagesValue;
    return images ? index : -1;
}

namespace {
// The width an image of the node takes in a cell, the 2-pixel gap included; 0 without one.
int32_t ImageSpace(TBaseArbolixTree &tree, PArbolixNode node, TATImageKind kind, TColumnIndex column) {
    tvui::TImageList *images = nullptr;
    if (tree.GetImageIndexOf(node, static_cast<uint8_t>(kind), column, images) < 0 || !images)
        return 0;
    return images->GetWidth() + 2;
}
} // namespace

// Gives the rectangle of a row, a cell or, with textOnly, the text in it, in window coordinates
// with the header band included. It is empty for null, the root and nodes that are not shown, so
// callers test for that before using it.
tvui::TRect TBaseArbolixTree::GetDisplayRect(PArbolixNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                             bool applyCellContentMargin) {
    if (!node || node == Root)
        return {};
    // Initialising can change a node's state, so it comes before the visibility test and the
    // measuring.
    if (!HasNodeState(node, vsInitialized))
        InitNode(node);
    if (!IsEffectivelyVisible(node))
        return {};
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    const TColumnIndex main = columns.Count() > 0 ? HeaderObject->MainColumn() : NoColumn;
    // In a tree without columns a negative column means the whole row, which then carries the
    // indent and check box like a main column.
    const bool mainColumn = column == main || (columns.Count() == 0 && column < 0);
    int32_t indent = 0;
    // One walk does two jobs: it gives up on a hidden or collapsed ancestor, unless toFixedIndent
    // is set, and adds one indent for each ancestor below the root.
    for (PArbolixNode parent = node->Parent; parent && parent != Root; parent = parent->Parent) {
        if (!HasPaintOption(toFixedIndent) && (!HasNodeState(parent, vsVisible) || !HasNodeState(parent, vsExpanded)))
            return {};
        if (mainColumn)
            indent += IndentValue;
    }
    const int32_t top = static_cast<int32_t>(GetNodeTop(node));
    tvui::TRect r{0, top, std::max(ClientWidth, RangeXValue), top + static_cast<int32_t>(GetNodeHeight(node))};
    bool rightToLeft = RightToLeft;
    TAlignment alignment = AlignmentValue;
    if (column >= 0 && columns.IsValidColumn(column)) {
        columns.GetColumnBounds(column, r.Left, r.Right);
        --r.Right; // the column's right border is not part of the cell
        const TArbolixTreeColumn &c = columns[column];
        rightToLeft = c.BiDiMode != TBiDiMode::bdLeftToRight;
        alignment = c.Alignment;
    } else {
        // Column bounds already include the horizontal scroll position; only the full row still
        // has to be shifted.
        r = r.Offset(-EffectiveOffsetX, 0);
    }
    r = r.Offset(0, OffsetYValue);
    if (textOnly) {
        // Space in front of the text. With two ancestors, IndentValue 18, MarginValue 4 and
        // toShowRoot it is 36 + 4 + 18 = 58, before the check box and images.
        int32_t offset = indent + MarginValue;
        if (mainColumn) {
            if (HasPaintOption(toShowRoot))
                offset += IndentValue;
            if (HasMiscOption(toCheckSupport) && node->CheckType != 0)
                offset += GetCheckImageSize().Width + 2;
        }
        offset += ImageSpace(*this, node, TATImageKind::ikState, column);
        offset += ImageSpace(*this, node, TATImageKind::ikNormal, column);
        // Read from right to left, the space comes off the right side, and left and right
        // alignment change places.
        if (rightToLeft) {
            r.Right -= offset;
            if (alignment == TAlignment::taLeftJustify)
                alignment = TAlignment::taRightJustify;
            else if (alignment == TAlignment::taRightJustify)
                alignment = TAlignment::taLeftJustify;
        } else {
            r.Left += offset;
        }
        const int32_t width = DoGetNodeWidth(node, column, MeasuringCanvas());
        const tvui::TRect before = r;
        if (applyCellContentMargin)
            if (TCanvas *canvas = MeasuringCanvas())
                DoBeforeCellPaint(*canvas, node, column, TATCellPaintMode::cpmGetContentMargin, before, r);
        if (unclipped) {
            // Text too wide for the cell is aligned to the side where reading starts, so that its
            // beginning stays in place and the end sticks out.
            if (r.Width() < width - 1)
                alignment = rightToLeft ? TAlignment::taRightJustify : TAlignment::taLeftJustify;
            if (applyCellContentMargin && r.Height() < before.Height()) {
                // Makes up for the height taken by the margin, rounding up: from 20 down to 15,
                // grow is 3 and the result is 21, never less than the original.
                const int32_t grow = (before.Height() - r.Height() + 1) / 2;
                r.Top -= grow;
                r.Bottom += grow;
            }
            if (alignment == TAlignment::taRightJustify) {
                r.Left = r.Right - width;
            } else if (alignment == TAlignment::taCenter) {
                r.Left = (r.Left + r.Right - width) / 2;
                r.Right = r.Left + width;
            } else {
                r.Right = r.Left + width - 1;
            }
        } else if (width < r.Width()) {
            if (alignment == TAlignment::taRightJustify) {
                r.Left = r.Right - width;
            } else if (alignment == TAlignment::taCenter) {
                r.Left = (r.Left + r.Right - width) / 2;
                r.Right = r.Left + width;
            } else {
                r.Right = r.Left + width;
            }
        }
    }
    return r.Offset(0, HeaderBandHeight());
}

// Fills lineImage with the tree line to draw in each indent step and returns how many ancestors
// are selected. A node at level 2 gets three entries when the root shows, otherwise two.
uint32_t TBaseArbolixTree::DetermineLineImage(PArbolixNode node, TLineImage &lineImage) {
    const uint32_t level = GetNodeLevel(node);
    const bool showRoot = HasPaintOption(toShowRoot);
    const size_t count = showRoot ? level + 1 : level;
    lineImage.assign(count, TATLineType::ltNone);
    uint32_t selectLevel = 0;
    for (PArbolixNode run = node->Parent; run && run != Root; run = run->Parent)
        if (HasNodeState(run, vsSelected))
            ++selectLevel;
    // Without lines the entries stay ltNone, but the selection count is still valid.
    if (!HasPaintOption(toShowTreeLines) || count == 0)
        return selectLevel;
    const bool topLevel = node->Parent == Root;
    // Entry i stands for level i when the root shows, else for level i + 1.
    const int64_t own = static_cast<int64_t>(count) - 1;
    if (HasPaintOption(toChildrenAbove)) {
        if (!topLevel || showRoot) {
            const bool previous = HasVisiblePreviousSibling(node);
            // With children above, the parent's row follows its children, so a nested node has
            // something below it to connect to even as the last sibling.
            const bool next = !topLevel || HasVisibleNextSibling(node);
            lineImage[static_cast<size_t>(own)] = previous
                                                      ? (next ? TATLineType::ltTopDownRight : TATLineType::ltTopRight)
                                                      : (next ? TATLineType::ltBottomRight : TATLineType::ltRight);
        }
        int64_t index = own - 1;
        for (PArbolixNode run = node->Parent; run && run != Root && index >= 0; run = run->Parent, --index)
            lineImage[static_cast<size_t>(index)] =
                HasVisiblePreviousSibling(run) ? TATLineType::ltTopDown : TATLineType::ltNone;
    } else if (!topLevel) {
        lineImage[static_cast<size_t>(own)] =
            HasVisibleNextSibling(node) ? TATLineType::ltTopDownRight : TATLineType::ltTopRight;
        int64_t index = own - 1;
        // Stops short of the top-level ancestor: its entry exists only when the root shows and is
        // filled in below.
        for (PArbolixNode run = node->Parent; run && run != Root && run->Parent != Root && index >= 0;
             run = run->Parent, --index)
            lineImage[static_cast<size_t>(index)] =
                HasVisibleNextSibling(run) ? TATLineType::ltTopDown : TATLineType::ltNone;
    }
    // Entry 0 is the line between top-level nodes. A top-level node gets its own corner or branch
    // there; a deeper one gets a line passing through if its top-level ancestor has a visible
    // sibling after it.
    if (showRoot && HasPaintOption(toShowRootTreeLines)) {
        if (topLevel) {
            const bool first = IsFirstVisibleChild(Root, node), last = IsLastVisibleChild(Root, node);
            lineImage[0] = first ? (last ? TATLineType::ltRight : TATLineType::ltBottomRight)
                                 : (last ? TATLineType::ltTopRight : TATLineType::ltTopDownRight);
        } else {
            PArbolixNode top = node;
            while (top->Parent != Root)
                top = top->Parent;
            lineImage[0] = HasVisibleNextSibling(top) ? TATLineType::ltTopDown : TATLineType::ltNone;
        }
    }
    return selectLevel;
}

void TBaseArbolixTree::UpdateHorizontalRange() {
    // With columns their total width is the range; without them the rows have to be measured.
    RangeXValue = HeaderObject->Columns().Count() > 0 ? HeaderObject->Columns().TotalWidth() : GetContentWidth();
}

void TBaseArbolixTree::UpdateRanges() {
    UpdateHorizontalRange();
    UpdateScrollRange();
}

// Measures only the rows in view, so the result can change when the tree scrolls vertically. An
// empty tree gives just the margin.
int32_t TBaseArbolixTree::GetContentWidth() {
    int32_t widest = 0, top = 0;
    PArbolixNode node = GetNodeAt(0, 0, true, top);
    const bool check = HasMiscOption(toCheckSupport);
    // top is a client position and can start negative, when the first row is partly scrolled out.
    for (; node && top < ClientHeight; node = GetNextVisible(node)) {
        if (!HasNodeState(node, vsInitialized))
            InitNode(node);
        int32_t width = static_cast<int32_t>(GetNodeLevel(node)) * IndentValue;
        if (HasPaintOption(toShowRoot))
            width += IndentValue;
        width += ImageSpace(*this, node, TATImageKind::ikState, NoColumn);
        width += ImageSpace(*this, node, TATImageKind::ikNormal, NoColumn);
        if (check && node->CheckType != 0)
            width += GetCheckImageSize().Width + 2;
        width +=
            DoGetNodeWidth(node, NoColumn, MeasuringCanvas()) + DoGetNodeExtraWidth(node, NoColumn, MeasuringCanvas());
        widest = std::max(widest, width);
        top += static_cast<int32_t>(GetNodeHeight(node));
    }
    return widest + MarginValue;
}

// Finds the width at which the column's widest cell fits, over the rows in view or all visible
// nodes. A cancellation during the walk ends it early, and the widest cell so far is returned.
int32_t TBaseArbolixTree::GetMaxColumnWidth(TColumnIndex column, bool rowsInViewOnly) {
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    // If operations are already cancelled nothing is measured and the column keeps its present
    // width.
    if (OperationCanceled())
        return columns.IsValidColumn(column) ? columns[column].Width() : 0;
    StartOperation(TATOperationKind::okGetMaxColumnWidth);
    if (OnBeforeGetMaxColumnWidth)
        OnBeforeGetMaxColumnWidth(*HeaderObject, column, rowsInViewOnly);
    const bool mainColumn = column == HeaderObject->MainColumn();
    PArbolixNode node = nullptr, last = nullptr;
    if (rowsInViewOnly) {
        int32_t top = 0;
        node = GetNodeAt(0, 0, true, top);
        // Without a row at the bottom edge last is null, and the loop runs to the end of the
        // nodes.
        last = GetNodeAt(0, ClientHeight - 1, true, top);
    } else {
        node = GetFirstVisible();
    }
    bool imagesSeen = false;
    int32_t widest = 0;
    for (; node && !OperationCanceled(); node = GetNextVisible(node)) {
        int32_t width = MarginValue;
        if (mainColumn) {
            width +=
                HasPaintOption(toFixedIndent)
                    ? IndentValue
                    : static_cast<int32_t>(GetNodeLevel(node) + (HasPaintOption(toShowRoot) ? 1 : 0)) * IndentValue;
            if (HasMiscOption(toCheckSupport) && node->CheckType != 0)
                width += GetCheckImageSize().Width + 2;
        }
        const int32_t normal = ImageSpace(*this, node, TATImageKind::ikNormal, column);
        imagesSeen = imagesSeen || normal > 0;
        // Once a row has shown an image, later rows without one reserve the normal list's image
        // width as well. Rows before the first image are measured without it.
        if (imagesSeen && ImagesValue)
            width += normal > 0 ? normal : ImagesValue->GetWidth() + 2;
        width += ImageSpace(*this, node, TATImageKind::ikState, column);
        width += DoGetNodeWidth(node, column, MeasuringCanvas()) + DoGetNodeExtraWidth(node, column, MeasuringCanvas());
        width += DoGetCellContentMargin(node, column, 0).X;
        widest = std::max(widest, width);
        // Tested after measuring, so the last row in view counts too.
        if (node == last)
            break;
    }
    // Leaves one pixel for the vertical grid line.
    if (HasPaintOption(toShowVertGridLines))
        ++widest;
    if (OnAfterGetMaxColumnWidth)
        OnAfterGetMaxColumnWidth(*HeaderObject, column, widest);
    EndOperation(TATOperationKind::okGetMaxColumnWidth);
    return widest;
}

// Returns the width to set aside for the vertical scroll bar, or 0 when the rows fit the client
// height or the bar style has no vertical bar.
int32_t TBaseArbolixTree::GetVerticalScrollBarReserve(bool visiblePart) const {
    const TScrollStyle bars = ScrollBars->ScrollBars();
    if (ClientHeight >= static_cast<int32_t>(Range) ||
        (bars != TScrollStyle::ssVertical && bars != TScrollStyle::ssBoth))
        return 0;
    const int32_t bar = VerticalScrollBarWidth();
    const int32_t headerWidth = HeaderObject->Columns().TotalWidth();
    // A header wider than the range by at least the bar already leaves room, and that surplus is
    // returned. With a header of 500, a range of 460 and a bar of 17 it is 40, or 23 for the
    // visible part. A smaller surplus gives the bar width.
    if (headerWidth - RangeXValue >= bar)
        return headerWidth - RangeXValue - (visiblePart ? bar : 0);
    return bar;
}

} // namespace arbolix
