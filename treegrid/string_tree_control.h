// TArbolixStringTree: the string tree as a window, the component that forms place. It joins the
// tree's window and the string tree's text layer over one core; a double click fires the node
// click event only on the node's item, not on its check box.
#pragma once

#include "string_tree.h"
#include "tree_control.h"

namespace arbolix {

class TArbolixStringTree : public TArbolixTree, public TCustomArbolixStringTree {
public:
    TArbolixStringTree();
    ~TArbolixStringTree() override;

    // Both the window and the text layer answer a node's repaint: the cached width goes too.
    void InvalidateNode(PArbolixNode node) override;

protected:
    void DoNodeDblClick(const THitInfo &hitInfo) override;
    // A node's tooltip is drawn by the tree (tree_hint_window.cpp): its size for the hint data,
    // within maxWidth, and its picture.
    bool GetHintInfo(tvui::THintInfo &info) override;
    void PaintHint(const tvui::TPaintStruct &paint, const tvui::THintInfo &info) override;
    tvui::TSize CalcHintSize(const TATHintData &data, int32_t maxWidth);
};

} // namespace arbolix
