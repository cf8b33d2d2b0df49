/*
 * Changes a timer by stopping it and starting another: TTimer does so on each new setting,
 * TIdTimers when a key is set again. Both keep the source next to the handle, so a timer can be
 * stopped after a different source was installed.
 */
#include "timer.h"

#include "main_thread.h"

namespace tvui {

void TTimer::SetInterval(uint32_t interval) {
    // Setting the same interval leaves the current period running; a different one begins a full
    // new period.
    if (interval == Interval)
        return;
    Interval = interval;
    Restart();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == Enabled)
        return;
    Enabled = enabled;
    Restart();
}

void TTimer::SetOnTimer(std::function<void()> handler) {
    OnTimer = std::move(handler);
    Restart();
}

void TTimer::Stop() {
    if (Handle != 0)
        Source->Stop(Handle);
    Handle = 0;
}

void TTimer::Restart() {
    CheckMainThread("TTimer");
    Stop();
    if (!Enabled || Interval == 0 || !OnTimer)
        return;
    Source = &GetTimerSource();
    Handle = Source->Start(Interval, [this] {
        // The handler may free or reconfigure the timer: call a copy.
        std::function<void()> handler = OnTimer;
        handler();
    });
}

TIdTimers::~TIdTimers() {
    for (auto &[key, entry] : Timers)
        entry.Source->Stop(entry.Handle);
}

void TIdTimers::Set(const void *owner, uintptr_t id, uint32_t interval, std::function<void()> tick) {
    CheckMainThread("SetTimer");
    Kill(owner, id);
    TTimerSource &source = GetTimerSource();
    Timers[{owner, id}] = {&source, source.Start(interval, std::move(tick))};
}

bool TIdTimers::Kill(const void *owner, uintptr_t id) {
    auto it = Timers.find({owner, id});
    if (it == Timers.end())
        return false;
    it->second.Source->Stop(it->second.Handle);
    Timers.erase(it);
    return true;
}

void TIdTimers::KillAll(const void *owner) {
    // Keys sort by owner, then id, so the search from id 0 lands on the owner's first timer and
    // the loop ends at the next owner.
    for (auto it = Timers.lower_bound({owner, 0}); it != Timers.end() && it->first.first == owner;) {
        it->second.Source->Stop(it->second.Handle);
        it = Timers.erase(it);
    }
}

TIdTimers &WindowTimers() {
    static TIdTimers timers;
    return timers;
}

} // namespace tvui
