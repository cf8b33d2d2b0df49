/*
 * Prepares a tree to carry one pointer of the caller's in each node, and reads or writes that
 * pointer. ApplyTreeDefaults must come first, since it reserves the space.
 */
#include "common_tree.h"

#include <cstring>

#include "treegrid/header.h"
#include "treegrid/options.h"

namespace mgr {

void ApplyTreeDefaults(arbolix::TBaseArbolixTree &tree) {
    arbolix::TATHeader &header = tree.Header();
    header.SetOptions(header.GetOptions() | arbolix::hoAutoResize | arbolix::hoVisible);
    arbolix::TCustomArbolixTreeOptions &options = tree.TreeOptions();
    options.SetPaintOptions(options.PaintOptions() & ~uint32_t(arbolix::toShowRoot));
    // Must stay the size of the pointer the two functions below copy.
    tree.SetNodeDataSize(sizeof(void *));
}

void *GetNodeObject(arbolix::TBaseArbolixTree &tree, arbolix::PArbolixNode node) {
    void *object = nullptr;
    if (void *data = node ? tree.GetNodeData(node) : nullptr)
        std::memcpy(&object, data, sizeof object);
    return object;
}

// Overwrites the old pointer without deleting its object; ownership stays with the caller.
void SetNodeObject(arbolix::TBaseArbolixTree &tree, arbolix::PArbolixNode node, void *object) {
    if (void *data = node ? tree.GetNodeData(node) : nullptr)
        std::memcpy(data, &object, sizeof object);
}

} // namespace mgr
