// The context menu: where one asked for from the keyboard opens, and what WM_CONTEXTMENU leaves
// to the inherited handling once a right click or the menu key has shown the node's menu.
#include "base_tree.h"
#include "header.h"

#include <algorithm>

namespace arbolix {

using namespace tvui;

TPoint TBaseArbolixTree::FocusedNodeMenuPoint() {
    if (!FocusedNode)
        return {-1, -1};
    int32_t left = 0, right = ClientWidth;
    if (HeaderObject->Columns().IsValidColumn(FocusedColumn))
        HeaderObject->Columns().GetColumnBounds(FocusedColumn, left, right); // scrolled already
    const int32_t width = std::max(0, std::min(DoGetNodeWidth(FocusedNode, FocusedColumn), right - left));
    const int32_t top = static_cast<int32_t>(GetNodeTop(FocusedNode)) + OffsetY() + HeaderBandHeight();
    return {left + width / 2, top + static_cast<int32_t>(FocusedNode->NodeHeight) / 2};
}

bool TBaseArbolixTree::HandleContextMenu(TPoint point) {
    DoStateChange(0, tsClearPending | tsVCLDragPending);
    if (HasTreeState(tsPopupMenuShown)) {
        // The menu of this gesture is open already (a right click's release or the menu key).
        DoStateChange(0, tsPopupMenuShown);
        return false;
    }
    const bool keyboard = point.X == -1 && point.Y == -1;
    return keyboard || !HeaderObject->InHeader(point);
}

} // namespace arbolix
