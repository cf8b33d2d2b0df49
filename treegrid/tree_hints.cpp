// The hint query: whether a hint shows at a point and what it holds, by the tree's hint mode. The
// header's columns give their own hints; a node gives its owner's hint (hmHint, hmHintAndDefault)
// or, as a tooltip, its cell's text when that does not fit the visible part of the cell
// (hmTooltip); hmDefault and hmHintAndDefault beside the nodes fall back to the control's hint.
#include "base_tree.h"
#include "header.h"

namespace arbolix {

using namespace tvui;

void TBaseArbolixTree::ForgetHint() {
    LastHintData = {};
}

bool TBaseArbolixTree::GetHintData(TPoint point, TATHintData &data) {
    // The mouse still inside the shown hint's rectangle: that hint stays.
    if (!LastHintData.HintRect.IsEmpty() && LastHintData.HintRect.Contains(point)) {
        data = LastHintData;
        return true;
    }
    data = {};
    LastHintData = {};
    const bool allowed = !MouseCapturedAnywhere() && ShowsHints() &&
                         !HasTreeState(tsUserDragObject | tsVCLDragging | tsVCLDragPending | tsDrawSelPending |
                                       tsDrawSelecting | tsPainting | tsScrolling) &&
                         !HeaderObject->DragsOrTracks() && FormActive();
    bool shown = false;
    if (!allowed) {
        // Nothing shows.
    } else if (HeaderObject->InHeader(point)) {
        if (HeaderObject->HasOption(hoShowHint)) {
            const TColumnIndex column = HeaderObject->Columns().ColumnFromPosition(point);
            if (column >= 0 && !HeaderObject->Columns()[column].Hint.empty()) {
                int32_t left = 0, right = 0;
                HeaderObject->Columns().GetColumnBounds(column, left, right);
                data.Column = column;
                data.HintText = HeaderObject->Columns()[column].Hint;
                data.HintRect = {left, 0, right, HeaderObject->Height()};
                shown = true;
            }
        }
    } else if (HintMode == TATHintMode::hmDefault) {
        data.HintText = ControlHint();
        data.HintRect = {0, 0, ClientWidth, ClientHeight + HeaderBandHeight()};
        shown = !data.HintText.empty();
    } else {
        THitInfo hit;
        GetHitTestInfoAt(point.X, point.Y, true, hit);
        if (!hit.HitNode || hit.HitColumn < NoColumn || (hit.HitPositions & hiNowhere)) {
            if (HintMode == TATHintMode::hmHintAndDefault) {
                data.HintText = ControlHint();
                data.HintRect = {0, 0, ClientWidth, ClientHeight + HeaderBandHeight()};
                shown = !data.HintText.empty();
            }
        } else {
            PArbolixNode node = hit.HitNode;
            const TColumnIndex column = hit.HitColumn;
            const bool tooltip = HintMode == TATHintMode::hmTooltip;
            const bool multiline = HasNodeState(node, vsMultiline);
            const TRect cell = GetDisplayRect(node, column, false);
            data.Node = node;
            data.Column = column;
            data.Tooltip = tooltip;
            data.CellWidth = cell.Width();
            const TArbolixTreeColumns &columns = HeaderObject->Columns();
            data.BidiMode = columns.IsValidColumn(column) ? columns[column].BiDiMode
                            : RightToLeft                 ? TBiDiMode::bdRightToLeft
                                                          : TBiDiMode::bdLeftToRight;
            data.Alignment = columns.IsValidColumn(column) ? columns[column].Alignment : Alignment();
            if (tooltip && !multiline) {
                // Only a text cut short by its cell shows as a tooltip.
                const TRect text = GetDisplayRect(node, column, true);
                const TRect whole = GetDisplayRect(node, column, true, true);
                data.HintRect = text;
                if (whole.Left < text.Left || whole.Right > text.Right)
                    data.HintText = DoGetNodeTooltip(node, column, data.LineBreakStyle);
            } else {
                data.HintRect = cell;
                data.HintText = tooltip ? DoGetNodeTooltip(node, column, data.LineBreakStyle)
                                        : DoGetNodeHint(node, column, data.LineBreakStyle);
            }
            shown = !data.HintText.empty() && data.HintRect.Contains(point);
        }
    }
    if (!shown)
        data = {};
    else
        LastHintData = data;
    if (shown)
        DoStateChange(tsHint);
    else
        DoStateChange(0, tsHint);
    return shown;
}

} // namespace arbolix
