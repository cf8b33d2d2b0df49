// The node store against a plain model of the tree: random child counts, adds, deletes, expands,
// collapses, filters, hidings and height changes, each step checked for counts, totals, the
// visible order, the enumeration modes and lookups by position, while the validation worker
// builds the position cache in parallel whenever more than 2,000 nodes are visible.
#include "treegrid/base_tree.h"

#include "components/loop/queued_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

using namespace arbolix;

namespace {

// One node of the model, paired with the store's node through Real. Children owns the subtree,
// while Parent and Real are plain pointers, so removing an MNode from its parent's list destroys
// everything below it. DataTouched records that the node's data was asked for, which decides
// whether a free notification is expected for it.
struct MNode {
    MNode *Parent = nullptr;
    std::vector<std::unique_ptr<MNode>> Children;
    PArbolixNode Real = nullptr;
    bool Expanded = false, Visible = true, Filtered = false, HasChildren = false, DataTouched = false;
    uint32_t Height = 0;
};

// Holds the plain tree and applies each operation twice: first to the store, then to the MNode
// tree by the simplest possible rules. The checks then compare the two. The store goes first
// because new nodes are read out of it, and because nodes it frees must still be in Map when the
// callback looks them up.
class StoreModel {
public:
    explicit StoreModel(TBaseArbolixTree &tree) : Tree(tree) {
        Root.Real = tree.RootNode();
        Root.Expanded = Root.HasChildren = true;
        Root.Height = tree.DefaultNodeHeight();
        Map[Root.Real] = &Root;
        // The callback captures this, so the model has to be alive whenever the tree frees nodes,
        // including during the tree's destruction.
        tree.OnFreeNode = [this](TBaseArbolixTree &, PArbolixNode node) {
            ++Frees;
            ASSERT_TRUE(Map.count(node)) << "freed an unknown node";
        };
    }

    TBaseArbolixTree &Tree;
    MNode Root;
    // Holds the root and the store nodes the model currently knows. Forget must remove dead
    // entries, because a later node may be allocated at the same address and would then be taken
    // for an old one.
    std::unordered_map<PArbolixNode, MNode *> Map;
    // Frees counts the callbacks received, ExpectedFrees the touched nodes the model has removed
    // so far. Touched nodes that survive to the end are added by the test itself.
    size_t Frees = 0, ExpectedFrees = 0, CacheChecks = 0;

    // Read from the tree on each call rather than mirrored, so flipping the paint option needs no
    // update in the model.
    bool ShowFiltered() const { return Tree.HasPaintOption(toShowFilteredNodes); }
    bool EffFiltered(const MNode &n) const { return n.Filtered && !ShowFiltered(); }

    // --- Mirrors of the operations.
    void AppendChildren(MNode &m, uint32_t count) {
        // A node that already has children has the flag set, so only the first child needs to set
        // it.
        if (m.Children.empty())
            m.HasChildren = true;
        PArbolixNode run = m.Real->LastChild;
        std::vector<PArbolixNode> fresh;
        // New children sit at the end of the sibling chain, so walking back from LastChild until a
        // known node finds exactly the fresh ones. Growing from 3 to 5 children collects the
        // fifth, then the fourth, and stops at the third; the reversal below restores sibling
        // order.
        for (PArbolixNode r = run; r && !Map.count(r); r = r->PrevSibling)
            fresh.push_back(r);
        std::reverse(fresh.begin(), fresh.end());
        ASSERT_EQ(fresh.size(), count);
        for (PArbolixNode r : fresh) {
            auto child = std::make_unique<MNode>();
            child->Parent = &m;
            child->Real = r;
            child->Height = Tree.DefaultNodeHeight();
            Map[r] = child.get();
            m.Children.push_back(std::move(child));
        }
    }
    // Drops a whole subtree from Map and counts the touched nodes in it, as each of those should
    // have caused one free callback. It has to run before the MNodes are destroyed, since it reads
    // them.
    void Forget(MNode &m) {
        for (auto &c : m.Children)
            Forget(*c);
        if (m.DataTouched)
            ++ExpectedFrees;
        Map.erase(m.Real);
    }
    // Destroys child, so the caller's pointer or reference to it is dead afterwards. With clearing
    // false, losing the last child also resets the parent's HasChildren and Expanded, though the
    // root stays expanded. With clearing true those flags are left to ClearChildren.
    void RemoveChild(MNode &parent, MNode *child, bool clearing) {
        Forget(*child);
        auto &list = parent.Children;
        list.erase(std::find_if(list.begin(), list.end(), [&](auto &p) { return p.get() == child; }));
        if (!clearing && list.empty()) {
            parent.HasChildren = false;
            if (&parent != &Root)
                parent.Expanded = false;
        }
    }
    // Without reset the node keeps HasChildren even though its list is now empty. A node that is
    // already empty returns early, so its flags stay as they are even when reset is true.
    void ClearChildren(MNode &m, bool reset) {
        if (m.Children.empty())
            return;
        while (!m.Children.empty())
            RemoveChild(m, m.Children.back().get(), true);
        if (reset)
            m.HasChildren = false;
        if (&m != &Root)
            m.Expanded = false;
    }

    void SetChildCount(MNode &m, uint32_t count) {
        const uint32_t old = static_cast<uint32_t>(m.Children.size());
        Tree.SetChildCount(m.Real, count);
        // Zero takes the clearing path and keeps HasChildren, unlike deleting the last child
        // singly. Shrinking to a smaller nonzero count removes from the back, and an equal count
        // changes nothing.
        if (count == 0)
            ClearChildren(m, false);
        else if (count > old)
            AppendChildren(m, count - old);
        else
            while (m.Children.size() > count)
                RemoveChild(m, m.Children.back().get(), false);
    }
    void AddChild(MNode &m) {
        // The root is passed as null here, so this call form is exercised along with the one
        // naming a parent.
        PArbolixNode added = Tree.AddChild(m.Real == Tree.RootNode() ? nullptr : m.Real);
        AppendChildren(m, 1);
        ASSERT_EQ(added, m.Children.back()->Real);
    }
    void Delete(MNode &m) {
        // Taken before the removal, because m itself is destroyed inside RemoveChild.
        MNode &parent = *m.Parent;
        Tree.DeleteNode(m.Real);
        RemoveChild(parent, &m, false);
    }
    void DeleteChildren(MNode &m, bool reset) {
        Tree.DeleteChildren(m.Real, reset);
        ClearChildren(m, reset);
    }
    void Toggle(MNode &m) {
        Tree.ToggleNode(m.Real);
        // The flag flips whether or not the node has children, so a childless node can be expanded
        // too.
        m.Expanded = !m.Expanded;
    }
    void Filter(MNode &m, bool value) {
        Tree.SetFiltered(m.Real, value);
        m.Filtered = value;
    }
    void Show(MNode &m, bool value) {
        Tree.SetVisible(m.Real, value);
        m.Visible = value;
    }
    void Height(MNode &m, uint32_t value) {
        Tree.SetNodeHeight(m.Real, value);
        m.Height = value;
    }
    void TouchData(MNode &m) {
        ASSERT_NE(Tree.GetNodeData(m.Real), nullptr);
        m.DataTouched = true;
    }

    // --- The model's answers.
    uint32_t TotalCount(const MNode &m) const {
        uint32_t count = 1;
        for (auto &c : m.Children)
            count += TotalCount(*c);
        return count;
    }
    uint32_t TotalHeight(const MNode &m) const {
        // A filtered node gives up only its own height, while its children still count; an
        // invisible child is skipped with its whole subtree. An expanded node of height 18 with a
        // visible child of 20 and a filtered childless one of 30 totals 18 + 20 + 0 = 38.
        uint32_t height = EffFiltered(m) ? 0 : m.Height;
        if (m.Expanded)
            for (auto &c : m.Children)
                if (c->Visible)
                    height += TotalHeight(*c);
        return height;
    }
    void AllOrder(const MNode &m, std::vector<PArbolixNode> &out) const {
        for (auto &c : m.Children) {
            out.push_back(c->Real);
            AllOrder(*c, out);
        }
    }
    // Children below their parents, or above them with toChildrenAbove.
    void VisibleOrder(const MNode &m, std::vector<PArbolixNode> &out) const {
        const bool above = Tree.HasPaintOption(toChildrenAbove);
        for (auto &c : m.Children) {
            // Hiding removes the whole branch, whereas filtering below leaves out only the node
            // and still descends into its children.
            if (!c->Visible)
                continue;
            if (!above && !EffFiltered(*c))
                out.push_back(c->Real);
            if (c->Expanded)
                VisibleOrder(*c, out);
            if (above && !EffFiltered(*c))
                out.push_back(c->Real);
        }
    }
    void AllNodes(MNode &m, std::vector<MNode *> &out) {
        for (auto &c : m.Children) {
            out.push_back(c.get());
            AllNodes(*c, out);
        }
    }

    // Compares one node's counts, flags and sibling links with the model, then recurses. The level
    // argument is ignored for the root, whose children are level 0; below them it rises by one per
    // generation.
    void CheckNode(const MNode &m, uint32_t level) {
        const PArbolixNode r = m.Real;
        ASSERT_EQ(r->ChildCount, m.Children.size());
        ASSERT_EQ(r->TotalCount, TotalCount(m));
        ASSERT_EQ(r->TotalHeight, TotalHeight(m));
        ASSERT_EQ(HasNodeState(r, vsExpanded), m.Expanded);
        ASSERT_EQ(HasNodeState(r, vsHasChildren), m.HasChildren || !m.Children.empty());
        if (r != Tree.RootNode()) {
            ASSERT_EQ(Tree.GetNodeLevel(r), level);
        }
        PArbolixNode previous = nullptr;
        uint32_t index = 0;
        for (auto &c : m.Children) {
            ASSERT_EQ(c->Real->Parent, r);
            ASSERT_EQ(c->Real->PrevSibling, previous);
            ASSERT_EQ(c->Real->Index, index++);
            if (previous) {
                ASSERT_EQ(previous->NextSibling, c->Real);
            }
            previous = c->Real;
            CheckNode(*c, r == Tree.RootNode() ? 0 : level + 1);
        }
        ASSERT_EQ(r->LastChild, previous);
        ASSERT_EQ(r->FirstChild, m.Children.empty() ? nullptr : m.Children.front()->Real);
    }

    template <typename First, typename Next> std::vector<PArbolixNode> Walk(First first, Next next) {
        std::vector<PArbolixNode> out;
        for (PArbolixNode n = first(); n; n = next(n))
            out.push_back(n);
        return out;
    }

    // Counts, totals, links and the visible order after every step; the other walks and the
    // enumerations when full.
    void CheckAll(std::mt19937 &random, bool full) {
        CheckNode(Root, 0);
        // A failed ASSERT leaves only the CheckNode call it is in, so the failure has to be picked
        // up here before the walks follow links that may be broken.
        if (testing::Test::HasFatalFailure())
            return;
        std::vector<PArbolixNode> all, visible;
        AllOrder(Root, all);
        VisibleOrder(Root, visible);
        ASSERT_EQ(Tree.VisibleCount(), visible.size());
        ASSERT_EQ(Walk([&] { return Tree.GetFirstNoInit(); }, [&](PArbolixNode n) { return Tree.GetNextNoInit(n); }),
                  all);
        ASSERT_EQ(Walk([&] { return Tree.GetFirstVisibleNoInit(); },
                       [&](PArbolixNode n) { return Tree.GetNextVisibleNoInit(n); }),
                  visible);
        if (!full) {
            CheckLookups(random, visible);
            return;
        }
        auto backwards = Walk([&] { return Tree.GetLastVisible(); },
                              [&](PArbolixNode n) { return Tree.GetPreviousVisibleNoInit(n); });
        std::reverse(backwards.begin(), backwards.end());
        ASSERT_EQ(backwards, visible);
        auto allBack =
            Walk([&] { return Tree.GetLastNoInit(); }, [&](PArbolixNode n) { return Tree.GetPreviousNoInit(n); });
        std::reverse(allBack.begin(), allBack.end());
        ASSERT_EQ(allBack, all);
        // The enumeration modes over the same tree.
        std::vector<PArbolixNode> enumerated;
        TATNodeEnumeration visibleNodes = Tree.Enumerate(TATNodeEnumeration::neVisible);
        // Needed for the enumeration to follow toChildrenAbove, as the expected visible order
        // does.
        visibleNodes.ConsiderChildrenAbove = true;
        for (PArbolixNode n : visibleNodes)
            enumerated.push_back(n);
        ASSERT_EQ(enumerated, visible);
        enumerated.clear();
        for (PArbolixNode n : Tree.EnumAllNodes())
            enumerated.push_back(n);
        ASSERT_EQ(enumerated, all);
        // Leaves and initialized nodes are picked by the store's own flags, so these comparisons
        // test how the enumeration selects nodes. Level 1 means the children of top-level nodes,
        // as levels start at 0.
        std::vector<PArbolixNode> leaves, levelOne, initialized;
        for (PArbolixNode n : all) {
            if (!HasNodeState(n, vsHasChildren))
                leaves.push_back(n);
            if (Tree.GetNodeLevel(n) == 1)
                levelOne.push_back(n);
            if (HasNodeState(n, vsInitialized))
                initialized.push_back(n);
        }
        auto collect = [&](TATNodeEnumeration e) {
            std::vector<PArbolixNode> out;
            for (PArbolixNode n : e)
                out.push_back(n);
            return out;
        };
        ASSERT_EQ(collect(Tree.Enumerate(TATNodeEnumeration::neLeaves)), leaves);
        TATNodeEnumeration level = Tree.Enumerate(TATNodeEnumeration::neLevel);
        level.Level = 1;
        ASSERT_EQ(collect(level), levelOne);
        ASSERT_EQ(collect(Tree.Enumerate(TATNodeEnumeration::neInitialized)), initialized);
        ASSERT_EQ(collect(Tree.Enumerate(TATNodeEnumeration::neChecked)), all); // every node is unchecked
        ASSERT_EQ(collect(Tree.Enumerate(TATNodeEnumeration::neNoInit)), all);
        std::vector<PArbolixNode> top;
        // With no parent node given, the expected result is the top level only, whether or not
        // those nodes are expanded.
        for (auto &c : Root.Children)
            if (c->Visible && !EffFiltered(*c))
                top.push_back(c->Real);
        ASSERT_EQ(collect(Tree.Enumerate(TATNodeEnumeration::neVisibleChildrenNoInit)), top);
        CheckLookups(random, visible);
    }

    // Lookups by position, through the cache when the worker has delivered it.
    void CheckLookups(std::mt19937 &random, const std::vector<PArbolixNode> &visible) {
        if (!visible.empty()) {
            // Running sums of the heights give each visible node's top. Heights of 18, 0 and 20
            // give tops 0, 18 and 18.
            std::vector<uint32_t> tops;
            uint32_t y = 0;
            for (PArbolixNode n : visible) {
                tops.push_back(y);
                y += n->NodeHeight;
            }
            for (int probe = 0; probe < 2; ++probe) {
                const size_t pick = random() % visible.size();
                // A node of height 0 covers no position, so no lookup can return it, and taking
                // the remainder by its height would divide by zero.
                if (visible[pick]->NodeHeight == 0)
                    continue;
                uint32_t nodeTop = 0;
                ASSERT_EQ(
                    Tree.GetNodeAt(static_cast<int32_t>(tops[pick] + random() % visible[pick]->NodeHeight), nodeTop),
                    visible[pick]);
                ASSERT_EQ(nodeTop, tops[pick]);
            }
            if (Tree.HasTreeState(tsUseCache)) {
                ++CacheChecks;
                const auto &cache = Tree.PositionCache();
                // Entry i stands for visible node i * 2000, so 2,100 visible nodes give entries
                // for nodes 0 and 2000. An entry whose position lies past the last visible node is
                // not compared.
                for (size_t i = 0; i + 1 < cache.size() || (i < cache.size() && i * 2000 < visible.size()); ++i) {
                    if (i * 2000 >= visible.size())
                        break;
                    ASSERT_EQ(cache[i].Node, visible[i * 2000]);
                    ASSERT_EQ(cache[i].AbsoluteTop, tops[i * 2000]);
                }
            }
        }
    }
};

TEST(StoreModel, RandomSequencesMatchThePlainModel) {
    size_t cacheChecks = 0;
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        std::mt19937 random(seed);
        std::unique_ptr<TBaseArbolixTree> tree = std::make_unique<TBaseArbolixTree>();
        // Gives each node a data area, which TouchData relies on when it asserts a non-null
        // pointer.
        tree->SetNodeDataSize(8);
        // The model always appends new children at the end, so automatic sorting would break the
        // expected order.
        tree->TreeOptions().SetAutoOptions(tree->TreeOptions().AutoOptions() & ~toAutoSort);
        StoreModel model(*tree);
        // Starts above the 2,000 visible nodes from which the worker builds a cache.
        model.SetChildCount(model.Root, 2100);
        for (int step = 0; step < 400 && !testing::Test::HasFatalFailure(); ++step) {
            // Collected anew each step, because the previous operation may have destroyed MNodes.
            // The root is picked only when no other node is left, hence the guards below for
            // operations that make no sense on it.
            std::vector<MNode *> nodes;
            model.AllNodes(model.Root, nodes);
            MNode *pick = nodes.empty() ? &model.Root : nodes[random() % nodes.size()];
            // About one step in ten runs inside an update block. The mirrors still read the store
            // within it, so structural changes must take effect before EndUpdate.
            const bool batch = random() % 10 == 0;
            if (batch)
                tree->BeginUpdate();
            switch (random() % 12) {
            case 0:
                model.SetChildCount(*pick, random() % 6);
                break;
            case 1:
                // Sets 1900 to 2199 top-level nodes, moving the tree back and forth across the
                // cache threshold and refilling it after large deletions.
                model.SetChildCount(model.Root, 1900 + random() % 300);
                break;
            case 2:
            case 3:
                model.AddChild(random() % 4 ? *pick : model.Root);
                break;
            case 4:
                if (pick != &model.Root)
                    model.Delete(*pick);
                break;
            case 5:
                model.DeleteChildren(*pick, random() % 2);
                break;
            case 6:
            case 7:
                if (pick != &model.Root)
                    model.Toggle(*pick);
                break;
            case 8:
                if (pick != &model.Root)
                    model.Filter(*pick, random() % 2);
                break;
            case 9:
                if (pick != &model.Root)
                    model.Show(*pick, random() % 3 != 0);
                break;
            case 10:
                if (pick != &model.Root)
                    model.Height(*pick, random() % 60);
                break;
            case 11:
                // A quarter of these steps flip the filter option, 3/16 flip the children-above
                // option, and the remaining 9/16 touch a node's data.
                if (random() % 4 == 0)
                    tree->TreeOptions().SetPaintOptions(tree->TreeOptions().PaintOptions() ^ toShowFilteredNodes);
                else if (random() % 4 == 0)
                    tree->TreeOptions().SetPaintOptions(tree->TreeOptions().PaintOptions() ^ toChildrenAbove);
                else if (pick != &model.Root)
                    model.TouchData(*pick);
                break;
            }
            if (batch)
                tree->EndUpdate();
            // Some rounds let the worker's reports arrive, some let it run on beside the checks.
            if (random() % 3 == 0)
                tvui::RunQueuedCalls();
            model.CheckAll(random, step % 3 == 0);
        }
        // These nodes are freed only with the tree. If five were touched and three of them deleted
        // earlier, ExpectedFrees is 3, this is 2, and five callbacks must arrive.
        const size_t touched = [&] {
            std::vector<MNode *> nodes;
            model.AllNodes(model.Root, nodes);
            return static_cast<size_t>(
                std::count_if(nodes.begin(), nodes.end(), [](MNode *n) { return n->DataTouched; }));
        }();
        cacheChecks += model.CacheChecks;
        // Done explicitly while the model still exists, since the free callback writes to it; at
        // the end of the scope the model would go first. Afterwards only the model's counters may
        // be used, as its Tree reference and Real pointers are dead.
        tree.reset();
        EXPECT_EQ(model.Frees, model.ExpectedFrees + touched) << "seed " << seed;
        // Runs calls still queued after the tree is gone, so they do not carry over into the next
        // seed.
        tvui::RunQueuedCalls();
    }
    // Cache comparisons are skipped whenever no cache is in use, so without this the test could
    // pass without ever having looked at one.
    EXPECT_GT(cacheChecks, 0u) << "the worker never delivered a cache";
}

} // namespace
