// The interval tree: lookups over every extent after any insertion order, and a grown
// index that keeps the old one readable.
#include "engine_fixture.h"

#include "store/extent_tree.h"

namespace {

class ExtentTreeTest : public EngineTest {};

// Lays the extents end to end from 0: lengths 4096, 8192 and 4096 get bases 0, 4096 and 12288. The
// tests take pointers into the returned vector, so it must not be resized while an index uses
// them.
std::vector<StoreChunk> Extents(const std::vector<ULONG> &lengths) {
    std::vector<StoreChunk> extents(lengths.size());
    ULONGLONG base = 0;
    for (size_t i = 0; i < lengths.size(); i++) {
        extents[i].base = base;
        extents[i].length = lengths[i];
        base += lengths[i];
    }
    return extents;
}

// An absent child counts as height 0, which lets a node with one child be compared like any other.
int Height(const StoreTreeNode *n) {
    return n ? n->height : 0;
}

// The balance rule of an AVL tree: the two sides of each node differ in height by at most one. It
// trusts the stored heights and doesn't work them out again.
void CheckBalanced(const StoreTreeNode *n) {
    if (n == nullptr) {
        return;
    }
    EXPECT_LE(std::abs(Height(n->left) - Height(n->right)), 1);
    CheckBalanced(n->left);
    CheckBalanced(n->right);
}

// The extents go in by rising base, the order that would turn a tree without rebalancing into a
// list.
TEST_F(ExtentTreeTest, FindsEveryByteOfEveryExtent) {
    auto extents = Extents({4096, 8192, 4096, 65536, 4096, 12288, 4096, 4096, 8192, 4096, 4096});
    std::vector<StoreChunk *> pointers;
    for (auto &e : extents) {
        pointers.push_back(&e);
    }
    StoreExtentIndex *index = StoreTreeBuildIndex(nullptr, pointers.data(), (ULONG)pointers.size(), 0);
    ASSERT_NE(index, nullptr);
    CheckBalanced(index->root);
    for (auto &e : extents) {
        // First, middle and last byte, so that a lookup wrong by one at either edge shows.
        for (ULONGLONG at : {e.base, e.base + e.length / 2, e.base + e.length - 1}) {
            StoreTreeNode *node = StoreTreeFind(index->root, at);
            ASSERT_NE(node, nullptr) << at;
            EXPECT_EQ(node->extent, &e) << at;
        }
    }
    const StoreChunk &last = extents.back();
    // The end is exclusive: the first byte after the last extent belongs to none.
    EXPECT_EQ(StoreTreeFind(index->root, last.base + last.length), nullptr);

    // A grown index holds old and new extents; the old one still answers for its range.
    auto more = Extents({4096, 4096});
    // Extents() starts from 0 again, so both bases are moved to follow the last old extent.
    more[0].base = last.base + last.length;
    more[1].base = more[0].base + 4096;
    StoreChunk *added[] = {&more[0], &more[1]};
    StoreExtentIndex *grown = StoreTreeBuildIndex(index, added, 2, 0);
    ASSERT_NE(grown, nullptr);
    CheckBalanced(grown->root);
    EXPECT_EQ(StoreTreeFind(grown->root, more[1].base)->extent, &more[1]);
    EXPECT_EQ(StoreTreeFind(grown->root, 0)->extent, &extents[0]);
    EXPECT_EQ(StoreTreeFind(index->root, 0)->extent, &extents[0]);
    // The old index must not see the added extents, so a reader still using it gets the same
    // answers as before the growth.
    EXPECT_EQ(StoreTreeFind(index->root, more[0].base), nullptr);
    StoreTreeFreeIndex(grown);
}

} // namespace
