// The published properties' setters and the geometry helpers that read them.
#include "base_tree.h"
#include "tree_geometry.h"

namespace arbolix {

namespace {
// Assigns and answers whether the value changed.
template <typename T> bool StoreChanged(T &field, const T &value) {
    // An equal value is not assigned, so setters that test the answer do their follow-up work only
    // on a real change.
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

void TBaseArbolixTree::SetAlignment(TAlignment value) {
    // StoreChanged stands first in the condition, so the value is kept even while loading and only
    // the repaint is held back.
    if (StoreChanged(AlignmentValue, value) && !Loading())
        Invalidate();
}

void TBaseArbolixTree::SetAnimationDuration(uint32_t value) {
    AnimationTime = value;
    const uint32_t options = Options->AnimationOptions();
    // Only the toAnimatedToggle bit follows the duration: 200 sets it, 0 clears it, and the other
    // animation options pass through.
    Options->SetAnimationOptions(value != 0 ? options | toAnimatedToggle : options & ~toAnimatedToggle);
}

void TBaseArbolixTree::SetBottomSpace(uint32_t value) {
    if (StoreChanged(BottomSpaceValue, value))
        UpdateScrollRange();
}

void TBaseArbolixTree::SetButtonStyle(TATButtonStyle value) {
    if (StoreChanged(Renderer->ButtonStyle, value))
        Invalidate();
}

void TBaseArbolixTree::SetCheckImageKind(TATCheckImageKind value) {
    if (StoreChanged(CheckKind, value) && HandleAllocated() && Updates == 0 && !Loading())
        Invalidate();
}

void TBaseArbolixTree::SetEmptyListMessage(const std::string &value) {
    if (StoreChanged(EmptyMessage, value))
        Invalidate();
}

void TBaseArbolixTree::SetImagesWidth(int32_t value) {
    if (StoreChanged(ImagesWidthValue, value))
        Invalidate();
}

void TBaseArbolixTree::SetStateImagesWidth(int32_t value) {
    if (StoreChanged(StateImagesWidthValue, value))
        Invalidate();
}

void TBaseArbolixTree::SetIncrementalSearch(TATIncrementalSearch value) {
    // Returns for an unchanged value and for any mode but isNone, so the search text is dropped
    // only when searching is switched off.
    if (!StoreChanged(Search, value) || value != TATIncrementalSearch::isNone)
        return;
    // The search timer (the keyboard's) finds no text left to extend when it fires.
    SearchBuffer.clear();
    // Without this, a later search with ssLastHit would start from the old hit.
    LastSearchNode = nullptr;
}

void TBaseArbolixTree::SetIndent(int32_t value) {
    // The store comes first here too: during loading, an update or without a handle the new indent
    // is kept and only the refresh is skipped.
    if (!StoreChanged(IndentValue, value) || Loading() || Updates > 0 || !HandleAllocated())
        return;
    UpdateScrollBars(false);
    Invalidate();
}

void TBaseArbolixTree::SetLineMode(TATLineMode value) {
    if (StoreChanged(Lines, value))
        Invalidate();
}

void TBaseArbolixTree::SetMargin(int32_t value) {
    if (StoreChanged(MarginValue, value))
        Invalidate();
}

void TBaseArbolixTree::SetNodeAlignment(TATNodeAlignment value) {
    if (StoreChanged(NodeAlign, value) && !Loading())
        Invalidate();
}

void TBaseArbolixTree::SetSelectionCurveRadius(uint32_t value) {
    if (StoreChanged(CurveRadius, value))
        Invalidate();
}

void TBaseArbolixTree::SetTextMargin(int32_t value) {
    if (StoreChanged(TextMarginValue, value))
        Invalidate();
}

int32_t TBaseArbolixTree::GetButtonSize() const {
    return ButtonSize(Scale(13));
}

int32_t TBaseArbolixTree::GetNodeAlignment(PArbolixNode node) const {
    // The button size comes from GetButtonSize, already scaled, so the anchor is worked out with
    // the same size that method answers elsewhere.
    return NodeAnchor(NodeAlign, node->NodeHeight, node->Align, HasPaintOption(toShowButtons), GetButtonSize());
}

// A whole subtree shares the colour of its top-level ancestor: a grandchild of the second
// top-level node is coloured by that node's index, not by its own row.
TColor TBaseArbolixTree::RowColor(PArbolixNode node) {
    PArbolixNode top = node;
    // The climb stops at a child of Root. It ends at null for a null or detached node and at Root
    // when given Root; both count as having no top-level node, and index 0 is passed.
    while (top && top != Root && top->Parent != Root)
        top = top->Parent;
    const bool hasTop = top && top != Root;
    return RowBackgroundColor(Color, hasTop, hasTop ? GetTopLevelIndex(top) : 0, ColorObject->Get(OddRowColor),
                              ColorObject->Get(EvenRowColor));
}

} // namespace arbolix
