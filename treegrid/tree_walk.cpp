// Walking the tree: tree order (parents before children, or children above their parents), the
// visible order through expanded nodes, and the thirteen enumeration modes over them. The forms
// without NoInit initialise each node they reach and create children on the way.
#include "base_tree.h"

namespace arbolix {

// Children come above their parents only when the caller asks for it and the toChildrenAbove paint
// option is set; either one alone leaves the parent first.
bool TBaseArbolixTree::AboveOrder(bool considerChildrenAbove) const {
    return considerChildrenAbove && HasPaintOption(toChildrenAbove);
}

// Callers hand over the end of a walk unchecked, so null is accepted here. Root is left alone, and
// vsInitialized keeps InitNode from running again on a node that has had it.
void TBaseArbolixTree::Reached(PArbolixNode node, bool init) {
    if (init && node && node != Root && !HasNodeState(node, vsInitialized))
        InitNode(node);
}

// With init, a node marked vsHasChildren but holding none yet gets them from InitChildren first.
// The answer can still be null, so callers test it. Root is exempt: its children are not created
// here.
PArbolixNode TBaseArbolixTree::FirstChildOf(PArbolixNode node, bool init) {
    if (init && node != Root && HasNodeState(node, vsHasChildren) && node->ChildCount == 0)
        InitChildren(node);
    return node->FirstChild;
}

PArbolixNode TBaseArbolixTree::LastChildOf(PArbolixNode node, bool init) {
    if (init && node != Root && HasNodeState(node, vsHasChildren) && node->ChildCount == 0)
        InitChildren(node);
    return node->LastChild;
}

bool TBaseArbolixTree::CanDescend(PArbolixNode node, bool init, bool visibleOnly) {
    // This test comes before FirstChildOf so that a walk limited to visible nodes does not create
    // children under a hidden or collapsed node. Only the node's own flags count, not those of its
    // ancestors.
    if (visibleOnly && (!HasNodeState(node, vsVisible) || !HasNodeState(node, vsExpanded)))
        return false;
    return FirstChildOf(node, init) != nullptr;
}

// The deepest first (or last) descendant reachable from node, node itself when it has none.
PArbolixNode TBaseArbolixTree::Descend(PArbolixNode node, bool init, bool visibleOnly, bool last) {
    for (;;) {
        // CanDescend reads the node's state flags, so the node is initialised before it is asked.
        Reached(node, init);
        if (!CanDescend(node, init, visibleOnly))
            return node;
        // FirstChild can be read directly because CanDescend has just created missing children and
        // found at least one.
        node = last ? LastChildOf(node, init) : node->FirstChild;
    }
}

// For a tree of A with children A1 and A2, followed by B, the walk starts at A, or at A1 when
// children come above. An empty tree gives null. With visibleOnly the result may still be a hidden
// node, which the callers filter out with Shown.
PArbolixNode TBaseArbolixTree::First(bool init, bool visibleOnly, bool above) {
    PArbolixNode first = FirstChildOf(Root, init);
    if (!first)
        return nullptr;
    return above ? Descend(first, init, visibleOnly, false) : (Reached(first, init), first);
}

// One step in tree order; visibleOnly descends only into shown, expanded nodes.
PArbolixNode TBaseArbolixTree::Step(PArbolixNode node, bool init, bool visibleOnly, bool above) {
    // With A holding A1 and A2, followed by B, this order is A1, A2, A, B. A1 leads to its sibling
    // A2, entered at its deepest first descendant; A2 has no next sibling, so its parent A
    // follows. Root is not part of the walk, so reaching it ends the walk.
    if (above) {
        if (node->NextSibling)
            return Descend(node->NextSibling, init, visibleOnly, false);
        PArbolixNode parent = node->Parent;
        return (parent == Root || !parent) ? nullptr : parent;
    }
    // The parent-first order is A, A1, A2, B. The node is initialised before CanDescend judges its
    // flags, then its first child follows if there is one.
    Reached(node, init);
    if (CanDescend(node, init, visibleOnly)) {
        Reached(node->FirstChild, init);
        return node->FirstChild;
    }
    // With no way down, the climb looks for the nearest ancestor-or-self with a next sibling: from
    // A2 it passes to A and returns B. Siblings are returned whether or not vsVisible is set, so
    // visible walks must test the result themselves.
    for (PArbolixNode run = node; run && run != Root; run = run->Parent) {
        if (run->NextSibling) {
            Reached(run->NextSibling, init);
            return run->NextSibling;
        }
    }
    return nullptr;
}

// The exact reverse of Step for the same flags. Children above mirrors the parent-first walk: last
// child first, then the nearest previous sibling on the way up. Parent first mirrors the other:
// into the previous sibling's deepest last descendant, or else to the parent.
PArbolixNode TBaseArbolixTree::StepBack(PArbolixNode node, bool init, bool visibleOnly, bool above) {
    if (above) {
        Reached(node, init);
        if (CanDescend(node, init, visibleOnly)) {
            Reached(node->LastChild, init);
            return node->LastChild;
        }
        // With A holding A1 and A2, and B holding B1, the forward order is A1, A2, A, B1, B. Going
        // back from B1, neither a child nor a previous sibling exists, so the climb reaches B and
        // returns its previous sibling A.
        for (PArbolixNode run = node; run && run != Root; run = run->Parent) {
            if (run->PrevSibling) {
                Reached(run->PrevSibling, init);
                return run->PrevSibling;
            }
        }
        return nullptr;
    }
    // In the order A, A1, A2, B, going back from B enters A and ends at its last descendant A2,
    // while going back from A1 gives the parent A.
    if (node->PrevSibling)
        return Descend(node->PrevSibling, init, visibleOnly, true);
    PArbolixNode parent = node->Parent;
    return (parent == Root || !parent) ? nullptr : parent;
}

// vsVisible is the node's own flag and says nothing about collapsed or hidden ancestors; callers
// that can land inside such a branch must check that separately.
bool TBaseArbolixTree::Shown(PArbolixNode node, bool includeFiltered) const {
    return HasNodeState(node, vsVisible) && (includeFiltered || !IsEffectivelyFiltered(node));
}

// A node that is not fully visible stands for the outermost ancestor that hides it.
PArbolixNode TBaseArbolixTree::LiftToShown(PArbolixNode node) const {
    PArbolixNode result = node;
    // The climb does not stop at the first hiding ancestor but overwrites the result up to Root,
    // so the outermost one wins: for C in collapsed B in collapsed A, the result is A. If no
    // ancestor hides the node, it is returned itself.
    for (PArbolixNode run = node->Parent; run && run != Root; run = run->Parent)
        if (!HasNodeState(run, vsVisible) || !HasNodeState(run, vsExpanded))
            result = run;
    return result;
}

// The node after node's subtree (children above: the subtree is before it, so the plain step).
PArbolixNode TBaseArbolixTree::SkipSubtree(PArbolixNode node, bool init, bool above) {
    if (above)
        return Step(node, init, true, true);
    // Unlike Step, this does not ask for children first, so nothing below the node is entered or
    // created.
    for (PArbolixNode run = node; run && run != Root; run = run->Parent) {
        if (run->NextSibling) {
            Reached(run->NextSibling, init);
            return run->NextSibling;
        }
    }
    return nullptr;
}

// --- Tree order.

PArbolixNode TBaseArbolixTree::GetFirst(bool considerChildrenAbove) {
    return First(true, false, AboveOrder(considerChildrenAbove));
}
// A null node gives null rather than starting over, so the filtered loops below can step without a
// test of their own. The same holds for the other next and previous methods of this section.
PArbolixNode TBaseArbolixTree::GetNext(PArbolixNode node, bool considerChildrenAbove) {
    return node ? Step(node, true, false, AboveOrder(considerChildrenAbove)) : nullptr;
}
PArbolixNode TBaseArbolixTree::GetFirstNoInit(bool considerChildrenAbove) {
    return First(false, false, AboveOrder(considerChildrenAbove));
}
PArbolixNode TBaseArbolixTree::GetNextNoInit(PArbolixNode node, bool considerChildrenAbove) {
    return node ? Step(node, false, false, AboveOrder(considerChildrenAbove)) : nullptr;
}
PArbolixNode TBaseArbolixTree::GetLast(PArbolixNode node, bool considerChildrenAbove) {
    if (!node)
        node = Root;
    // A null node means the whole tree. For any other node the search stays among its descendants,
    // and the node itself is not returned.
    PArbolixNode last = LastChildOf(node, true);
    if (!last)
        return nullptr;
    // When children come above, the last child follows its whole subtree and is the last node
    // itself; otherwise the last node lies at the bottom of that subtree.
    if (AboveOrder(considerChildrenAbove)) {
        Reached(last, true);
        return last;
    }
    return Descend(last, true, false, true);
}
PArbolixNode TBaseArbolixTree::GetLastNoInit(PArbolixNode node, bool considerChildrenAbove) {
    if (!node)
        node = Root;
    // Reads the link directly, so children that have not been created yet are treated as absent.
    PArbolixNode last = node->LastChild;
    if (!last)
        return nullptr;
    return AboveOrder(considerChildrenAbove) ? last : Descend(last, false, false, true);
}
PArbolixNode TBaseArbolixTree::GetPrevious(PArbolixNode node, bool considerChildrenAbove) {
    return node ? StepBack(node, true, false, AboveOrder(considerChildrenAbove)) : nullptr;
}
PArbolixNode TBaseArbolixTree::GetPreviousNoInit(PArbolixNode node, bool considerChildrenAbove) {
    return node ? StepBack(node, false, false, AboveOrder(considerChildrenAbove)) : nullptr;
}

// --- Children.

PArbolixNode TBaseArbolixTree::GetFirstChild(PArbolixNode node) {
    if (!node)
        node = Root;
    // Two steps are needed: the first creates the children if they are missing, the second
    // initialises the one returned. Its siblings are initialised when GetNextSibling reaches them.
    PArbolixNode child = FirstChildOf(node, true);
    Reached(child, true);
    return child;
}
PArbolixNode TBaseArbolixTree::GetFirstChildNoInit(PArbolixNode node) const {
    return (node ? node : Root)->FirstChild;
}
PArbolixNode TBaseArbolixTree::GetNextSibling(PArbolixNode node) {
    PArbolixNode next = node ? node->NextSibling : nullptr;
    Reached(next, true);
    return next;
}
PArbolixNode TBaseArbolixTree::GetPreviousSibling(PArbolixNode node) {
    PArbolixNode previous = node ? node->PrevSibling : nullptr;
    Reached(previous, true);
    return previous;
}

// --- Filtered tree-order walks.

PArbolixNode TBaseArbolixTree::GetFirstChecked(uint8_t state, bool considerChildrenAbove) {
    // The search uses the walk without initialisation and initialises only the match, so looking
    // for a check state does not fill the whole tree. Nodes not yet initialised are judged by the
    // CheckState they already hold.
    PArbolixNode node = GetFirstNoInit(considerChildrenAbove);
    while (node && node->CheckState != state)
        node = GetNextNoInit(node, considerChildrenAbove);
    Reached(node, true);
    return node;
}
PArbolixNode TBaseArbolixTree::GetNextChecked(PArbolixNode node, uint8_t state, bool considerChildrenAbove) {
    node = GetNextNoInit(node, considerChildrenAbove);
    while (node && node->CheckState != state)
        node = GetNextNoInit(node, considerChildrenAbove);
    Reached(node, true);
    return node;
}
// The walk must not initialise, or each node it reached would qualify and the filter would mean
// nothing.
PArbolixNode TBaseArbolixTree::GetFirstInitialized(bool considerChildrenAbove) {
    PArbolixNode node = GetFirstNoInit(considerChildrenAbove);
    return (node && !HasNodeState(node, vsInitialized)) ? GetNextInitialized(node, considerChildrenAbove) : node;
}
PArbolixNode TBaseArbolixTree::GetNextInitialized(PArbolixNode node, bool considerChildrenAbove) {
    do
        node = GetNextNoInit(node, considerChildrenAbove);
    while (node && !HasNodeState(node, vsInitialized));
    return node;
}
// A leaf is a node without vsHasChildren, not one whose ChildCount is 0: children may be announced
// but not created yet. The initialising walk creates them as it passes, so a full pass fills the
// branches it goes through.
PArbolixNode TBaseArbolixTree::GetFirstLeaf() {
    PArbolixNode node = GetFirst();
    while (node && HasNodeState(node, vsHasChildren))
        node = GetNext(node);
    return node;
}
PArbolixNode TBaseArbolixTree::GetNextLeaf(PArbolixNode node) {
    do
        node = GetNext(node);
    while (node && HasNodeState(node, vsHasChildren));
    return node;
}
// The walk is not cut off below the wanted level: deeper branches are still entered, and their
// missing children created, before the next match is found.
PArbolixNode TBaseArbolixTree::GetFirstLevel(uint32_t level) {
    PArbolixNode node = GetFirst();
    while (node && GetNodeLevel(node) != level)
        node = GetNext(node);
    return node;
}
PArbolixNode TBaseArbolixTree::GetNextLevel(PArbolixNode node, uint32_t level) {
    do
        node = GetNext(node);
    while (node && GetNodeLevel(node) != level);
    return node;
}
PArbolixNode TBaseArbolixTree::GetFirstSelected(bool considerChildrenAbove) {
    // Without a selection this returns at once, which saves a walk that would initialise the whole
    // tree only to find nothing.
    if (SelectionCount == 0)
        return nullptr;
    PArbolixNode node = GetFirst(considerChildrenAbove);
    // GetNextSelected steps before it tests, so the first node has to be tested here or it would
    // be passed over.
    return (node && !HasNodeState(node, vsSelected)) ? GetNextSelected(node, considerChildrenAbove) : node;
}
PArbolixNode TBaseArbolixTree::GetNextSelected(PArbolixNode node, bool considerChildrenAbove) {
    if (SelectionCount == 0)
        return nullptr;
    do
        node = GetNext(node, considerChildrenAbove);
    while (node && !HasNodeState(node, vsSelected));
    return node;
}
PArbolixNode TBaseArbolixTree::GetFirstSelectedNoInit(bool considerChildrenAbove) {
    if (SelectionCount == 0)
        return nullptr;
    PArbolixNode node = GetFirstNoInit(considerChildrenAbove);
    return (node && !HasNodeState(node, vsSelected)) ? GetNextSelectedNoInit(node, considerChildrenAbove) : node;
}
PArbolixNode TBaseArbolixTree::GetNextSelectedNoInit(PArbolixNode node, bool considerChildrenAbove) {
    if (SelectionCount == 0)
        return nullptr;
    do
        node = GetNextNoInit(node, considerChildrenAbove);
    while (node && !HasNodeState(node, vsSelected));
    return node;
}

// --- Visible order.

PArbolixNode TBaseArbolixTree::GetFirstVisible(PArbolixNode node, bool considerChildrenAbove, bool includeFiltered) {
    const bool above = AboveOrder(considerChildrenAbove);
    PArbolixNode run;
    if (!node || node == Root) {
        run = First(true, true, above);
    } else {
        // A node that is itself hidden or collapsed has no visible descendants. When the test
        // succeeds it has also created missing children, so FirstChild is not null below.
        if (!CanDescend(node, true, true))
            return nullptr;
        run =
            above ? Descend(node->FirstChild, true, true, false) : (Reached(node->FirstChild, true), node->FirstChild);
    }
    // Step does not enter a hidden node, so its branch is passed over as a whole. Filtering does
    // not stop the descent: the children of a filtered node are still visited and tested by Shown.
    while (run && !Shown(run, includeFiltered))
        run = Step(run, true, true, above);
    return run;
}
PArbolixNode TBaseArbolixTree::GetNextVisible(PArbolixNode node, bool considerChildrenAbove, bool includeFiltered) {
    if (!node || node == Root)
        return nullptr;
    const bool above = AboveOrder(considerChildrenAbove);
    // A node inside a collapsed branch continues after that branch. If A is collapsed, holds A1
    // and is followed by B, the next visible node after A1 is B: A1 is lifted to A, whose subtree
    // is then skipped.
    PArbolixNode run = FullyVisible(node) ? Step(node, true, true, above) : SkipSubtree(LiftToShown(node), true, above);
    while (run && !Shown(run, includeFiltered))
        run = Step(run, true, true, above);
    return run;
}
PArbolixNode TBaseArbolixTree::GetFirstVisibleNoInit(PArbolixNode node, bool considerChildrenAbove,
                                                     bool includeFiltered) {
    const bool above = AboveOrder(considerChildrenAbove);
    PArbolixNode run;
    if (!node || node == Root) {
        run = First(false, true, above);
    } else {
        // Without initialisation, children that are announced but not created count as none, so
        // this returns null for such a node even if it is expanded.
        if (!CanDescend(node, false, true))
            return nullptr;
        run = above ? Descend(node->FirstChild, false, true, false) : node->FirstChild;
    }
    while (run && !Shown(run, includeFiltered))
        run = Step(run, false, true, above);
    return run;
}
PArbolixNode TBaseArbolixTree::GetNextVisibleNoInit(PArbolixNode node, bool considerChildrenAbove,
                                                    bool includeFiltered) {
    if (!node || node == Root)
        return nullptr;
    const bool above = AboveOrder(considerChildrenAbove);
    PArbolixNode run =
        FullyVisible(node) ? Step(node, false, true, above) : SkipSubtree(LiftToShown(node), false, above);
    while (run && !Shown(run, includeFiltered))
        run = Step(run, false, true, above);
    return run;
}
PArbolixNode TBaseArbolixTree::GetLastVisible(PArbolixNode node, bool considerChildrenAbove, bool includeFiltered) {
    if (!node)
        node = Root;
    // Root is exempt from the test for being shown and expanded, since it only stands for the
    // whole tree.
    if (node != Root && !CanDescend(node, true, true))
        return nullptr;
    const bool above = AboveOrder(considerChildrenAbove);
    PArbolixNode run = LastChildOf(node, true);
    if (!run)
        return nullptr;
    // Descend stops at a hidden or collapsed node and returns it. If that node is hidden or
    // filtered, the loop below steps back until Shown accepts one.
    if (!above)
        run = Descend(run, true, true, true);
    // Needed for children above, where Descend has not run; otherwise the node is already
    // initialised and this does nothing.
    Reached(run, true);
    while (run && !Shown(run, includeFiltered))
        run = StepBack(run, true, true, above);
    return run;
}
PArbolixNode TBaseArbolixTree::GetPreviousVisible(PArbolixNode node, bool considerChildrenAbove, bool includeFiltered) {
    if (!node || node == Root)
        return nullptr;
    const bool above = AboveOrder(considerChildrenAbove);
    PArbolixNode run = FullyVisible(node) ? node : LiftToShown(node);
    // The step comes before the test, so the starting node is not its own answer. Shown reads only
    // the node's own vsVisible, hence the further FullyVisible test.
    do
        run = StepBack(run, true, true, above);
    while (run && !(Shown(run, includeFiltered) && FullyVisible(run)));
    return run;
}
PArbolixNode TBaseArbolixTree::GetPreviousVisibleNoInit(PArbolixNode node, bool considerChildrenAbove,
                                                        bool includeFiltered) {
    if (!node || node == Root)
        return nullptr;
    const bool above = AboveOrder(considerChildrenAbove);
    PArbolixNode run = FullyVisible(node) ? node : LiftToShown(node);
    do
        run = StepBack(run, false, true, above);
    while (run && !(Shown(run, includeFiltered) && FullyVisible(run)));
    return run;
}
// Whether the node is expanded does not matter here: missing children are created and the first
// shown one is returned even under a collapsed node.
PArbolixNode TBaseArbolixTree::GetFirstVisibleChild(PArbolixNode node, bool includeFiltered) {
    PArbolixNode child = GetFirstChild(node);
    while (child && !Shown(child, includeFiltered))
        child = GetNextSibling(child);
    return child;
}
PArbolixNode TBaseArbolixTree::GetNextVisibleSibling(PArbolixNode node, bool includeFiltered) {
    do
        node = GetNextSibling(node);
    while (node && !Shown(node, includeFiltered));
    return node;
}
PArbolixNode TBaseArbolixTree::GetFirstVisibleChildNoInit(PArbolixNode node, bool includeFiltered) {
    PArbolixNode child = GetFirstChildNoInit(node);
    while (child && !Shown(child, includeFiltered))
        child = child->NextSibling;
    return child;
}
PArbolixNode TBaseArbolixTree::GetNextVisibleSiblingNoInit(PArbolixNode node, bool includeFiltered) {
    // A null node stays null and ends the loop, so the caller may pass on the result of an earlier
    // search unchecked.
    do
        node = node ? node->NextSibling : nullptr;
    while (node && !Shown(node, includeFiltered));
    return node;
}

// --- Enumerations.

TATNodeEnumeration TBaseArbolixTree::Enumerate(uint8_t mode) {
    TATNodeEnumeration result;
    result.EnumMode = mode;
    result.Tree = this;
    return result;
}
TATNodeEnumeration TBaseArbolixTree::EnumAllNodes(bool considerChildrenAbove) {
    TATNodeEnumeration result = Enumerate(TATNodeEnumeration::neAll);
    result.ConsiderChildrenAbove = considerChildrenAbove;
    return result;
}
TATNodeEnumeration TBaseArbolixTree::EnumSelectedNodes(bool considerChildrenAbove) {
    TATNodeEnumeration result = Enumerate(TATNodeEnumeration::neSelected);
    result.ConsiderChildrenAbove = considerChildrenAbove;
    return result;
}

// The enumeration keeps no position: null asks for the first node, and any other value is followed
// through its current links, so that node must still be in the tree. Null is also the end mark,
// and passing it back in starts again.
PArbolixNode TATNodeEnumeration::GetNext(PArbolixNode current) const {
    TBaseArbolixTree &t = *Tree;
    const bool above = ConsiderChildrenAbove;
    const bool first = current == nullptr;
    switch (EnumMode) {
    case neAll:
        return first ? t.GetFirst(above) : t.GetNext(current, above);
    case neChecked:
        return first ? t.GetFirstChecked(CheckState, above) : t.GetNextChecked(current, CheckState, above);
    case neChildren:
        return first ? t.GetFirstChild(Node) : t.GetNextSibling(current);
    case neInitialized:
        return first ? t.GetFirstInitialized(above) : t.GetNextInitialized(current, above);
    // Leaves and levels take no notice of ConsiderChildrenAbove.
    case neLeaves:
        return first ? t.GetFirstLeaf() : t.GetNextLeaf(current);
    case neLevel:
        return first ? t.GetFirstLevel(Level) : t.GetNextLevel(current, Level);
    case neNoInit:
        return first ? t.GetFirstNoInit(above) : t.GetNextNoInit(current, above);
    case neSelected:
        return first ? t.GetFirstSelected(above) : t.GetNextSelected(current, above);
    case neSelectedNoInit:
        return first ? t.GetFirstSelectedNoInit(above) : t.GetNextSelectedNoInit(current, above);
    // Node only decides where the walk begins; later calls go by current alone.
    case neVisible:
        return first ? t.GetFirstVisible(Node, above, IncludeFiltered)
                     : t.GetNextVisible(current, above, IncludeFiltered);
    case neVisibleChildren:
        return first ? t.GetFirstVisibleChild(Node, IncludeFiltered)
                     : t.GetNextVisibleSibling(current, IncludeFiltered);
    case neVisibleChildrenNoInit:
        return first ? t.GetFirstVisibleChildNoInit(Node, IncludeFiltered)
                     : t.GetNextVisibleSiblingNoInit(current, IncludeFiltered);
    case neVisibleNoInit:
        return first ? t.GetFirstVisibleNoInit(Node, above, IncludeFiltered)
                     : t.GetNextVisibleNoInit(current, above, IncludeFiltered);
    // An unknown mode behaves like an empty enumeration.
    default:
        return nullptr;
    }
}

} // namespace arbolix
