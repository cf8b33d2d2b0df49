// Dragging nodes inside the tree, auto scrolling near the edges, node height tracking and moving
// nodes, at client points of a tree without a header and with timers that run only when a test
// fires them.
#include "named_tree.h"
#include "treegrid/header.h"
#include "treegrid/tree_timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace arbolix;
using namespace tvui;
using arbolix_test::NamedTree;

namespace {

// Rows A B B1 B2 C D E, all in view; D has a collapsed child. A press anywhere on a selected row
// may drag it; the clock and the cursor are the test's.
struct DragTree : NamedTree {
    // Three options set up the drags: full-row selection and toFullRowDrag let a press at x 100
    // start one, and dmAutomatic lets the tree begin it from mouse moves without a call from the
    // test.
    DragTree() : NamedTree(toMultiSelect | toFullRowSelect) {
        // Twenty rows of room keep the rows unscrolled, so a row's y is its position times H even
        // after D expands.
        ClientHeight = 20 * H;
        TreeOptions().SetMiscOptions(TreeOptions().MiscOptions() | toFullRowDrag);
        DragMode = TDragMode::dmAutomatic;
        // The child gives the expand timer something to open. D starts collapsed, so D1 takes no
        // row and E stays at position 6.
        SetChildCount(Node("D"), 1);
        Names[Node("D")->FirstChild] = "D1";
        // Writes one line per call, such as "enter B above", which lets a test compare the whole
        // course of a drag. On leaving, the target is already null and its name reads "-".
        OnDragOver = [this](TBaseArbolixTree &t, void *source, TShiftState, TDragState state, TPoint, TDropMode mode,
                            bool &accept) {
            const char *kind = state == TDragState::dsDragEnter   ? "enter"
                               : state == TDragState::dsDragLeave ? "leave"
                                                                  : "move";
            Seen.push_back(std::string(kind) + " " + Name(DropTargetNode) + " " + ModeName(mode));
            // Accepts drags that come from this tree and have a node under the pointer.
            accept = source == &t && DropTargetNode;
        };
        OnDragDrop = [this](TBaseArbolixTree &, void *, TShiftState, TPoint, TDropMode mode) {
            Seen.push_back("drop " + Name(DropTargetNode) + " " + ModeName(mode));
            // The loop runs over its own copy, so moving nodes can't disturb the list being
            // walked. As each node goes directly behind the same target, later ones end up in
            // front of earlier ones.
            for (PArbolixNode node : std::vector<PArbolixNode>(DraggedNodes()))
                MoveTo(node, DropTargetNode, TATNodeAttachMode::amInsertAfter);
        };
    }
    // The handlers capture this and append to Seen, so they are taken off before the members they
    // use are destroyed and the base is torn down.
    ~DragTree() override {
        OnDragOver = nullptr;
        OnDragDrop = nullptr;
    }
    static std::string ModeName(TDropMode mode) {
        return mode == TDropMode::dmAbove ? "above" : mode == TDropMode::dmBelow ? "below" : "on";
    }
    // Time stands still until a test raises Now, which makes delays exact.
    uint32_t TickCount() const override { return Now; }
    bool GetCursorClientPos(TPoint &point) const override {
        point = Cursor;
        return true;
    }
    void ShowCursor(TCursor cursor) override { Shown = cursor; }
    // The middle of a row by its visible position.
    int32_t Row(int32_t row) const { return row * H + H / 2; }
    // Walks the siblings below the root and leaves children out, so a moved node shows up here
    // only if it lands on the top level.
    std::string TopLevel() {
        std::string text;
        for (PArbolixNode node = RootNode()->FirstChild; node; node = node->NextSibling)
            text.append(text.empty() ? "" : " ").append(Name(node));
        return text;
    }
    // Initialised after the NamedTree base and before the constructor's body, which already needs
    // it for ClientHeight.
    const int32_t H = static_cast<int32_t>(DefaultNodeHeight());
    uint32_t Now = 10000;
    TPoint Cursor;
    TCursor Shown = crDefault;
    std::vector<std::string> Seen;
};

// Press and release share one point with no move between them, so the pair can't pass the drag
// threshold.
void Click(DragTree &tree, int32_t y, TShiftState shift = 0) {
    tree.HandleMouseDown(TMouseButton::mbLeft, shift, 100, y);
    tree.HandleMouseUp(TMouseButton::mbLeft, shift, 100, y);
}

TEST(Drag, APressOnASelectedRowKeepsTheSelectionUntilReleaseWithoutADrag) {
    DragTree tree;
    Click(tree, tree.Row(0));
    Click(tree, tree.Row(4), ssCtrl);
    ASSERT_EQ(tree.SelectionText(), "A C");
    // A plain press on A would reduce the selection to A, but that would lose C before a drag of
    // both could begin. The change therefore waits for the release.
    tree.HandleMouseDown(TMouseButton::mbLeft, 0, 100, tree.Row(0));
    EXPECT_EQ(tree.SelectionText(), "A C");
    tree.HandleMouseMove(0, 101, tree.Row(0) + 1); // within the threshold: no drag
    EXPECT_FALSE(tree.Dragging());
    tree.HandleMouseUp(TMouseButton::mbLeft, 0, 101, tree.Row(0) + 1);
    EXPECT_EQ(tree.SelectionText(), "A");
    // Ctrl on a selected row that may be dragged: it leaves the selection on release.
    Click(tree, tree.Row(4), ssCtrl);
    tree.HandleMouseDown(TMouseButton::mbLeft, ssCtrl, 100, tree.Row(4));
    EXPECT_EQ(tree.SelectionText(), "A C");
    tree.HandleMouseUp(TMouseButton::mbLeft, ssCtrl, 100, tree.Row(4));
    EXPECT_EQ(tree.SelectionText(), "A");
    EXPECT_TRUE(tree.Seen.empty());
}

TEST(Drag, TheDropTargetFollowsThePointerAndTheReleaseDrops) {
    DragTree tree;
    Click(tree, tree.Row(0));
    Click(tree, tree.Row(4), ssCtrl);
    tree.HandleMouseDown(TMouseButton::mbLeft, 0, 100, tree.Row(0));
    // The pointer travels H - 4 pixels from the middle of A. This one move both starts the drag
    // and reports the entry into B.
    tree.HandleMouseMove(0, 100, tree.Row(1) - 4); // past the threshold, over B's upper half
    ASSERT_TRUE(tree.Dragging());
    EXPECT_EQ(tree.DraggedNodes(), (std::vector<PArbolixNode>{tree.Node("A"), tree.Node("C")}));
    EXPECT_EQ(tree.Shown, crDrag);
    // D is at position 5, behind A, B, B1, B2 and C.
    const int32_t dTop = 5 * tree.H;
    tree.HandleMouseMove(0, 100, dTop + 2);
    EXPECT_EQ(tree.Timers.count(ExpandTimer), 1u) << "D has children: the expand timer runs";
    tree.HandleMouseMove(0, 100, dTop + tree.H - 2);
    // Changing from the upper to the lower half of the same node is a "move" with another mode,
    // not a new "enter".
    EXPECT_EQ(tree.Seen, (std::vector<std::string>{"enter B above", "move D above", "move D below"}));
    // Expanding puts D1 below D and leaves D's own row where it was, so the release at the same y
    // still hits D.
    ASSERT_TRUE(tree.FireTimer(ExpandTimer));
    EXPECT_TRUE(tree.Expanded(tree.Node("D")));
    tree.HandleMouseUp(TMouseButton::mbLeft, 0, 100, dTop + tree.H - 2);
    EXPECT_EQ(tree.Seen.back(), "drop D below");
    // Traced from A B C D E: A behind D gives B C D A E, then C behind D gives B D C A E.
    EXPECT_EQ(tree.TopLevel(), "B D C A E") << "each dragged node goes after the target";
    EXPECT_FALSE(tree.Dragging());
    EXPECT_EQ(tree.DropTargetNode, nullptr);
    // No pending or pressed state may outlive the drop, or the next mouse move would be taken as
    // part of this drag.
    EXPECT_FALSE(tree.HasTreeState(tsVCLDragging | tsVCLDragPending | tsLeftButtonDown | tsClearPending));
    EXPECT_EQ(tree.SelectionText(), "C A") << "a drag keeps the whole selection";
}

TEST(Drag, EscapeAndLeavingTheTreeDropNothing) {
    DragTree tree;
    Click(tree, tree.Row(0));
    tree.HandleMouseDown(TMouseButton::mbLeft, 0, 100, tree.Row(0));
    // Five pixels above the middle of C is its upper half, hence "enter C above".
    tree.HandleMouseMove(0, 100, tree.Row(4) - 5);
    tree.HandleMouseMove(0, 100, -30); // outside: the capture still sends the moves
    EXPECT_EQ(tree.Shown, crNoDrop);
    EXPECT_EQ(tree.DropTargetNode, nullptr);
    tree.HandleMouseMove(0, 100, tree.Row(4) - 5);
    // Escape ends the drag at once and reports a last leave, although the button is still down.
    tree.HandleKeyDown(VK_ESCAPE, 0);
    EXPECT_FALSE(tree.Dragging());
    // This release belongs to a drag that is already over; it must neither drop nor change the
    // selection.
    tree.HandleMouseUp(TMouseButton::mbLeft, 0, 100, tree.Row(4));
    EXPECT_EQ(tree.Seen,
              (std::vector<std::string>{"enter C above", "leave - above", "enter C above", "leave - above"}));
    EXPECT_EQ(tree.TopLevel(), "A B C D E");
    EXPECT_EQ(tree.SelectionText(), "A");
}

TEST(Drag, ScrollDirectionsNearTheEdges) {
    DragTree tree;
    // Sixty rows in a view of four leave plenty to scroll downwards; the offset goes from 0 into
    // the negative as the rows move up.
    tree.SetRootNodeCount(60);
    tree.ClientHeight = 4 * tree.H;
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoScroll);
    const int32_t bottom = tree.ClientHeight;
    EXPECT_EQ(tree.DetermineScrollDirections(100, bottom - 2), 0) << "no button held";
    // The held button is set directly as a state, since a real press would also select a row and
    // prepare a drag.
    tree.DoStateChange(tsLeftButtonDown);
    struct Case {
        int32_t Y, OffsetY;
        uint32_t Later;
        uint8_t Expected;
    };
    // The cases share one tree and depend on their order: the first remembers the moment 10000,
    // the second asks at that same moment and gets nothing, and the third asks at 11000, when the
    // delay is over.
    const Case cases[] = {
        {bottom + 10, 0, 0, sdDown},   // outside the tree: at once, and the moment is remembered
        {bottom - 2, 0, 0, 0},         // over the tree: not before the delay
        {bottom - 2, 0, 1000, sdDown}, // after it
        {bottom / 2, 0, 0, 0},         // the middle
        {2, 0, 0, 0},                  // the top, not scrolled
        {2, -50, 0, sdUp},             // the top, scrolled
        {-10, -50, 0, 0},              // above the rows: not up
    };
    for (const Case &c : cases) {
        tree.Now += c.Later;
        tree.SetOffsetY(c.OffsetY);
        EXPECT_EQ(tree.DetermineScrollDirections(100, c.Y), c.Expected) << "y " << c.Y;
    }
    // The timer: the delay first, then the interval; each tick scrolls towards the pointer.
    tree.SetOffsetY(0);
    // FireTimer takes no position, so the cursor is put where the pointer was last seen, for the
    // tick to find it there.
    tree.Cursor = {100, bottom - 2};
    tree.DoAutoScroll(100, bottom - 2);
    // Indexing would insert a zero entry for a timer that isn't running, so this also shows that
    // the timer was started.
    EXPECT_EQ(tree.Timers[AutoScrollTimer], tree.AutoScrollDelay);
    EXPECT_TRUE(tree.HasTreeState(tsScrollPending));
    ASSERT_TRUE(tree.FireTimer(AutoScrollTimer));
    EXPECT_EQ(tree.Timers[AutoScrollTimer], tree.AutoScrollInterval);
    EXPECT_TRUE(tree.HasTreeState(tsScrolling));
    EXPECT_LT(tree.OffsetY(), 0);
    // Back in the middle no direction applies, and the timer and both scroll states have to go
    // together.
    tree.DoAutoScroll(100, bottom / 2);
    EXPECT_EQ(tree.Timers.count(AutoScrollTimer), 0u);
    EXPECT_FALSE(tree.HasTreeState(tsScrolling | tsScrollPending));
}

TEST(Drag, ARowSplitterOfAFixedColumnTracksTheHeight) {
    NamedTree tree(toMultiSelect);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toNodeHeightResize);
    TArbolixTreeColumn &column = tree.Header().Columns().Add();
    column.SetWidth(200);
    // The column is made fixed because the row splitter is tried at x 50, inside its 200 pixels.
    column.SetOptions(column.Options() | coFixed);
    const int32_t h = static_cast<int32_t>(tree.DefaultNodeHeight());
    tree.HandleMouseDown(TMouseButton::mbLeft, 0, 50, h - 1); // A's lower splitter
    EXPECT_TRUE(tree.HasTreeState(tsNodeHeightTrackPending));
    // A's top is at 0, so the pointer's y is the new height: 40 gives 40, while -20 is held at 1.
    tree.HandleMouseMove(0, 50, 40);
    EXPECT_TRUE(tree.HasTreeState(tsNodeHeightTracking));
    EXPECT_EQ(tree.GetNodeHeight(tree.Node("A")), 40u);
    tree.HandleMouseMove(0, 50, -20);
    EXPECT_EQ(tree.GetNodeHeight(tree.Node("A")), 1u) << "at least one pixel";
    tree.HandleMouseUp(TMouseButton::mbLeft, 0, 50, -20);
    EXPECT_FALSE(tree.HasTreeState(tsNodeHeightTracking | tsNodeHeightTrackPending));
    // With the button released the same kind of move must leave the height alone.
    tree.HandleMouseMove(0, 50, 60);
    EXPECT_EQ(tree.GetNodeHeight(tree.Node("A")), 1u);
}

TEST(Drag, MoveToKeepsTheCountsAndAsksFirst) {
    NamedTree tree;
    std::vector<std::string> events;
    tree.OnNodeMoved = [&](TBaseArbolixTree &, PArbolixNode node) { events.push_back("moved " + tree.Name(node)); };
    tree.OnStructureChange = [&](TBaseArbolixTree &, PArbolixNode node, TChangeReason reason) {
        // Structure changes with other reasons are left out, so the list holds just what moves
        // cause.
        if (reason == TChangeReason::crNodeMoved)
            events.push_back("structure " + tree.Name(node));
    };
    // B is expanded, so C stays visible as its child and this number must not change.
    const uint32_t visible = tree.VisibleCount();
    EXPECT_TRUE(tree.MoveTo(tree.Node("C"), tree.Node("B"), TATNodeAttachMode::amAddChildFirst));
    std::string order;
    for (PArbolixNode node = tree.GetFirst(); node; node = tree.GetNext(node))
        order.append(order.empty() ? "" : " ").append(tree.Name(node));
    EXPECT_EQ(order, "A B C B1 B2 D E");
    EXPECT_EQ(tree.Node("B")->ChildCount, 3u);
    // TotalCount includes the node itself: B with C, B1 and B2 makes 4, against a ChildCount of 3.
    EXPECT_EQ(tree.Node("B")->TotalCount, 4u);
    EXPECT_EQ(tree.Node("B1")->Index, 1u);
    EXPECT_EQ(tree.VisibleCount(), visible);
    // The moved event comes before the structure change, and the latter names the new parent, not
    // the moved node.
    EXPECT_EQ(events, (std::vector<std::string>{"moved C", "structure B"}));
    // B1 lies inside B's own subtree, so the move would cut the branch off from the root. It is
    // refused and reported by the result.
    EXPECT_FALSE(tree.MoveTo(tree.Node("B"), tree.Node("B1"), TATNodeAttachMode::amInsertAfter)) << "into itself";
    tree.OnNodeMoving = [](TBaseArbolixTree &, PArbolixNode, PArbolixNode, bool &allowed) { allowed = false; };
    EXPECT_FALSE(tree.MoveTo(tree.Node("E"), tree.Node("A"), TATNodeAttachMode::amInsertBefore));
    EXPECT_EQ(tree.RootNode()->FirstChild, tree.Node("A"));
    tree.OnNodeMoving = nullptr;
    // A null target stands for the root even with amInsertBefore. E is already last on the top
    // level, so the order stays as it was.
    EXPECT_TRUE(tree.MoveTo(tree.Node("E"), nullptr, TATNodeAttachMode::amInsertBefore)) << "the root: last child";
    EXPECT_EQ(tree.RootNode()->LastChild, tree.Node("E"));
    // Both handlers refer to events, which is destroyed before tree, so they are removed first.
    tree.OnNodeMoved = nullptr;
    tree.OnStructureChange = nullptr;
}

} // namespace
