// The hit test: which node, column and part of a row lies under a point.
#include "base_tree.h"
#include "columns.h"
#include "header.h"

#include "components/forms/image_list.h"

#include <algorithm>

namespace arbolix {

// Finds the node, column and row part under a point and collects them as position flags. The point
// is first tested against the outer bounds, then moved into the tree's scrolled coordinates,
// matched to a node and a column, and finally made relative to the cell. HitRowPart then walks the
// cell from its start edge past indentation, check box, state image and normal image to the label,
// adding each width to one running offset. Right-to-left cells take the same walk with a mirrored
// x and alignment, and have their left and right flags swapped back afterwards.
void TBaseArbolixTree::GetHitTestInfoAt(int32_t x, int32_t y, bool relative, THitInfo &hitInfo) {
    hitInfo = THitInfo{};
    // Content wider than the window still counts as inside, and so does the empty space beside
    // narrower content.
    const int32_t width = std::max(ClientWidth, RangeXValue);
    const int32_t headerHeight = HeaderBandHeight();
    if (x < 0)
        hitInfo.HitPositions |= hiToLeft;
    else if (x > width)
        hitInfo.HitPositions |= hiToRight;
    if (y < headerHeight)
        hitInfo.HitPositions |= hiAbove;
    else if (y > std::max(static_cast<int32_t>(Range), ClientHeight + headerHeight))
        hitInfo.HitPositions |= hiBelow;
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    // A relative point is in window pixels. Fixed columns do not scroll sideways, so an x over
    // them stays as it is. With a header of 20 and an OffsetYValue of -100, a y of 50 becomes 130.
    if (relative) {
        if (x >= columns.GetVisibleFixedWidth())
            x += EffectiveOffsetX;
        y -= headerHeight + OffsetYValue;
    }
    hitInfo.HitPoint = {x, y};
    // A point outside the bounds returns with its side flags and HitPoint, but without a node.
    if (hitInfo.HitPositions != 0)
        return;
    int32_t top = 0;
    PArbolixNode node = GetNodeAt(x, y, false, top);
    if (!node) {
        hitInfo.HitPositions = hiNowhere;
        return;
    }
    // The flags and images read below belong to an initialized node, so a hit test can itself
    // trigger initialization.
    if (!HasNodeState(node, vsInitialized))
        InitNode(node);
    hitInfo.HitNode = node;
    int32_t cellWidth = width;
    TColumnIndex column = NoColumn;
    // Without columns the column stays NoColumn and the whole width serves as the cell.
    if (columns.Count() > 0) {
        column = columns.ColumnFromPosition({x, 0}, false);
        if (!columns.IsValidColumn(column)) {
            // HitNode is already set at this point, so callers have to look at the column or
            // hiNowhere too, not just at the node.
            hitInfo.HitColumn = InvalidColumn;
            hitInfo.HitPositions = hiNowhere;
            return;
        }
        int32_t left = columns[column].Left(), right = left + columns[column].Width();
        if (HasAutoOption(toAutoSpanColumns)) {
            // An empty cell belongs to the text that spans over it, so the hit moves left to the
            // nearest visible column with content. If there is none, the last column reached keeps
            // the hit.
            while (DoGetCellIsEmpty(node, column)) {
                const TColumnIndex previous = columns.GetPreviousVisibleColumn(column);
                if (!columns.IsValidColumn(previous))
                    break;
                column = previous;
                left = columns[column].Left();
            }
            for (TColumnIndex next = columns.GetNextVisibleColumn(column);
                 columns.IsValidColumn(next) && DoGetCellIsEmpty(node, next); next = columns.GetNextVisibleColumn(next))
                right += columns[next].Width();
        }
        // From here on x counts from the cell's left edge.
        x -= left;
        cellWidth = right - left;
    }
    hitInfo.HitColumn = column;
    hitInfo.HitPositions = hiOnItem;
    if (HasMiscOption(toNodeHeightResize)) {
        // The grip zones lie inside the row: for a top of 100 and a height of 18, y up to 101 is
        // the upper splitter and y from 115 on the lower one. In a very low row the upper one
        // wins.
        const int32_t nodeBottom = top + static_cast<int32_t>(GetNodeHeight(node));
        if (y <= top + 1)
            hitInfo.HitPositions |= hiUpperSplitter;
        else if (y >= nodeBottom - 3)
            hitInfo.HitPositions |= hiLowerSplitter;
    }
    // A real column brings its own direction and alignment; the tree's values serve when there is
    // none.
    bool rightToLeft = RightToLeft;
    TAlignment alignment = AlignmentValue;
    if (column >= 0) {
        rightToLeft = columns[column].BiDiMode != TBiDiMode::bdLeftToRight;
        alignment = columns[column].Alignment;
    }
    if (rightToLeft)
        DetermineHitPositionRTL(hitInfo, x, cellWidth, alignment);
    else
        DetermineHitPositionLTR(hitInfo, x, cellWidth, alignment);
}

namespace {

// What both directions share: the row part at a distance x from the cell's start edge, where the
// content aligned at "alignment" (already turned for the direction) begins.
void HitRowPart(TBaseArbolixTree &tree, THitInfo &hitInfo, int32_t x, int32_t cellWidth, TAlignment alignment) {
    PArbolixNode node = hitInfo.HitNode;
    const TColumnIndex column = hitInfo.HitColumn;
    const bool mainColumn = column == tree.Header().MainColumn();
    int32_t indentation = 0;
    if (mainColumn) {
        // One step per level below the top and one for the root's lines (a row's line image).
        indentation = tree.HasPaintOption(toFixedIndent)
                          ? tree.Indent()
                          : static_cast<int32_t>(tree.GetNodeLevel(node) + (tree.HasPaintOption(toShowRoot) ? 1 : 0)) *
                                tree.Indent();
        // At level 2 with root lines and an indent of 18 the indentation is 54; with a margin of
        // 4, an x below 58 ends here.
        if (x < tree.Margin() + indentation) {
            if (tree.HasPaintOption(toShowButtons) && HasNodeState(node, vsHasChildren)) {
                // The button's loose zone is the last indentation step, and the exact zone is as
                // wide as the button. In the example with a button of 9 they begin at 36 and 45.
                if (x >= indentation - tree.Indent())
                    hitInfo.HitPositions |= hiOnItemButton;
                if (x >= indentation - tree.GetButtonSize())
                    hitInfo.HitPositions |= hiOnItemButtonExact;
            }
            if (hitInfo.HitPositions == 0)
                hitInfo.HitPositions |= hiOnItemIndent;
            return;
        }
    }
    int32_t offset = tree.Margin() + (mainColumn ? indentation : 0);
    if (mainColumn && tree.HasMiscOption(toCheckSupport) && node->CheckType != 0) {
        offset += tree.GetCheckImageSize().Width + 2;
        if (x < offset) {
            // This assigns rather than adds, so splitter flags found earlier are dropped over the
            // check box.
            hitInfo.HitPositions = hiOnItem | hiOnItemCheckbox;
            return;
        }
    } else if (mainColumn && x < offset) {
        hitInfo.HitPositions = hiOnItem;
        return;
    }
    tvui::TImageList *images = nullptr;
    // An image takes part only with an index and a list; its width and a gap of 2 pixels are what
    // PlaceImage uses up when painting.
    if (tree.GetImageIndexOf(node, static_cast<uint8_t>(TATImageKind::ikState), column, images) >= 0 && images) {
        offset += images->GetWidth() + 2;
        if (x < offset) {
            hitInfo.HitPositions |= hiOnStateIcon;
            return;
        }
    }
    // A selected node is asked for its selected image, whose list may have another width.
    const uint8_t normalKind =
        static_cast<uint8_t>(tree.Selected(node) ? TATImageKind::ikSelected : TATImageKind::ikNormal);
    if (tree.GetImageIndexOf(node, normalKind, column, images) >= 0 && images) {
        offset += images->GetWidth() + 2;
        if (x < offset) {
            hitInfo.HitPositions |= hiOnNormalIcon;
            return;
        }
    }
    const int32_t width = tree.DoGetNodeWidth(node, column, tree.MeasuringCanvas());
    // A text wider than the room left fills it, so the rest of the cell is label whatever the
    // alignment.
    if (cellWidth - offset < width) {
        hitInfo.HitPositions |= hiOnItemLabel;
        return;
    }
    switch (alignment) {
    case TAlignment::taRightJustify:
        hitInfo.HitPositions |= x < cellWidth - width ? hiOnItemLeft : hiOnItemLabel;
        break;
    case TAlignment::taCenter: {
        // The text is centred in the room after the images: offset 40, cell 200 and text 60 give a
        // left of 90, so the label covers 90 to 149.
        const int32_t left = (offset + cellWidth - width) / 2;
        hitInfo.HitPositions |= x < left ? hiOnItemLeft : x < left + width ? hiOnItemLabel : hiOnItemRight;
        break;
    }
    default:
        hitInfo.HitPositions |= x < offset + width ? hiOnItemLabel : hiOnItemRight;
        break;
    }
}

} // namespace

void TBaseArbolixTree::DetermineHitPositionLTR(THitInfo &hitInfo, int32_t x, int32_t cellWidth, TAlignment alignment) {
    HitRowPart(*this, hitInfo, x, cellWidth, alignment);
}

void TBaseArbolixTree::DetermineHitPositionRTL(THitInfo &hitInfo, int32_t x, int32_t cellWidth, TAlignment alignment) {
    // The mirror image: measured from the right edge, left and right swapped.
    const TAlignment mirrored = alignment == TAlignment::taLeftJustify    ? TAlignment::taRightJustify
                                : alignment == TAlignment::taRightJustify ? TAlignment::taLeftJustify
                                                                          : alignment;
    // The 1 keeps the pixels paired: in a cell of 100, x 0 becomes 99 and x 99 becomes 0.
    HitRowPart(*this, hitInfo, cellWidth - 1 - x, cellWidth, mirrored);
    // The walk sets at most one of the two side flags, so a single exchange turns the answer back
    // to real left and right.
    const THitPositions sides = hitInfo.HitPositions & (hiOnItemLeft | hiOnItemRight);
    if (sides == hiOnItemLeft)
        hitInfo.HitPositions = (hitInfo.HitPositions & ~hiOnItemLeft) | hiOnItemRight;
    else if (sides == hiOnItemRight)
        hitInfo.HitPositions = (hitInfo.HitPositions & ~hiOnItemRight) | hiOnItemLeft;
}

} // namespace arbolix
