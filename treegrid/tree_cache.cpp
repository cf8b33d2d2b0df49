// The tree state set, the hand-over of position-cache validation to the worker, the cache build
// the worker runs, and lookups through the cache.
#include "base_tree.h"
#include "worker_thread.h"

#include "components/loop/queued_calls.h"

#include <algorithm>

namespace arbolix {

namespace {
constexpr uint32_t CacheThreshold = 2000;
// A lookup by position walks at most this many rows from the nearer sample; 2,000 is a multiple so
// that every cache entry is also a sample.
constexpr uint32_t SampleInterval = 40;
static_assert(CacheThreshold % SampleInterval == 0);

// The last entry whose top is not below position, or end when there is none.
std::vector<TCacheEntry>::const_iterator EntryAfter(const std::vector<TCacheEntry> &entries, uint32_t position) {
    return std::upper_bound(entries.begin(), entries.end(), position,
                            [](uint32_t value, const TCacheEntry &entry) { return value < entry.AbsoluteTop; });
}
} // namespace

TArbolixTreeStates ChangeStatesToTreeStates(uint8_t set) {
    TArbolixTreeStates result = 0;
    if (set & csStopValidation)
        result |= tsStopValidation;
    if (set & csUseCache)
        result |= tsUseCache;
    if (set & csValidating)
        result |= tsValidating;
    if (set & csValidationNeeded)
        result |= tsValidationNeeded;
    return result;
}

TArbolixTreeStates TBaseArbolixTree::TreeStates() const {
    std::lock_guard<std::recursive_mutex> guard(StateLock);
    return States;
}

bool TBaseArbolixTree::ValidationStopped() const {
    std::lock_guard<std::recursive_mutex> guard(StateLock);
    return (States & tsStopValidation) != 0;
}

void TBaseArbolixTree::PostChangeState(uint8_t enter, uint8_t leave) {
    tvui::QueuePostedMessage(this, WM_CHANGESTATE, [this, enter, leave] { HandleChangeStateMessage(enter, leave); });
}

void TBaseArbolixTree::HandleChangeStateMessage(uint8_t enter, uint8_t leave) {
    DoStateChange(ChangeStatesToTreeStates(enter), ChangeStatesToTreeStates(leave));
    if ((enter & csUseCache) && HasMiscOption(toVariableNodeHeight))
        UpdateScrollBars(true);
}

void TBaseArbolixTree::InvalidateCache() {
    DoStateChange(tsValidationNeeded, tsUseCache);
    TopLevelIndexesDirty = true;
}

void TBaseArbolixTree::InterruptValidation() {
    const bool wasValidating = HasTreeState(tsValidating);
    DoStateChange(tsStopValidation, tsUseCache);
    if (TWorkerThread *worker = TWorkerThread::Instance())
        worker->RemoveTree(this);
    // A report the worker posted before it left would otherwise arrive after this change and
    // declare a cache valid that no longer fits the tree.
    const size_t dropped = tvui::RemovePostedMessages(this, WM_CHANGESTATE);
    if (wasValidating || dropped > 0) {
        if (HasTreeState(tsValidating))
            DoStateChange(0, tsValidating);
        InvalidateCache();
    }
}

void TBaseArbolixTree::ValidateCache() {
    InterruptValidation();
    Cache.clear();
    Samples.clear();
    CacheHasTail = false;
    if (HasTreeState(tsValidationNeeded) && Visible > CacheThreshold) {
        if (TWorkerThread *worker = TWorkerThread::Instance())
            worker->AddTree(this);
    }
}

bool TBaseArbolixTree::DoValidateCache() {
    if (ValidationStopped())
        return false;
    const uint32_t visible = Visible;
    Cache.assign(visible < 2 ? 0 : (visible + CacheThreshold - 1) / CacheThreshold, TCacheEntry{});
    const size_t sampleLimit = Cache.size() * (CacheThreshold / SampleInterval);
    Samples.clear();
    Samples.reserve(sampleLimit);
    const bool above = HasPaintOption(toChildrenAbove);
    PArbolixNode node = GetFirstVisibleNoInit(nullptr, true);
    uint32_t top = 0, index = 0, sampleIndex = 0, walked = 0;
    size_t written = 0;
    PArbolixNode last = nullptr;
    bool stopped = false;
    while (node) {
        if (ValidationStopped()) {
            stopped = true;
            break;
        }
        if (index == 0) {
            if (written >= Cache.size())
                break;
            Cache[written++] = {node, top};
        }
        if (sampleIndex == 0 && Samples.size() < sampleLimit)
            Samples.push_back({node, top});
        index = (index + 1) % CacheThreshold;
        sampleIndex = (sampleIndex + 1) % SampleInterval;
        top += node->NodeHeight;
        last = node;
        ++walked;
        node = GetNextVisibleNoInit(node, above);
    }
    CacheHasTail = false;
    if (!stopped && written < Cache.size() && last) {
        Cache.resize(written + 1);
        Cache[written] = {last, top};
        CacheHasTail = true;
    }
    return !stopped && walked > 1;
}

PArbolixNode TBaseArbolixTree::FindInPositionCache(PArbolixNode node, uint32_t &curPos) const {
    size_t low = 0, high = Cache.size();
    // The last entry that is not after node.
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (Cache[middle].Node && CompareNodePositions(Cache[middle].Node, node) > 0)
            high = middle;
        else
            low = middle + 1;
    }
    if (low == 0 || !Cache[low - 1].Node) {
        curPos = 0;
        return nullptr;
    }
    curPos = Cache[low - 1].AbsoluteTop;
    return Cache[low - 1].Node;
}

PArbolixNode TBaseArbolixTree::FindInPositionCache(uint32_t position, uint32_t &curPos) const {
    auto after = EntryAfter(Cache, position);
    if (after == Cache.begin() || !(after - 1)->Node) {
        curPos = 0;
        return nullptr;
    }
    curPos = (after - 1)->AbsoluteTop;
    return (after - 1)->Node;
}

// When the sample after the wanted row is nearer than the one before, the walk starts there and
// goes back over whole row blocks (a previous sibling's subtree, a parent's own row) to the block
// that holds the row; otherwise it keeps the sample before.
PArbolixNode TBaseArbolixTree::WalkBackFromNextSample(uint32_t wanted, PArbolixNode node, uint32_t &top,
                                                      bool filteredShown) const {
    auto after = EntryAfter(Samples, wanted);
    if (after == Samples.end())
        return node;
    if (node && after->AbsoluteTop - wanted >= wanted - top)
        return node;
    PArbolixNode run = after->Node;
    uint32_t runTop = after->AbsoluteTop;
    for (;;) {
        if (run->PrevSibling) {
            run = run->PrevSibling;
            runTop -= HasNodeState(run, vsVisible) ? run->TotalHeight : 0;
        } else {
            run = run->Parent;
            if (!run || run == Root)
                return node;
            runTop -= (HasNodeState(run, vsFiltered) && !filteredShown) ? 0 : run->NodeHeight;
        }
        if (wanted >= runTop) {
            top = runTop;
            return run;
        }
    }
}

PArbolixNode TBaseArbolixTree::GetNodeAt(int32_t y, uint32_t &nodeTop) {
    const uint32_t wanted = y < 1 ? 0 : static_cast<uint32_t>(y);
    uint32_t top = 0;
    PArbolixNode node = nullptr;
    const bool cached = HasTreeState(tsUseCache);
    if (cached) {
        auto after = EntryAfter(Samples, wanted);
        if (after != Samples.begin()) {
            node = (after - 1)->Node;
            top = (after - 1)->AbsoluteTop;
        }
    }
    if (!node) {
        top = 0;
        node = GetFirstVisibleNoInit(nullptr, true);
    }
    // With fixed heights in the plain order a shown node's subtree is one block of TotalHeight
    // rows from the node's top on: a block wholly above y is passed in one step.
    if (!HasMiscOption(toVariableNodeHeight) && !AboveOrder(true)) {
        const bool filteredShown = HasPaintOption(toShowFilteredNodes);
        if (cached)
            node = WalkBackFromNextSample(wanted, node, top, filteredShown);
        while (node) {
            const uint16_t states = LoadNodeStates(node);
            const uint32_t extent = (states & vsVisible) ? node->TotalHeight : 0;
            if (top + extent <= wanted) {
                top += extent;
                while (node != Root && !node->NextSibling)
                    node = node->Parent;
                node = node == Root ? nullptr : node->NextSibling;
                continue;
            }
            const uint32_t own = ((states & vsFiltered) && !filteredShown) ? 0 : node->NodeHeight;
            if (wanted < top + own) {
                nodeTop = top;
                return node;
            }
            top += own;
            node = node->FirstChild; // rows remain below: the node is expanded and has them
        }
        nodeTop = 0;
        return nullptr;
    }
    while (node) {
        const uint32_t height = GetNodeHeight(node);
        if (wanted < top + height) {
            nodeTop = top;
            return node;
        }
        top += height;
        node = GetNextVisibleNoInit(node, true);
    }
    nodeTop = 0;
    return nullptr;
}

} // namespace arbolix
