// The string tree's window.
#include "string_tree_control.h"

namespace arbolix {

TArbolixStringTree::TArbolixStringTree() : TCustomArbolixStringTree(true) {}

// Stops the worker while this class's overrides are still in place.
TArbolixStringTree::~TArbolixStringTree() {
    InterruptValidation();
}

// Calls the window's repaint directly and bypasses the text layer's override, so the width must be
// dropped here.
void TArbolixStringTree::InvalidateNode(PArbolixNode node) {
    ForgetTextWidth(node);
    TArbolixTree::InvalidateNode(node);
}

void TArbolixStringTree::DoNodeDblClick(const THitInfo &hitInfo) {
    if ((hitInfo.HitPositions & hiOnItem) && !(hitInfo.HitPositions & hiOnItemCheckbox))
        TArbolixTree::DoNodeDblClick(hitInfo);
}

} // namespace arbolix
