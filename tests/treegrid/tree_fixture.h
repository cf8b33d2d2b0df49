// What the tree-grid's tests share: a tree whose nodes carry 8 bytes of data, and waiting for the
// worker's posted reports as the main loop would deliver them.
#pragma once

#include "treegrid/base_tree.h"
#include "treegrid/worker_thread.h"

#include "components/loop/queued_calls.h"

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace arbolix_test {

// Delivers the posted reports until the condition holds; false after 30 s.
template <typename Condition> bool DeliverUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        tvui::RunQueuedCalls();
        std::this_thread::yield();
    }
    return true;
}

} // namespace arbolix_test

namespace arbolix_test {

// A tree that says it has a window and counts what its changes ask of it.
class WindowedTree : public arbolix::TBaseArbolixTree {
public:
    bool HandleAllocated() const override { return Windowed; }
    void Invalidate() override { ++Invalidations; }
    void UpdateScrollBars(bool) override { ++ScrollBarUpdates; }
    void SetRedraw(bool redraw) override { RedrawSwitches.push_back(redraw); }
    std::vector<bool> RedrawSwitches;
    void RecreateWnd() override { ++Recreations; }
    void RedrawFrame() override { ++FrameRedraws; }
    bool ThemesActive() const override { return true; }
    // Timers run only when a test fires them.
    void SetTreeTimer(uintptr_t id, uint32_t interval) override { Timers[id] = interval; }
    void KillTreeTimer(uintptr_t id) override { Timers.erase(id); }
    bool FireTimer(uintptr_t id) {
        if (!Timers.count(id))
            return false;
        HandleTimer(id);
        return true;
    }
    void MessageBeep() override { ++Beeps; }
    std::map<uintptr_t, uint32_t> Timers;
    int Beeps = 0;
    bool Windowed = true;
    int Invalidations = 0, Recreations = 0, FrameRedraws = 0, ScrollBarUpdates = 0;
    void Reset() { Invalidations = Recreations = FrameRedraws = ScrollBarUpdates = 0; }
};

} // namespace arbolix_test
