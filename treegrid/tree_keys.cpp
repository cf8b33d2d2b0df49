// The focused node and column, and the keyboard: the key table of key down (navigation with its
// selection rules, the space-key check, Ctrl+A, the menu key, the numeric-pad expand and collapse
// keys, F1), key up and the character that continues an incremental search.
#include "base_tree.h"
#include "header.h"

#include <algorithm>

namespace arbolix {

using namespace tvui;

namespace {

// Turns key presses into focus moves, selection changes, checks and searches. A press enters
// through HandleKeyDown, where DoKeyAction can stop it; movement keys go on to HandleNavigationKey
// and the rest are worked off in place. Two actions span several events and are joined by state
// flags: space arms a check under tsKeyCheckPending that HandleKeyUp completes or CancelKeyCheck
// drops, and tsIncrementalSearchPending lets HandleChar pass the character that follows to the
// search. FocusedNode, FocusedColumn, RangeAnchor and CheckNode carry the position from one key to
// the next.
bool IsNavigationKey(uint16_t key) {
    // The key codes 33 to 40 are consecutive: page up, page down, end, home and the four arrows.
    return key == VK_BACK || key == VK_TAB || (key >= VK_PRIOR && key <= VK_DOWN);
}

} // namespace

void TBaseArbolixTree::SetFocusedNode(PArbolixNode node) {
    PArbolixNode was = FocusedNode;
    DoFocusNode(node, true);
    // DoFocusNode may leave the focus where it was or elsewhere, so the change is reported only if
    // the focus moved and ended on the requested node. The root stands for no focus and is
    // compared as null.
    if (was != FocusedNode && FocusedNode == (node == Root ? nullptr : node))
        DoFocusChange(FocusedNode, FocusedColumn);
}

void TBaseArbolixTree::SetFocusedColumn(TColumnIndex column) {
    // DoFocusChanging can refuse the new column; nothing has been altered at that point, so
    // leaving here needs no undo.
    if (column == FocusedColumn || !DoFocusChanging(FocusedNode, FocusedNode, FocusedColumn, column))
        return;
    Invalidate();
    FocusedColumn = column;
    if (FocusedNode) {
        ScrollIntoView(FocusedNode, HasSelectionOption(toCenterScrollIntoView), true);
        InvalidateNode(FocusedNode);
    }
    DoFocusChange(FocusedNode, FocusedColumn);
}

// Gives the character a key stands for, or 0 if it has none here. HandleKeyDown uses it to treat
// the main keyboard's * + - / like the numeric-pad keys.
char32_t TBaseArbolixTree::KeyToCharacter(uint16_t key, TShiftState shift) const {
    const bool shifted = (shift & ssShift) != 0;
    switch (key) {
    case VK_MULTIPLY:
        return U'*';
    case VK_ADD:
        return U'+';
    case VK_SUBTRACT:
        return U'-';
    case VK_DIVIDE:
        return U'/';
    case VK_OEM_PLUS:
        return shifted ? U'+' : U'=';
    case VK_OEM_MINUS:
        return shifted ? U'_' : U'-';
    case VK_OEM_2:
        return shifted ? U'?' : U'/';
    case VK_SPACE:
        return U' ';
    default:
        break;
    }
    // Digit key codes equal their characters. Shift matters just for 8, which gives the asterisk;
    // shifted 5 still returns '5'.
    if (key >= VK_0 && key <= VK_0 + 9)
        return shifted && key == VK_0 + 8 ? U'*' : static_cast<char32_t>(key);
    // Letter key codes are the capital letters, and adding 32 gives the small one: 65 'A' becomes
    // 97 'a'.
    if (key >= VK_A && key < VK_A + 26)
        return static_cast<char32_t>(shifted ? key : key + 32);
    return 0;
}

// Drops a check that space has armed but not completed: the node gets its normal look back and
// PendingCheckState is not applied.
void TBaseArbolixTree::CancelKeyCheck() {
    DoStateChange(0, tsKeyCheckPending);
    if (CheckNode) {
        CheckNode->CheckState = NormalCheckState(CheckNode->CheckState);
        InvalidateNode(CheckNode);
    }
    CheckNode = nullptr;
}

void TBaseArbolixTree::ShowHelp() {
    int32_t context = 0;
    if (OnGetHelpContext) {
        const TColumnIndex column = FocusedColumn < 0 ? 0 : FocusedColumn;
        // Asks for the focused node first and then for its ancestors, stopping at the first
        // non-zero context, so a node without its own help inherits that of the nearest parent
        // that has one.
        for (PArbolixNode node = FocusedNode; node && node != Root && context == 0; node = node->Parent)
            OnGetHelpContext(*this, node, column, context);
    }
    if (context == 0)
        context = ControlHelpContext();
    // With neither a node nor the control giving a context, the one shown last stays.
    if (context != 0)
        ShownHelpContext = context;
}

void TBaseArbolixTree::HandleKeyDown(uint16_t key, TShiftState shift) {
    if (!DoKeyAction(key, shift))
        return;
    // Any other key that gets this far abandons an armed check, so releasing space afterwards no
    // longer changes the node.
    if (HasTreeState(tsKeyCheckPending) && key != VK_SPACE)
        CancelKeyCheck();
    // Without nodes there is nothing to move to, and the key falls through to the table below.
    if (IsNavigationKey(key) && Root->ChildCount > 0) {
        HandleNavigationKey(key, shift);
        return;
    }
    // Rewrites main-keyboard characters to their numeric-pad keys, so that the switch below needs
    // one case for each action. Shift is kept because it decides the character: Shift+8 becomes
    // VK_MULTIPLY, a plain 8 stays a digit.
    switch (KeyToCharacter(key, shift & ~ssCtrl)) {
    case U'*':
        key = VK_MULTIPLY;
        break;
    case U'+':
        key = VK_ADD;
        break;
    case U'-':
        key = VK_SUBTRACT;
        break;
    case U'/':
        key = VK_DIVIDE;
        break;
    default:
        break;
    }
    const bool ctrl = (shift & ssCtrl) != 0, shiftHeld = (shift & ssShift) != 0;
    // While a search is running, * + - / are text to search for and must not expand or collapse
    // nodes.
    const bool searching = HasTreeState(tsIncrementalSearching);
    // With the reversing option the plain Ctrl form expands or collapses everything and the
    // shifted one works on the columns, so that both stay reachable.
    const bool wholeTree = shiftHeld != HasMiscOption(toReverseFullExpandHotKey);
    bool search = false;
    switch (key) {
    case VK_ESCAPE:
        // A drag takes precedence: if there was one to cancel, the key is used up and a selection
        // being drawn is left alone.
        if (CancelDrag())
            return;
        if (HasTreeState(tsDrawSelecting | tsDrawSelPending)) {
            DoStateChange(0, tsDrawSelecting | tsDrawSelPending);
            Invalidate();
        }
        return;
    case VK_SPACE:
        if (!HasMiscOption(toCheckSupport)) {
            search = true;
            break;
        }
        // The pending test also stops auto-repeat: while space is held down, further key-down
        // events find tsKeyCheckPending set and do not compute another state.
        if (FocusedNode && FocusedNode->CheckType != ctNone && !HasTreeState(tsKeyCheckPending | tsMouseCheckPending) &&
            !HasNodeState(FocusedNode, vsDisabled)) {
            TCheckState state = DetermineNextCheckState(FocusedNode->CheckType, FocusedNode->CheckState);
            // Once DoChecking agrees, the new state is only remembered and the node shows its
            // pressed look. HandleKeyUp applies the state when space is released.
            if (DoChecking(FocusedNode, state)) {
                DoStateChange(tsKeyCheckPending);
                CheckNode = FocusedNode;
                PendingCheckState = state;
                FocusedNode->CheckState = PressedCheckState(FocusedNode->CheckState);
                InvalidateNode(FocusedNode);
            }
        }
        return;
    case VK_A:
        if (!ctrl) {
            search = true;
            break;
        }
        SelectAll(true);
        return;
    case VK_APPS:
        DoPopupMenu(FocusedNode, FocusedColumn, FocusedNodeMenuPoint());
        return;
    case VK_MULTIPLY:
        if (searching) {
            search = true;
            break;
        }
        if (FocusedNode)
            FullExpand(FocusedNode);
        return;
    case VK_ADD:
        if (searching) {
            search = true;
            break;
        }
        if (ctrl) {
            // Without the reversing option Ctrl+Shift+plus expands the whole tree and Ctrl+plus
            // fits the columns; the option swaps the two.
            if (wholeTree)
                FullExpand();
            else
                HeaderObject->AutoFitColumns(TArbolixAutoFitType::axfUseColumnOption, -1, -1);
        } else if (FocusedNode && !HasNodeState(FocusedNode, vsExpanded) && HasNodeState(FocusedNode, vsHasChildren)) {
            ToggleNode(FocusedNode);
        }
        return;
    case VK_SUBTRACT:
        if (searching) {
            search = true;
            break;
        }
        if (ctrl) {
            if (wholeTree)
                FullCollapse();
            else
                HeaderObject->RestoreColumns();
        } else if (FocusedNode && HasNodeState(FocusedNode, vsExpanded)) {
            ToggleNode(FocusedNode);
        }
        return;
    case VK_DIVIDE:
        if (searching) {
            search = true;
            break;
        }
        if (FocusedNode)
            FullCollapse(FocusedNode);
        return;
    case VK_F1:
        ShowHelp();
        return;
    default:
        search = true;
        break;
    }
    if (!search)
        return;
    const bool alt = (shift & ssAlt) != 0;
    // Ctrl or Alt alone marks a command, not text. Both together pass because AltGr is reported as
    // Ctrl+Alt on Windows and produces characters. Codes below 32 are control keys such as Tab and
    // Enter.
    if (alt != ctrl || key < 32)
        return;
    DoStateChange(tsIncrementalSearchPending);
}

void TBaseArbolixTree::MoveFocusedColumn(bool forward) {
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    const TColumnIndex next = forward ? columns.GetNextVisibleColumn(FocusedColumn, true)
                                      : columns.GetPreviousVisibleColumn(FocusedColumn, true);
    if (next >= 0)
        SetFocusedColumn(next);
}

// Works in two stages: the switch moves the focus or scrolls, and the code after it brings the
// selection into line by comparing the focus with what it was before. Returns whether the focused
// node changed.
bool TBaseArbolixTree::HandleNavigationKey(uint16_t key, TShiftState shift) {
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    const bool ctrl = (shift & ssCtrl) != 0, shiftHeld = (shift & ssShift) != 0, alt = (shift & ssAlt) != 0;
    const bool multi = HasSelectionOption(toMultiSelect), grid = HasMiscOption(toGridExtensions);
    const bool extend = shiftHeld && multi;
    bool range = extend && (key == VK_PRIOR || key == VK_NEXT || key == VK_END || key == VK_HOME);
    // Read before the move, since the selection may be reduced below and the rows that lose their
    // highlight still need painting.
    const bool repaintAll = range || SelectionCount > 1;
    const bool modifier = ctrl || shiftHeld || alt;
    // The selection survives a key only in a multi-select tree with a modifier held, and not for
    // Backspace or Tab. With grid extensions the modifier has to be Shift; Ctrl or Alt alone does
    // not keep it.
    const bool clearFirst = !(modifier && multi && key != VK_BACK && key != VK_TAB && (!grid || shiftHeld));
    PArbolixNode lastFocused = FocusedNode;
    // Gives a range a starting row when nothing has the focus yet.
    if (modifier && !lastFocused)
        lastFocused = GetFirstVisible();
    // Extending needs a fixed end. Without one, the first selected node serves, or else the first
    // node of the tree.
    if (!RangeAnchor) {
        PArbolixNode selected = GetFirstSelected();
        RangeAnchor = selected ? selected : GetFirst();
    }
    PArbolixNode before = FocusedNode;
    // Swapping the arrows here lets the cases below treat left as towards the parent in both
    // reading directions.
    if (RightToLeft && (key == VK_LEFT || key == VK_RIGHT))
        key = key == VK_LEFT ? VK_RIGHT : VK_LEFT;
    const int32_t averageWidth = columns.Count() > 0 ? columns.TotalWidth() / columns.Count() : 0;
    const int32_t height = ClientHeight;
    switch (key) {
    case VK_BACK:
        // During a search Backspace belongs to the search text, so it is left for HandleChar.
        // Otherwise it goes to the parent, and a top-level node stays put because its parent is
        // the root.
        if (HasTreeState(tsIncrementalSearching))
            DoStateChange(tsIncrementalSearchPending);
        else if (FocusedNode && FocusedNode->Parent != Root)
            SetFocusedNode(FocusedNode->Parent);
        break;
    case VK_TAB: {
        if (!HasSelectionOption(toExtendedFocus) || columns.Count() == 0)
            break;
        PArbolixNode node = FocusedNode ? FocusedNode : GetFirstVisible();
        TColumnIndex column = FocusedColumn;
        // Steps cell by cell, passing from the end of one row to the start of the next, or the
        // reverse with Shift, until DoFocusChanging accepts a cell or the rows run out.
        while (node) {
            const TColumnIndex next =
                shiftHeld ? columns.GetPreviousVisibleColumn(column, true) : columns.GetNextVisibleColumn(column, true);
            if (next < 0) {
                node = shiftHeld ? GetPreviousVisible(node) : GetNextVisible(node);
                column = shiftHeld ? columns.GetLastVisibleColumn(true) : columns.GetFirstVisibleColumn(true);
                if (!node)
                    break;
            } else {
                column = next;
            }
            if (column >= 0 && DoFocusChanging(FocusedNode, node, FocusedColumn, column)) {
                // The column is stored before the node so that the change SetFocusedNode reports
                // already carries the new column.
                FocusedColumn = column;
                SetFocusedNode(node);
                break;
            }
        }
        break;
    }
    case VK_PRIOR:
    case VK_NEXT: {
        const bool up = key == VK_PRIOR;
        if (ctrl && shiftHeld) {
            SetOffsetX(OffsetX() + (up ? ClientWidth : -ClientWidth));
        } else if (shiftHeld && alt) {
            int32_t moved = 0;
            TColumnIndex column = FocusedColumn;
            // Moves over columns until their widths add up to a client width, stopping early at a
            // fixed column or at the last one in that direction.
            while (moved < ClientWidth) {
                const TColumnIndex next =
                    up ? columns.GetPreviousVisibleColumn(column, true) : columns.GetNextVisibleColumn(column, true);
                if (next < 0 || columns[next].Fixed())
                    break;
                moved += columns[next].Width();
                column = next;
            }
            if (column != FocusedColumn)
                SetFocusedColumn(column);
        } else if (ctrl) {
            SetOffsetY(OffsetY() + (up ? height : -height));
        } else {
            PArbolixNode node = FocusedNode ? FocusedNode : (up ? GetFirstVisible() : GetLastVisible());
            int32_t sum = 0;
            while (node) {
                PArbolixNode next = up ? GetPreviousVisible(node) : GetNextVisible(node);
                // The page ends before the rows passed would fill the client height. With a height
                // of 100 and rows of 20, four rows are passed (80) and the fifth is refused
                // because 80 + 20 reaches 100.
                if (!next || sum + static_cast<int32_t>(GetNodeHeight(next)) >= height)
                    break;
                sum += static_cast<int32_t>(GetNodeHeight(next));
                node = next;
            }
            if (node)
                SetFocusedNode(node);
        }
        break;
    }
    case VK_HOME:
    case VK_END: {
        const bool start = (key == VK_HOME) != RightToLeft;
        PArbolixNode target = start ? GetFirstVisible() : GetLastVisible();
        TColumnIndex column = NoColumn;
        // Looks inwards from the edge for the first column that DoFocusChanging accepts; if each
        // is refused, column stays NoColumn and the focused column is kept.
        for (TColumnIndex run = start ? columns.GetFirstVisibleColumn(true) : columns.GetLastVisibleColumn(true);
             run >= 0;
             run = start ? columns.GetNextVisibleColumn(run, true) : columns.GetPreviousVisibleColumn(run, true))
            if (DoFocusChanging(FocusedNode, target, FocusedColumn, run)) {
                column = run;
                break;
            }
        // Outside grid mode Ctrl scrolls to the end and leaves the focus alone.
        if (ctrl && !grid) {
            if (target)
                ScrollIntoView(target, HasSelectionOption(toCenterScrollIntoView), true);
            SetOffsetX(key == VK_HOME ? 0 : -std::max(0, columns.TotalWidth() - ClientWidth));
        } else {
            // In grid mode the plain key stays in the row and changes the column; with Ctrl it
            // changes the row as well.
            if (!grid || ctrl)
                SetFocusedNode(target);
            if (grid && !HasSelectionOption(toFullRowSelect) && column >= 0)
                SetFocusedColumn(column);
        }
        break;
    }
    case VK_LEFT:
    case VK_RIGHT: {
        const bool left = key == VK_LEFT;
        if (ctrl) {
            SetOffsetX(OffsetX() + (left ? averageWidth : -averageWidth));
        } else if (HasSelectionOption(toExtendedFocus) && grid) {
            MoveFocusedColumn(!left);
        } else if (!FocusedNode) {
            SetFocusedNode(GetFirstVisible());
        } else if (left) {
            // Shift skips the collapse, so that extending the selection goes straight to the
            // parent.
            if (HasNodeState(FocusedNode, vsExpanded) && FocusedNode->ChildCount > 0 && !shiftHeld) {
                ToggleNode(FocusedNode);
            } else if (FocusedNode->Parent != Root) {
                PArbolixNode parent = FocusedNode->Parent;
                if (extend) {
                    // Rows may lie between the parent and a node that has a previous sibling, so
                    // the span is handled as a range below. A first child sits directly under its
                    // parent; if the parent still lies after the anchor, the selection is
                    // shrinking and the child is dropped.
                    if (FocusedNode->PrevSibling)
                        range = true;
                    else if (RangeAnchor && CompareNodePositions(parent, RangeAnchor) > 0)
                        RemoveFromSelection(FocusedNode);
                }
                SetFocusedNode(parent);
            }
        } else {
            if (!HasNodeState(FocusedNode, vsExpanded) && HasNodeState(FocusedNode, vsHasChildren) && !shiftHeld) {
                ToggleNode(FocusedNode);
            } else if (PArbolixNode child = GetFirstVisibleChild(FocusedNode)) {
                // A child before the anchor means the move goes towards it, so the node being left
                // drops out of the selection.
                if (extend && RangeAnchor && CompareNodePositions(child, RangeAnchor) < 0)
                    RemoveFromSelection(FocusedNode);
                SetFocusedNode(child);
            }
        }
        break;
    }
    case VK_UP:
    case VK_DOWN: {
        const bool up = key == VK_UP;
        const int32_t step = static_cast<int32_t>(DefaultHeight);
        if (ctrl) {
            SetOffsetY(OffsetY() + (up ? step : -step));
            break;
        }
        PArbolixNode target = FocusedNode ? (up ? GetPreviousVisible(FocusedNode) : GetNextVisible(FocusedNode))
                                          : (up ? GetLastVisible() : GetFirstVisible());
        if (!target) {
            InvalidateNode(FocusedNode);
            break;
        }
        if (extend && lastFocused && RangeAnchor && FocusedNode) {
            // Moving back towards the anchor shrinks the selection. With the anchor on row 3 and
            // the focus on row 6, Shift+Up finds order above 0, removes row 6 and goes to row 5.
            const int32_t order = CompareNodePositions(lastFocused, RangeAnchor);
            if (up ? order > 0 : order < 0)
                RemoveFromSelection(FocusedNode);
        }
        SetFocusedNode(target);
        break;
    }
    default:
        break;
    }
    const bool moved = FocusedNode != before;
    bool cleared = false;
    // A single selected node is kept if the focus did not move, which avoids clearing and
    // selecting it again. Clearing has to come before the additions below, or it would undo them.
    if (clearFirst && !(!moved && SelectionCount == 1) && SelectionCount > 0) {
        ClearSelection();
        cleared = true;
    }
    // An unmodified key starts afresh: later Shift moves extend from this node.
    if (!modifier && FocusedNode) {
        RangeAnchor = FocusedNode;
        SelectionLevel = static_cast<int32_t>(GetNodeLevel(FocusedNode));
    }
    if (FocusedNode) {
        // A range requires Shift, so lastFocused was given a fallback above if the tree had no
        // focus.
        if (range)
            ToggleSelection(lastFocused, FocusedNode);
        if (moved || cleared)
            AddToSelection(FocusedNode);
    }
    if (repaintAll)
        Invalidate();
    return moved;
}

// Completes the check armed by space and gives the first visible node the focus when Tab arrives
// in a tree without one.
void TBaseArbolixTree::HandleKeyUp(uint16_t key, TShiftState) {
    if (key < 9)
        return;
    if (key == VK_TAB && !FocusedNode) {
        SetFocusedNode(GetFirstVisible());
    } else if (key == VK_SPACE && HasTreeState(tsKeyCheckPending)) {
        // The flag and CheckNode are reset before DoCheckClick, so code that it sets off finds no
        // check pending.
        DoStateChange(0, tsKeyCheckPending);
        PArbolixNode node = CheckNode;
        CheckNode = nullptr;
        if (!node)
            return;
        if (node == FocusedNode)
            DoCheckClick(node, PendingCheckState);
        // A refused or moved-away check shows its normal look again.
        node->CheckState = NormalCheckState(node->CheckState);
        InvalidateNode(node);
    }
}

void TBaseArbolixTree::HandleChar(const std::string &character) {
    // Characters whose key press did not ask for a search are ignored. The flag is cleared
    // afterwards, so one key press admits one call.
    if (!HasTreeState(tsIncrementalSearchPending))
        return;
    HandleIncrementalSearch(character);
    DoStateChange(0, tsIncrementalSearchPending);
}

} // namespace arbolix
