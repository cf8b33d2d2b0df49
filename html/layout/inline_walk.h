// The pre-order walk over a box's inline content: a child the descend predicate accepts is
// entered (announced on entry and on leaving when edges are asked for) and its children walked
// the same way; otherwise a child the leaf predicate accepts (or every child when there is none)
// is announced as a leaf; any other child is skipped with its subtree. The walk goes no deeper
// than the given number of levels.
#pragma once

#include <cstdint>

#include "render_box.h"

namespace zendra {

enum TWalkEdge : uint8_t { weLeaf = 0, weEnter = 1, weLeave = 2 };

// What an inline context's walk enters: inline boxes, each with an opening and a closing edge.
bool IsInlineBoxItem(const TZendraRenderBox &box);
// What it announces as leaves: text runs, atomic inlines (images and line breaks among them), floats.
bool IsLeafItem(const TZendraRenderBox &box);
// How many boxes are above the box.
int32_t TreeDepth(const TZendraRenderItem &box);

using TBoxPredicate = bool (*)(const TZendraRenderBox &box);

template <typename TCallback>
void WalkRenderTree(TZendraRenderBox &root, bool emitEdges, TBoxPredicate descend, TBoxPredicate leaf,
                    TCallback &&callback, int32_t levels) {
    if (levels <= 0)
        return;
    for (size_t i = 0; i < root.Children.size(); ++i) {
        TZendraRenderBox &child = root.Child(i);
        if (descend && descend(child)) {
            if (emitEdges)
                callback(child, weEnter);
            WalkRenderTree(child, emitEdges, descend, leaf, callback, levels - 1);
            if (emitEdges)
                callback(child, weLeave);
        } else if (!leaf || leaf(child)) {
            callback(child, weLeaf);
        }
    }
}

} // namespace zendra
