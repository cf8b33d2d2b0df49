// The validation worker: which trees it takes, what it reports and how a change on the main thread
// stops it.
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace arbolix;
using arbolix_test::DeliverUntil;

namespace {

// A tree whose cache build holds on until it is told to stop, so that a test can change the tree
// while the worker is inside it.
class HeldTree : public TBaseArbolixTree {
public:
    ~HeldTree() override { InterruptValidation(); }
    bool DoValidateCache() override {
        Entered.store(true);
        while (!ValidationStopped())
            std::this_thread::yield();
        SawStop.store(true);
        return false;
    }
    std::atomic<bool> Entered{false}, SawStop{false};
};

bool WaitFor(const std::atomic<bool> &flag) {
    return DeliverUntil([&] { return flag.load(); });
}

TEST(Worker, TakesOnlyTreesAboveTwoThousandVisibleNodes) {
    TBaseArbolixTree small, large;
    small.SetRootNodeCount(2000);
    large.SetRootNodeCount(2001);
    TWorkerThread *worker = TWorkerThread::Instance();
    ASSERT_NE(worker, nullptr);
    EXPECT_FALSE(worker->Busy(&small));
    ASSERT_TRUE(DeliverUntil([&] { return large.HasTreeState(tsUseCache); }));
    EXPECT_FALSE(small.HasTreeState(tsUseCache));
    EXPECT_FALSE(large.HasTreeState(tsValidating | tsStopValidation | tsValidationNeeded));
    // Two entries: the first node, then the last node with the total height after it.
    ASSERT_EQ(large.PositionCache().size(), 2u);
    EXPECT_EQ(large.PositionCache()[0].Node, large.GetFirstNoInit());
    EXPECT_EQ(large.PositionCache()[1].AbsoluteTop, 2000 * large.DefaultNodeHeight());
    uint32_t top = 0;
    EXPECT_EQ(large.GetNodeAt(static_cast<int32_t>(2000 * large.DefaultNodeHeight() + 1), top), large.GetLastNoInit());
    EXPECT_EQ(top, 2000 * large.DefaultNodeHeight());
}

// Counts the scroll-bar updates and those made off the main thread.
class TBarWatcher : public TBaseArbolixTree {
public:
    explicit TBarWatcher(std::thread::id main) : Main(main) {}
    void UpdateScrollBars(bool) override {
        ++Updates;
        if (std::this_thread::get_id() != Main)
            ++Foreign;
    }
    std::thread::id Main;
    std::atomic<int> Updates{0}, Foreign{0};
};

TEST(Worker, ReportsOnlyByPostingAndRunsNoHandler) {
    const std::thread::id main = std::this_thread::get_id();
    TBarWatcher tree(main);
    std::atomic<int> foreign{0};
    tree.OnStateChange = [&](TBaseArbolixTree &, TArbolixTreeStates, TArbolixTreeStates) {
        if (std::this_thread::get_id() != main)
            ++foreign;
    };
    tree.OnInitNode = [&](TBaseArbolixTree &, PArbolixNode, PArbolixNode, uint8_t &) {
        if (std::this_thread::get_id() != main)
            ++foreign;
    };
    tree.OnMeasureItem = [&](TBaseArbolixTree &, zendra::TZendraDrawingCanvas *, PArbolixNode, int32_t &) {
        if (std::this_thread::get_id() != main)
            ++foreign;
    };
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toVariableNodeHeight);
    tree.SetRootNodeCount(5000);
    const int barsBefore = tree.Updates.load();
    ASSERT_TRUE(DeliverUntil([&] { return tree.HasTreeState(tsUseCache); }));
    EXPECT_EQ(foreign.load(), 0);
    // With variable heights the finished cache updates the scroll bars, by the posted report on
    // the main thread, never from the worker.
    EXPECT_GT(tree.Updates.load(), barsBefore);
    EXPECT_EQ(tree.Foreign.load(), 0);
    EXPECT_FALSE(HasNodeState(tree.GetLastNoInit(), vsInitialized)); // the worker initialised nothing
}

TEST(Worker, AChangeWhileValidatingInterruptsIt) {
    struct Case {
        const char *Name;
        void (*Change)(TBaseArbolixTree &);
    };
    const Case cases[] = {
        {"child count", [](TBaseArbolixTree &t) { t.SetChildCount(nullptr, 2500); }},
        {"node height", [](TBaseArbolixTree &t) { t.SetNodeHeight(t.GetFirstNoInit(), 40); }},
        {"default height", [](TBaseArbolixTree &t) { t.SetDefaultNodeHeight(30); }},
        {"filter", [](TBaseArbolixTree &t) { t.SetFiltered(t.GetFirstNoInit(), true); }},
        {"delete", [](TBaseArbolixTree &t) { t.DeleteNode(t.GetFirstNoInit()); }},
        {"expand",
         [](TBaseArbolixTree &t) {
             PArbolixNode n = t.GetLastNoInit();
             t.ToggleNode(n);
         }},
        {"filtered at initialisation",
         [](TBaseArbolixTree &t) {
             t.OnInitNode = [](TBaseArbolixTree &, PArbolixNode, PArbolixNode, uint8_t &s) { s |= ivsFiltered; };
             t.InitNode(t.GetFirstNoInit());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        HeldTree tree;
        tree.SetRootNodeCount(3000);
        ASSERT_TRUE(WaitFor(tree.Entered));
        c.Change(tree);
        // The change returned only after the worker had left the tree.
        EXPECT_TRUE(tree.SawStop.load());
        EXPECT_FALSE(tree.HasTreeState(tsUseCache));
        EXPECT_TRUE(tree.HasTreeState(tsValidationNeeded));
        tree.InterruptValidation();
        tvui::RunQueuedCalls();
        EXPECT_FALSE(tree.HasTreeState(tsUseCache | tsValidating)); // no stale report arrives
    }
}

TEST(Worker, StopWhileValidatingAndTheLastTreeEndsTheWorker) {
    {
        auto tree = std::make_unique<HeldTree>();
        tree->SetRootNodeCount(3000);
        ASSERT_TRUE(WaitFor(tree->Entered));
        tree.reset(); // returns once the worker has left it
    }
    tvui::RunQueuedCalls();
    EXPECT_EQ(TWorkerThread::Instance(), nullptr);
    TBaseArbolixTree fresh;
    EXPECT_NE(TWorkerThread::Instance(), nullptr);
    fresh.SetRootNodeCount(2500);
    EXPECT_TRUE(DeliverUntil([&] { return fresh.HasTreeState(tsUseCache); }));
}

} // namespace

namespace {

TEST(Worker, LookupsThroughTheCacheMatchTheVisibleWalk) {
    TBaseArbolixTree tree;
    tree.SetRootNodeCount(4500);
    // Subtrees, a hidden node, filtered nodes and odd heights across the cache's entries.
    std::mt19937 random(3);
    for (PArbolixNode n = tree.GetFirstNoInit(); n; n = n->NextSibling) {
        const uint32_t r = random() % 40;
        if (r == 0) {
            tree.SetChildCount(n, 1 + random() % 30);
            tree.ToggleNode(n);
        } else if (r == 1) {
            tree.SetFiltered(n, true);
        } else if (r == 2) {
            tree.SetVisible(n, false);
        } else if (r == 3) {
            tree.SetNodeHeight(n, random() % 50);
        }
    }
    ASSERT_TRUE(DeliverUntil([&] { return tree.HasTreeState(tsUseCache); }));
    ASSERT_GE(tree.PositionCache().size(), 3u);
    uint32_t top = 0;
    size_t checked = 0;
    for (PArbolixNode n = tree.GetFirstVisibleNoInit(); n; n = tree.GetNextVisibleNoInit(n)) {
        if (n->NodeHeight > 0) {
            uint32_t found = 0;
            ASSERT_EQ(tree.GetNodeAt(static_cast<int32_t>(top), found), n) << top;
            ASSERT_EQ(found, top);
            ASSERT_EQ(tree.GetNodeAt(static_cast<int32_t>(top + n->NodeHeight - 1), found), n);
            ++checked;
        }
        top += n->NodeHeight;
    }
    uint32_t found = 0;
    EXPECT_EQ(tree.GetNodeAt(static_cast<int32_t>(top), found), nullptr);
    EXPECT_GT(checked, 4000u);
}

} // namespace
