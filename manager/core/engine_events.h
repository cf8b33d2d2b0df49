// Engine events in the manager: copied on the library's notification thread, queued to the
// main thread and handled there; and the list through which an unmount waits for a volume to
// be gone.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "engine_connection.h"
#include "user_volume_list.h"

namespace mgr {

// Handles of volumes the engine reported removed that nobody has collected yet.
class TVolumeHandleList {
public:
    void Add(TvVolumeHandle handle);
    // Removes the handle when present; whether it was.
    bool Collect(TvVolumeHandle handle);
    size_t Count() const;

private:
    mutable std::mutex Lock;
    std::vector<TvVolumeHandle> Handles;
};

// After an unmount request returned: polls every poll interval until the handle was reported
// removed or more than limit has passed; whether it was.
bool WaitForVolumeGone(TVolumeHandleList &handles, TvVolumeHandle handle,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(60000),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// The current local time in days since 1899-12-30.
double LocalTimeStamp();

class TEngineEvents {
public:
    // What the window layer does for the events (any may be empty).
    struct THooks {
        // The interactive unmount (save first, wait card, forced unmount offered); whether the
        // volume was unmounted.
        std::function<bool(TDismountable &volume)> UnmountVolume;
        std::function<void()> RefreshView;
        // An image-backed volume was unmounted on the system's request.
        std::function<void()> OpenVolumesChanged;
    };

    TEngineEvents(TUserVolumeList &volumes, TVolumeHandleList &handles, THooks hooks);
    // Queued calls not yet run are dropped.
    ~TEngineEvents();
    TEngineEvents(const TEngineEvents &) = delete;
    TEngineEvents &operator=(const TEngineEvents &) = delete;

    // On the library's thread: copies the event and queues its dispatch to the main thread.
    void OnEngineEvent(const TEngineEvent *event);
    // A handler for ConnectEngine that calls OnEngineEvent.
    TEngineEventHandler Handler();
    // On the main thread.
    void DispatchEngineEvent(const TEngineEvent &event);

    void HandleEjectRequest(const TEngineEvent &event);
    void RefreshAllVolumes();
    void SetSavingState(TUserVolume &disk, bool started);

private:
    void RefreshView();

    TUserVolumeList &Volumes;
    TVolumeHandleList &Handles;
    THooks Hooks;
};

} // namespace mgr
