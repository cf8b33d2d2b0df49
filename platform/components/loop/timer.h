// Timers on the main thread from the clock and timer source in use: TTimer (the component
// library's timer) and timers by owner and id (the window timers of SetTimer and KillTimer).
#pragma once

#include "timer_source.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace tvui {

// Runs OnTimer every Interval milliseconds while Enabled, Interval > 0 and OnTimer is set.
class TTimer {
public:
    TTimer() = default;
    ~TTimer() { Stop(); }
    TTimer(const TTimer &) = delete;
    TTimer &operator=(const TTimer &) = delete;

    uint32_t GetInterval() const { return Interval; }
    void SetInterval(uint32_t interval);
    bool GetEnabled() const { return Enabled; }
    void SetEnabled(bool enabled);
    void SetOnTimer(std::function<void()> handler);
    bool Running() const { return Handle != 0; }

private:
    void Restart();
    void Stop();
    uint32_t Interval = 1000;
    bool Enabled = true;
    std::function<void()> OnTimer;
    TTimerSource *Source = nullptr;
    TTimerHandle Handle = 0;
};

// Timers known by (owner, id): setting an existing one restarts it with the new interval.
class TIdTimers {
public:
    ~TIdTimers();
    void Set(const void *owner, uintptr_t id, uint32_t interval, std::function<void()> tick);
    // False when no such timer runs.
    bool Kill(const void *owner, uintptr_t id);
    void KillAll(const void *owner);
    bool Running(const void *owner, uintptr_t id) const { return Timers.count({owner, id}) != 0; }

private:
    struct TEntry {
        TTimerSource *Source;
        TTimerHandle Handle;
    };
    std::map<std::pair<const void *, uintptr_t>, TEntry> Timers;
};

// The window timers of the process.
TIdTimers &WindowTimers();

} // namespace tvui
