/*
 * Holds pending calls in one list under one lock and drains it on the main thread. Push appends
 * from any thread and asks GLib for a drain only when none is scheduled, so a burst of calls
 * shares one idle source. RunQueuedCalls takes entries from the front and runs each with the lock
 * released, so a call may itself queue, remove or count others. After CloseQueuedCalls new calls
 * are dropped until OpenQueuedCalls.
 */
#include "queued_calls.h"

#include "application.h"
#include "main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace tvui {

namespace {

struct TEntry {
    TCallTarget Target;
    uint32_t Message; // 0: a queued call
    std::function<void()> Call;
};

std::mutex Lock;
std::deque<TEntry> Pending;
bool Scheduled = false;
bool Closed = false;

gboolean RunFromLoop(gpointer) {
    RunQueuedCalls();
    return G_SOURCE_REMOVE;
}

void Push(TEntry entry) {
    // Destroying a call destroys what it captured, whose destructors may come back to this queue;
    // under the lock that would deadlock.
    std::function<void()> dropped; // destroyed outside the lock
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Closed) {
            dropped = std::move(entry.Call);
        } else {
            Pending.push_back(std::move(entry));
            if (!Scheduled) {
                Scheduled = true;
                // g_idle_add is safe from any thread and wakes the main context.
                g_idle_add_full(G_PRIORITY_DEFAULT, RunFromLoop, nullptr, nullptr);
            }
        }
    }
}

template <typename Match> size_t RemoveWhere(Match match) {
    std::deque<TEntry> removed; // their calls are destroyed outside the lock
    {
        std::lock_guard<std::mutex> guard(Lock);
        for (auto it = Pending.begin(); it != Pending.end();) {
            if (match(*it)) {
                removed.push_back(std::move(*it));
                it = Pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    return removed.size();
}

} // namespace

void QueueAsyncCall(TCallTarget target, std::function<void()> call) {
    Push({target, 0, std::move(call)});
}

void QueuePostedMessage(TCallTarget target, uint32_t message, std::function<void()> deliver) {
    Push({target, message, std::move(deliver)});
}

void RemoveAsyncCalls(TCallTarget target) {
    RemoveWhere([&](const TEntry &e) { return e.Target == target; });
}

size_t RemovePostedMessages(TCallTarget target, uint32_t message) {
    return RemoveWhere([&](const TEntry &e) { return e.Target == target && e.Message == message; });
}

size_t PendingCalls(TCallTarget target, uint32_t message) {
    std::lock_guard<std::mutex> guard(Lock);
    size_t n = 0;
    for (const TEntry &e : Pending)
        n += e.Target == target && (message == 0 || e.Message == message);
    return n;
}

void RunQueuedCalls() {
    CheckMainThread("RunQueuedCalls");
    size_t round;
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Cleared before the round starts, so a call queued from here on schedules its own run.
        // With two entries pending, a third queued by the first waits for that run.
        Scheduled = false;
        round = Pending.size();
    }
    // One call at a time, so that a call removed by an earlier one in this round never runs.
    for (; round > 0; --round) {
        TEntry entry;
        {
            std::lock_guard<std::mutex> guard(Lock);
            // The count is only an upper limit: an earlier call may have removed entries or run
            // them in a nested round.
            if (Pending.empty())
                break;
            entry = std::move(Pending.front());
            Pending.pop_front();
        }
        Application.Guard(entry.Call);
    }
}

void CloseQueuedCalls() {
    // Declared before the guard, so the dropped calls are destroyed after the lock is released.
    std::deque<TEntry> dropped;
    std::lock_guard<std::mutex> guard(Lock);
    Closed = true;
    dropped.swap(Pending);
}

void OpenQueuedCalls() {
    std::lock_guard<std::mutex> guard(Lock);
    Closed = false;
}

} // namespace tvui
