// The window's invalidation helpers: a node's row, everything from a node down, a column's band and
// a row redrawn at once. None of them runs during an update.
#include "columns.h"
#include "header.h"
#include "tree_control.h"

namespace arbolix {

void TArbolixTree::InvalidateNode(PArbolixNode node) {
    if (UpdateCount() > 0 || !node || node == RootNode())
        return;
    const tvui::TRect r = GetDisplayRect(node, NoColumn, false, true);
    if (!r.IsEmpty())
        tvui::TCustomControl::InvalidateRect(r);
}

void TArbolixTree::InvalidateToBottom(PArbolixNode node) {
    if (UpdateCount() > 0)
        return;
    tvui::TRect r = node && node != RootNode() ? GetDisplayRect(node, NoColumn, false, true) : tvui::TRect{};
    if (r.IsEmpty()) {
        Invalidate();
        return;
    }
    r.Bottom = ClientHeight + HeaderBandHeight();
    if (!r.IsEmpty())
        tvui::TCustomControl::InvalidateRect(r);
}

void TArbolixTree::InvalidateColumn(TColumnIndex column) {
    TArbolixTreeColumns &columns = Header().Columns();
    if (UpdateCount() > 0 || !columns.IsValidColumn(column))
        return;
    int32_t left = 0, right = 0;
    columns.GetColumnBounds(column, left, right);
    tvui::TCustomControl::InvalidateRect({left, HeaderBandHeight(), right, ClientHeight + HeaderBandHeight()});
}

void TArbolixTree::RepaintNode(PArbolixNode node) {
    if (UpdateCount() > 0 || !node || node == RootNode())
        return;
    const tvui::TRect r = GetDisplayRect(node, NoColumn, false, true);
    if (r.IsEmpty())
        return;
    tvui::TCustomControl::InvalidateRect(r);
    Update();
}

} // namespace arbolix
