// The interval tree of an extent-tree store: an AVL tree of extents keyed by start, each
// node carrying the largest end in its subtree.
//
// Lookups take no lock. A published tree is never changed: growth builds the grown tree
// aside (copies of the old nodes plus the new extents) and publishes it with one release
// store, so a lookup sees either the old tree or the new one, whole. Superseded trees are
// kept until the store is released, since a lookup may still be walking one.
#pragma once

#include "store_chunk.h"

struct StoreTreeNode {
    StoreTreeNode *left;
    StoreTreeNode *right;
    StoreTreeNode *parent;
    ULONGLONG start;
    ULONGLONG end; // exclusive
    ULONGLONG maxEnd;
    UCHAR height;
    StoreChunk *extent;
};

// One published version of the tree, with the volume size it was built for.
struct StoreExtentIndex {
    StoreTreeNode *root;
    ULONGLONG size;
    StoreExtentIndex *older; // superseded versions, freed with the store
};

// Inserts a node (its start, end and extent set); returns the new root.
StoreTreeNode *StoreTreeInsert(StoreTreeNode *root, StoreTreeNode *node);
StoreTreeNode *StoreTreeRebalance(StoreTreeNode *node);
StoreTreeNode *StoreTreeRotateLeft(StoreTreeNode *node);
StoreTreeNode *StoreTreeRotateRight(StoreTreeNode *node);
// The node whose [start, end) holds offset, or null.
StoreTreeNode *StoreTreeFind(StoreTreeNode *root, ULONGLONG offset);
// In order; the right link is read before the callback, so the callback may free the node.
void StoreTreeVisit(StoreTreeNode *root, void (*visit)(StoreTreeNode *node, PVOID context), PVOID context);

// A new index holding the nodes of older (copied) and one node per extent given;
// older->older chains on. Null when memory runs out (nothing is left behind).
StoreExtentIndex *StoreTreeBuildIndex(const StoreExtentIndex *older, StoreChunk *const *extents, ULONG count,
                                      ULONGLONG size);
// Frees every version of the index and its nodes (not the extents).
void StoreTreeFreeIndex(StoreExtentIndex *index);
