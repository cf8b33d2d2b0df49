// The one clock and timer source of the component library. Every timer (TTimer, window timers by
// id, the layer's own repeats) and every millisecond reading goes through the source in use, so a
// test installs a TManualTimerSource and steps time without sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tvui {

using TTimerHandle = uint64_t; // 0 is no timer

class TTimerSource {
public:
    virtual ~TTimerSource() = default;
    // Milliseconds of a monotonic clock (wraps as the system's millisecond counter does).
    virtual uint32_t Now() = 0;
    // Calls tick every interval milliseconds (at least 1) on the main thread until stopped.
    virtual TTimerHandle Start(uint32_t interval, std::function<void()> tick) = 0;
    // Stops a timer; a stopped or unknown handle is ignored. A timer may stop itself in its tick.
    virtual void Stop(TTimerHandle timer) = 0;
};

// The source in use: the installed one, else the main loop's own (GLib timeouts, monotonic clock).
TTimerSource &GetTimerSource();
// Installs a source (null goes back to the main loop's); timers already started stay with the
// source that started them.
void SetTimerSource(TTimerSource *source);
// The millisecond clock of the source in use (timeGetTime, GetTickCount).
uint32_t GetTickCount();

// Time that moves only when told: Advance fires every timer that falls due, in order of time,
// each at its own moment (Now() reads that moment inside the tick).
class TManualTimerSource : public TTimerSource {
public:
    uint32_t Now() override { return Time; }
    TTimerHandle Start(uint32_t interval, std::function<void()> tick) override;
    void Stop(TTimerHandle timer) override;
    void Advance(uint32_t milliseconds);
    size_t Count() const { return Timers.size(); }

private:
    struct TEntry {
        uint64_t Due;
        uint32_t Interval;
        std::shared_ptr<std::function<void()>> Tick;
    };
    uint64_t Time64 = 0;
    uint32_t Time = 0;
    TTimerHandle Next = 1;
    std::map<TTimerHandle, TEntry> Timers;
};

} // namespace tvui
