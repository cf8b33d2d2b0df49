// The defaults every tree placed on the manager's forms takes: the header shown and resizing its
// columns with the tree, no lines at the root, and one object reference of the caller per node.
#pragma once

#include "treegrid/base_tree.h"
#include "treegrid/string_tree_control.h"

namespace mgr {

// The string tree of the forms applies these in its constructor.
void ApplyTreeDefaults(arbolix::TBaseArbolixTree &tree);

// The string tree as the manager's forms place it.
class TArbolixStringTree : public arbolix::TArbolixStringTree {
public:
    TArbolixStringTree() { ApplyTreeDefaults(*this); }
};

// The node's object (null when none was stored).
void *GetNodeObject(arbolix::TBaseArbolixTree &tree, arbolix::PArbolixNode node);
void SetNodeObject(arbolix::TBaseArbolixTree &tree, arbolix::PArbolixNode node, void *object);
template <typename T> T *GetNodeObjectAs(arbolix::TBaseArbolixTree &tree, arbolix::PArbolixNode node) {
    return static_cast<T *>(GetNodeObject(tree, node));
}

} // namespace mgr
