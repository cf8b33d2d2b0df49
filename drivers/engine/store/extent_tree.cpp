/*
 * Builds and searches a height-balanced tree that maps a byte offset to the extent holding it.
 * StoreTreeBuildIndex gathers the extents of the older index and the new ones, then inserts a
 * fresh node for each; every insertion rebalances on the way back up, which also refreshes the
 * heights and largest ends. StoreTreeFind relies on those largest ends to follow a single path
 * down. Nothing here takes a lock, so a tree must be complete before it is shared.
 */
#include "extent_tree.h"

#include "pool.h"

namespace {

UCHAR Height(const StoreTreeNode *node) {
    return node != nullptr ? node->height : 0;
}
ULONGLONG MaxEnd(const StoreTreeNode *node) {
    return node != nullptr ? node->maxEnd : 0;
}

// Works from the direct children alone, so they must be up to date first: after a rotation the
// lowered node is updated before the pivot.
void Update(StoreTreeNode *node) {
    UCHAR left = Height(node->left);
    UCHAR right = Height(node->right);
    node->height = (UCHAR)(1 + (left > right ? left : right));
    ULONGLONG maxEnd = node->end;
    if (MaxEnd(node->left) > maxEnd) {
        maxEnd = MaxEnd(node->left);
    }
    if (MaxEnd(node->right) > maxEnd) {
        maxEnd = MaxEnd(node->right);
    }
    node->maxEnd = maxEnd;
}

int Balance(const StoreTreeNode *node) {
    return (int)Height(node->right) - (int)Height(node->left);
}

void SetParent(StoreTreeNode *child, StoreTreeNode *parent) {
    if (child != nullptr) {
        child->parent = parent;
    }
}

} // namespace

// Needs a right child. The pivot gets the node's old parent, but that parent's child link still
// names the node; the caller must store the returned pivot there.
StoreTreeNode *StoreTreeRotateLeft(StoreTreeNode *node) {
    StoreTreeNode *pivot = node->right;
    node->right = pivot->left;
    SetParent(node->right, node);
    pivot->left = node;
    pivot->parent = node->parent;
    node->parent = pivot;
    Update(node);
    Update(pivot);
    return pivot;
}

StoreTreeNode *StoreTreeRotateRight(StoreTreeNode *node) {
    StoreTreeNode *pivot = node->left;
    node->left = pivot->right;
    SetParent(node->left, node);
    pivot->right = node;
    pivot->parent = node->parent;
    node->parent = pivot;
    Update(node);
    Update(pivot);
    return pivot;
}

StoreTreeNode *StoreTreeRebalance(StoreTreeNode *node) {
    Update(node);
    int balance = Balance(node);
    if (balance > 1) {
        // A right child leaning left needs two rotations. Inserting starts 10, 30, 20 leaves 10 at
        // balance 2 and 30 at -1: turning 30 right lifts 20, then turning 10 left puts 20 above
        // both.
        if (Balance(node->right) < 0) {
            node->right = StoreTreeRotateRight(node->right);
        }
        return StoreTreeRotateLeft(node);
    }
    if (balance < -1) {
        if (Balance(node->left) > 0) {
            node->left = StoreTreeRotateLeft(node->left);
        }
        return StoreTreeRotateRight(node);
    }
    return node;
}

StoreTreeNode *StoreTreeInsert(StoreTreeNode *root, StoreTreeNode *node) {
    if (root == nullptr) {
        node->left = node->right = nullptr;
        node->height = 1;
        node->maxEnd = node->end;
        return node;
    }
    if (node->start < root->start) {
        root->left = StoreTreeInsert(root->left, node);
        root->left->parent = root;
    } else {
        root->right = StoreTreeInsert(root->right, node);
        root->right->parent = root;
    }
    return StoreTreeRebalance(root);
}

StoreTreeNode *StoreTreeFind(StoreTreeNode *root, ULONGLONG offset) {
    StoreTreeNode *node = root;
    while (node != nullptr) {
        if (offset >= node->start && offset < node->end) {
            return node;
        }
        // If the left subtree ends past offset but does not hold it, some extent there starts
        // beyond offset, and so does everything on the right. One path is therefore enough. With
        // [0,100), [100,150) as root and [150,400), offset 200 is not below the left's 100, so the
        // search goes right.
        node = node->left != nullptr && offset < node->left->maxEnd ? node->left : node->right;
    }
    return nullptr;
}

void StoreTreeVisit(StoreTreeNode *root, void (*visit)(StoreTreeNode *node, PVOID context), PVOID context) {
    if (root == nullptr) {
        return;
    }
    StoreTreeVisit(root->left, visit, context);
    StoreTreeNode *right = root->right;
    visit(root, context);
    StoreTreeVisit(right, visit, context);
}

namespace {

void CollectExtent(StoreTreeNode *node, PVOID context) {
    auto **cursor = static_cast<StoreChunk ***>(context);
    *(*cursor)++ = node->extent;
}

ULONG CountNodes(const StoreTreeNode *node) {
    return node != nullptr ? 1 + CountNodes(node->left) + CountNodes(node->right) : 0;
}

} // namespace

StoreExtentIndex *StoreTreeBuildIndex(const StoreExtentIndex *older, StoreChunk *const *extents, ULONG count,
                                      ULONGLONG size) {
    ULONG oldCount = older != nullptr ? CountNodes(older->root) : 0;
    ULONG total = oldCount + count;
    // One block: the index, then its nodes.
    SIZE_T bytes = sizeof(StoreExtentIndex) + (SIZE_T)total * sizeof(StoreTreeNode);
    auto *index = static_cast<StoreExtentIndex *>(PxAllocHook(bytes, STORE_TAG_TREE, NonPagedPoolNx));
    // The extra slot keeps the request above zero bytes when there are no extents at all.
    StoreChunk **all = static_cast<StoreChunk **>(
        PxAllocHook(((SIZE_T)total + 1) * sizeof(StoreChunk *), STORE_TAG_TREE, NonPagedPoolNx));
    if (index == nullptr || all == nullptr) {
        PxFree(index);
        PxFree(all);
        return nullptr;
    }
    StoreChunk **cursor = all;
    if (older != nullptr) {
        StoreTreeVisit(older->root, CollectExtent, &cursor);
    }
    for (ULONG i = 0; i < count; i++) {
        *cursor++ = extents[i];
    }
    auto *nodes = reinterpret_cast<StoreTreeNode *>(index + 1);
    StoreTreeNode *root = nullptr;
    for (ULONG i = 0; i < total; i++) {
        StoreTreeNode *node = &nodes[i];
        node->start = all[i]->base;
        node->end = all[i]->base + all[i]->length;
        node->extent = all[i];
        root = StoreTreeInsert(root, node);
        // StoreTreeInsert sets parents only below the root it returns, so the top one is cleared
        // here.
        root->parent = nullptr;
    }
    PxFree(all);
    index->root = root;
    index->size = size;
    index->older = const_cast<StoreExtentIndex *>(older);
    return index;
}

void StoreTreeFreeIndex(StoreExtentIndex *index) {
    while (index != nullptr) {
        // The link is read before the block that holds it is freed; the nodes go with that same
        // block.
        StoreExtentIndex *older = index->older;
        PxFree(index);
        index = older;
    }
}
