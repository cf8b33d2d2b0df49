// Update batching, sorting children and the whole tree, and the Do hooks through which every
// event of the store fires.
#include "base_tree.h"
#include "header.h"

#include <algorithm>

namespace arbolix {

void TBaseArbolixTree::BeginUpdate() {
    if (IsDestroying)
        return;
    DoUpdating(Updates == 0 ? TUpdateState::usBegin : TUpdateState::usUpdate);
    if (Updates == 0 && HandleAllocated() && IsControlVisible())
        SetRedraw(false);
    ++Updates;
    DoStateChange(tsUpdating);
}

void TBaseArbolixTree::EndUpdate() {
    const bool ended = Updates == 1;
    if (Updates > 0)
        --Updates;
    if (IsDestroying)
        return;
    if (ended && HandleAllocated() && IsControlVisible())
        SetRedraw(true);
    if (Updates == 0 && HasTreeState(tsUpdating)) {
        if (HasTreeState(tsUpdateHiddenChildrenNeeded)) {
            UpdateHiddenChildrenFlags();
            DoStateChange(0, tsUpdateHiddenChildrenNeeded);
        }
        DoStateChange(0, tsUpdating);
        PackSelection();
        InvalidateCache();
        ValidateCache();
        if (HandleAllocated())
            UpdateScrollBars(false);
        if (HasTreeState(tsStructureChangePending))
            DoStructureChange(PendingChangeNode, PendingReason);
        if (HasTreeState(tsChangePending))
            DoChange(LastChangedNode);
        // Only a real sort column sorts; SortTree keeps its own update out of EndUpdate.
        if (HasAutoOption(toAutoSort) && HeaderObject->SortColumn() >= 0)
            SortTree(HeaderObject->SortColumn(), HeaderObject->SortDirection(), true);
        if (HandleAllocated())
            Invalidate();
    }
    DoUpdating(Updates > 0 ? TUpdateState::usUpdate : TUpdateState::usEnd);
}

namespace {

// Asks the memory for a node record and the caller data behind it before the comparison needs it:
// the comparisons of a large sort reach nodes in no order, each a cache miss otherwise.
void Prefetch(PArbolixNode node) {
    __builtin_prefetch(node);
    __builtin_prefetch(reinterpret_cast<const char *>(node) + sizeof(TArbolixNode));
}

// A stable bottom-up merge sort of nodes, each merge fetching the next node of both runs while the
// current two are compared; less(a, b) says a goes strictly before b.
template <typename Less> void StableSortNodes(std::vector<PArbolixNode> &nodes, Less less) {
    const size_t count = nodes.size();
    std::vector<PArbolixNode> buffer(count);
    PArbolixNode *from = nodes.data(), *to = buffer.data();
    for (size_t width = 1; width < count; width *= 2) {
        for (size_t low = 0; low < count; low += 2 * width) {
            const size_t middle = std::min(low + width, count), high = std::min(low + 2 * width, count);
            size_t i = low, j = middle, out = low;
            while (i < middle && j < high) {
                if (i + 1 < middle)
                    Prefetch(from[i + 1]);
                if (j + 1 < high)
                    Prefetch(from[j + 1]);
                to[out++] = less(from[j], from[i]) ? from[j++] : from[i++];
            }
            while (i < middle)
                to[out++] = from[i++];
            while (j < high)
                to[out++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != nodes.data())
        std::copy(from, from + count, nodes.data());
}

} // namespace

// A stable sort of node's children: equal keys keep their order.
void TBaseArbolixTree::SortChildren(PArbolixNode node, TColumnIndex column, TSortDirection direction) {
    std::vector<PArbolixNode> children;
    children.reserve(node->ChildCount);
    for (PArbolixNode child = node->FirstChild; child; child = child->NextSibling)
        children.push_back(child);
    const bool descending = direction == TSortDirection::sdDescending;
    StableSortNodes(children, [&](PArbolixNode a, PArbolixNode b) {
        const int32_t order = DoCompare(a, b, column);
        return descending ? order > 0 : order < 0;
    });
    PArbolixNode previous = nullptr;
    uint32_t index = 0;
    for (PArbolixNode child : children) {
        child->PrevSibling = previous;
        child->Index = index++;
        if (previous)
            previous->NextSibling = child;
        previous = child;
    }
    previous->NextSibling = nullptr;
    node->FirstChild = children.front();
    node->LastChild = previous;
}

void TBaseArbolixTree::Sort(PArbolixNode node, TColumnIndex column, TSortDirection direction, bool doInit) {
    InterruptValidation();
    if (!node)
        node = Root;
    if (!HasNodeState(node, vsHasChildren))
        return;
    if (doInit && node->ChildCount == 0)
        InitChildren(node);
    if (doInit)
        for (PArbolixNode child = node->FirstChild; child; child = child->NextSibling)
            if (!HasNodeState(child, vsInitialized))
                InitNode(child);
    if (node->ChildCount < 2)
        return;
    SortChildren(node, column, direction);
    InvalidateCache();
    if (Updates == 0) {
        ValidateCache();
        Invalidate();
    }
}

void TBaseArbolixTree::SortTree(TColumnIndex column, TSortDirection direction, bool doInit) {
    if (Root->TotalCount < 3)
        return;
    // The count is raised and lowered here directly: EndUpdate would sort the tree again.
    ++Updates;
    DoStateChange(tsUpdating);
    std::vector<PArbolixNode> pending{Root};
    while (!pending.empty()) {
        PArbolixNode node = pending.back();
        pending.pop_back();
        Sort(node, column, direction, doInit);
        for (PArbolixNode child = node->FirstChild; child; child = child->NextSibling) {
            if (doInit && !HasNodeState(child, vsInitialized))
                InitNode(child);
            if (HasNodeState(child, vsInitialized) && (!HasAutoOption(toAutoSort) || HasNodeState(child, vsExpanded)))
                pending.push_back(child);
        }
    }
    --Updates;
    InvalidateCache();
    if (Updates == 0) {
        DoStateChange(0, tsUpdating);
        ValidateCache();
        Invalidate();
    }
}

} // namespace arbolix
