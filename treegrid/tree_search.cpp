// Incremental search: typed characters build a search text that every node is asked to match,
// from the start node in the chosen direction around the tree; timer 7 ends the search after
// IncrementalSearchTimeout. The text is the Unicode text of the key event, so any script can be
// searched.
#include "base_tree.h"
#include "tree_timers.h"

namespace arbolix {

namespace {

// The number of code points of UTF-8 text.
size_t CodePoints(const std::string &text) {
    size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: C3 A9 is two bytes but
    // one code point.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

void DropLastCodePoint(std::string &text) {
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Continuation bytes go first and the loop ends once the lead byte is gone, so no partial
        // character stays behind.
        if ((c & 0xC0) != 0x80)
            break;
    }
}

} // namespace

void TBaseArbolixTree::HandleIncrementalSearch(const std::string &character) {
    // Stopped here and started again at the end, so the timeout runs from the latest key.
    KillTreeTimer(SearchTimer);
    if (Search == TATIncrementalSearch::isNone || character.empty())
        return;
    DoStateChange(tsIncrementalSearching);
    const bool backspace = character == "\b";
    if (backspace && SearchBuffer.empty())
        return;

    PArbolixNode start = nullptr;
    if (IncrementalSearchStart == TATSearchStart::ssLastHit)
        start = LastSearchNode;
    else if (IncrementalSearchStart == TATSearchStart::ssFocusedNode)
        start = FocusedNode;
    // A start node that the search mode would not accept is dropped, and the walk then begins at
    // the first node of its direction.
    if (start && Search == TATIncrementalSearch::isInitializedOnly && !HasNodeState(start, vsInitialized))
        start = nullptr;
    if (start && Search == TATIncrementalSearch::isVisibleOnly &&
        (!FullyVisible(start) || IsEffectivelyFiltered(start)))
        start = nullptr;
    bool forward = IncrementalSearchDirection == TATSearchDirection::sdForward;
    if (backspace)
        forward = !forward;

    std::string text;
    bool repeat = false;
    // Typing the same single character again is ambiguous. With "a" in the buffer, a second "a"
    // searches for "aa" if the start node matches that; otherwise it is a repeat that looks for
    // the next match of "a".
    if (!backspace && CodePoints(SearchBuffer) == 1 && character == SearchBuffer) {
        text = SearchBuffer + character;
        repeat = !(start && DoIncrementalSearch(start, text) == 0);
        if (repeat)
            text = SearchBuffer;
    } else if (backspace) {
        // The buffer is shortened at once, hit or miss, while added characters are stored only
        // after a hit.
        DropLastCodePoint(SearchBuffer);
        text = SearchBuffer;
    } else {
        text = SearchBuffer + character;
    }

    auto step = [&](PArbolixNode node) -> PArbolixNode {
        switch (Search) {
        case TATIncrementalSearch::isVisibleOnly:
            return forward ? GetNextVisible(node) : GetPreviousVisible(node);
        case TATIncrementalSearch::isInitializedOnly:
            return forward ? GetNextInitialized(node) : GetPreviousNoInit(node);
        default:
            return forward ? GetNext(node) : GetPrevious(node);
        }
    };
    auto first = [&]() -> PArbolixNode {
        switch (Search) {
        case TATIncrementalSearch::isVisibleOnly:
            return forward ? GetFirstVisible() : GetLastVisible();
        case TATIncrementalSearch::isInitializedOnly:
            return forward ? GetFirstInitialized() : GetLastNoInit();
        default:
            return forward ? GetFirst() : GetLast();
        }
    };
    // Needed because the backward walk of this mode uses the NoInit methods, which do not filter
    // by vsInitialized themselves.
    auto counts = [&](PArbolixNode node) {
        return Search != TATIncrementalSearch::isInitializedOnly || HasNodeState(node, vsInitialized);
    };

    // When the text grows from "ab" to "abc" the current node may still match, so it is tried
    // first. A first character, a repeat or a backspace moves on from it.
    const bool includeStart = !SearchBuffer.empty() && start && !repeat && !backspace;
    PArbolixNode run = includeStart ? start : (start ? step(start) : first());
    PArbolixNode found = nullptr;
    bool firstStep = true;
    for (;;) {
        if (!run) {
            // Without a start node the walk began at the first node, so its end means that all
            // were tried; with one it wraps round once.
            if (!start)
                break;
            run = first();
            if (!run)
                break;
        }
        // Back at the start node the circle is complete. Only the very first step may test it, and
        // only with includeStart.
        if (run == start && !(firstStep && includeStart))
            break;
        firstStep = false;
        if (counts(run) && DoIncrementalSearch(run, text) == 0) {
            found = run;
            break;
        }
        run = step(run);
    }

    if (found) {
        ClearSelection();
        // A character that finds nothing is not added, so the next key extends the last text that
        // matched.
        SearchBuffer = text;
        LastSearchNode = found;
        SetFocusedNode(found);
        SetSelected(found, true);
    } else if (start && DoIncrementalSearch(start, text) != 0) {
        MessageBeep();
    }
    SetTreeTimer(SearchTimer, IncrementalSearchTimeout);
}

} // namespace arbolix
