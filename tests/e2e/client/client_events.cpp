// Events as a second process sees them: the library's callback runs on its event thread.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "client.h"
#include "tvapi.h"

namespace {

std::mutex Lock;
std::condition_variable Changed;
std::vector<std::pair<TvVolumeHandle, ULONG>> Seen;

// Runs on the library's event thread while RunEvents waits, so Seen is touched only under Lock.
ULONG Record(TvVolumeHandle handle, ULONG event) {
    std::lock_guard guard(Lock);
    Seen.push_back({handle, event});
    Changed.notify_all();
    return 0;
}

} // namespace

int RunEvents() {
    if (!TvapiInitialize(Record)) {
        std::printf("cannot initialise tvapi (err %lu)\n", (unsigned long)TvapiGetErrorCode());
        return 1;
    }
    std::printf("ready\n");
    // A piped stdout is buffered, and a reader waiting for this line would not get it before the
    // program ends.
    std::fflush(stdout);
    std::unique_lock guard(Lock);
    // The predicate is tested before the first wait, so a destruction recorded earlier still
    // counts. The lock is held again afterwards, which keeps Seen still while it is printed.
    bool destroyed = Changed.wait_for(guard, std::chrono::seconds(30), [] {
        for (auto &[handle, event] : Seen)
            if (event == TV_EVENT_DESTROYED)
                return true;
        return false;
    });
    std::set<TvVolumeHandle> volumes;
    std::printf("events:");
    ULONG last = 0;
    for (auto &[handle, event] : Seen) {
        volumes.insert(handle);
        // Only neighbours are merged: 4 3 3 2 5 prints as 4 3 2 5, but 3 2 3 stays whole.
        if (event != last)
            std::printf(" %lu", (unsigned long)event);
        last = event;
    }
    std::printf("\nvolumes: %zu\n%s\n", volumes.size(), destroyed ? "destroyed" : "timed out");
    return 0;
}
