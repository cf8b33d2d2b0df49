/*
 * Provides the clock and repeating timers in two forms: GLib timeouts on the main loop, and a
 * manual clock that moves only in Advance. GetTimerSource chooses the installed source, else the
 * GLib one. Both run ticks through Application.Guard and keep the function alive during the call,
 * so a tick may stop its own timer.
 */
#include "timer_source.h"

#include "application.h"
#include "main_thread.h"

#include <glib.h>

#include <algorithm>

namespace tvui {

namespace {

// GLib's timeouts on the default main context; each tick runs under the application's
// exception handler, since an exception must not unwind through GLib's frames.
class TGlibTimerSource : public TTimerSource {
public:
    // Microseconds become milliseconds cut to 32 bits, which wrap after about 49.7 days; unsigned
    // differences stay right across one wrap.
    uint32_t Now() override { return static_cast<uint32_t>(g_get_monotonic_time() / 1000); }

    TTimerHandle Start(uint32_t interval, std::function<void()> tick) override {
        CheckMainThread("TTimerSource::Start");
        auto *call = new std::function<void()>(std::move(tick));
        guint id = g_timeout_add_full(
            G_PRIORITY_DEFAULT, std::max<uint32_t>(interval, 1),
            [](gpointer data) -> gboolean {
                auto *fn = static_cast<std::function<void()> *>(data);
                // The tick may stop its own timer, which frees fn: call a copy.
                std::function<void()> copy = *fn;
                Application.Guard(copy);
                return G_SOURCE_CONTINUE;
            },
            call, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
        return id;
    }

    void Stop(TTimerHandle timer) override {
        if (timer != 0)
            g_source_remove(static_cast<guint>(timer));
    }
};

TGlibTimerSource MainLoopSource;
TTimerSource *Installed = nullptr;

} // namespace

TTimerSource &GetTimerSource() {
    return Installed ? *Installed : MainLoopSource;
}
void SetTimerSource(TTimerSource *source) {
    Installed = source;
}
uint32_t GetTickCount() {
    return GetTimerSource().Now();
}

TTimerHandle TManualTimerSource::Start(uint32_t interval, std::function<void()> tick) {
    interval = std::max<uint32_t>(interval, 1);
    TTimerHandle id = Next++;
    Timers[id] = {Time64 + interval, interval, std::make_shared<std::function<void()>>(std::move(tick))};
    return id;
}

void TManualTimerSource::Stop(TTimerHandle timer) {
    Timers.erase(timer);
}

void TManualTimerSource::Advance(uint32_t milliseconds) {
    const uint64_t target = Time64 + milliseconds;
    for (;;) {
        auto due = Timers.end();
        // Searches again after each tick, since a tick may start or stop timers. The strict
        // comparison gives equal moments to the lowest handle, the timer started first.
        for (auto it = Timers.begin(); it != Timers.end(); ++it)
            if (it->second.Due <= target && (due == Timers.end() || it->second.Due < due->second.Due))
                due = it;
        if (due == Timers.end())
            break;
        Time64 = due->second.Due;
        Time = static_cast<uint32_t>(Time64);
        // The next moment is set before the tick, which may erase this entry. A 250 ms timer
        // started at 0 ticks at 250 and 500 during Advance(600); its next moment is 750 and the
        // clock ends at 600.
        due->second.Due += due->second.Interval;
        std::shared_ptr<std::function<void()>> tick = due->second.Tick;
        Application.Guard(*tick);
    }
    Time64 = target;
    Time = static_cast<uint32_t>(Time64);
}

} // namespace tvui
