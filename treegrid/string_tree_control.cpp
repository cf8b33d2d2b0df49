// The string tree's window.
#include "string_tree_control.h"

namespace arbolix {

TArbolixStringTree::TArbolixStringTree() : TCustomArbolixStringTree(true) {}

TArbolixStringTree::~TArbolixStringTree() {
    InterruptValidation();
}

void TArbolixStringTree::InvalidateNode(PArbolixNode node) {
    ForgetTextWidth(node);
    TArbolixTree::InvalidateNode(node);
}

void TArbolixStringTree::DoNodeDblClick(const THitInfo &hitInfo) {
    if ((hitInfo.HitPositions & hiOnItem) && !(hitInfo.HitPositions & hiOnItemCheckbox))
        TArbolixTree::DoNodeDblClick(hitInfo);
}

bool TArbolixStringTree::GetHintInfo(tvui::THintInfo &info) {
    // No hint while a drag, a press that may become one or a rubber band holds the mouse.
    if (HasTreeState(tsUserDragObject | tsVCLDragPending | tsDrawSelPending | tsDrawSelecting))
        return false;
    if (HintMode != TATHintMode::hmTooltip)
        return TArbolixTree::GetHintInfo(info);
    THitInfo hit;
    GetHitTestInfoAt(info.CursorPos.X, info.CursorPos.Y, true, hit);
    if (!hit.HitNode || !(hit.HitPositions & hiOnItem) || hit.HitColumn == InvalidColumn)
        return false;
    const tvui::TRect shown = GetDisplayRect(hit.HitNode, hit.HitColumn, true);
    const tvui::TRect whole = GetDisplayRect(hit.HitNode, hit.HitColumn, true, true);
    if (whole.Right <= shown.Right)
        return false;
    TATHintLineBreakStyle style = TATHintLineBreakStyle::hlbDefault;
    info.HintStr = DoGetNodeTooltip(hit.HitNode, hit.HitColumn, style);
    info.CursorRect = GetDisplayRect(hit.HitNode, hit.HitColumn, false);
    return !info.HintStr.empty();
}

} // namespace arbolix
