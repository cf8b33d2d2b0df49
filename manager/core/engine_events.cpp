/*
 * Carries engine events from the notification thread to the main thread and acts on them there.
 * OnEngineEvent only copies and queues; DispatchEngineEvent later updates the volume list, runs
 * the window layer's hooks or records a removed handle. That record is what WaitForVolumeGone
 * polls for, so the handle list has its own lock while the volume list is used without one.
 */
#include "engine_events.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "components/loop/queued_calls.h"

namespace mgr {

// Duplicates are kept, and one Collect takes out one entry.
void TVolumeHandleList::Add(TvVolumeHandle handle) {
    std::lock_guard<std::mutex> guard(Lock);
    Handles.push_back(handle);
}

// Search and removal share one lock, so two waiters cannot both collect a single report.
bool TVolumeHandleList::Collect(TvVolumeHandle handle) {
    std::lock_guard<std::mutex> guard(Lock);
    auto found = std::find(Handles.begin(), Handles.end(), handle);
    if (found == Handles.end())
        return false;
    Handles.erase(found);
    return true;
}

size_t TVolumeHandleList::Count() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Handles.size();
}

// Must not run on the thread that runs the queued calls: the handle arrives through
// DispatchEngineEvent, which cannot run while that thread sleeps here.
bool WaitForVolumeGone(TVolumeHandleList &handles, TvVolumeHandle handle, std::chrono::milliseconds limit,
                       std::chrono::milliseconds poll) {
    std::chrono::milliseconds waited{0};
    for (;;) {
        std::this_thread::sleep_for(poll);
        if (handles.Collect(handle))
            return true;
        // Adds up the requested sleeps, not clock time, so poll must be above zero for the limit
        // to be reached. With the defaults the 601st miss makes 60100 and gives up.
        waited += poll;
        if (waited > limit)
            return false;
    }
}

double LocalTimeStamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    double unixDays = duration<double>(now.time_since_epoch()).count() / 86400.0;
    constexpr double kUnixEpochInDays = 25569.0; // 1970-01-01 counted from 1899-12-30
    // Noon UTC on 1970-01-02 in a zone one hour ahead gives 25569 + 1.5 + 0.0417 = 25570.5417. The
    // offset comes from localtime_r and so includes summer time.
    return kUnixEpochInDays + unixDays + (double)local.tm_gmtoff / 86400.0;
}

TEngineEvents::TEngineEvents(TUserVolumeList &volumes, TVolumeHandleList &handles, THooks hooks)
    : Volumes(volumes), Handles(handles), Hooks(std::move(hooks)) {}

TEngineEvents::~TEngineEvents() {
    // Queued calls hold a bare pointer to this object. So does the function from Handler, hence
    // the engine must be disconnected before this runs.
    tvui::RemoveAsyncCalls(this);
}

void TEngineEvents::OnEngineEvent(const TEngineEvent *event) {
    TEngineEvent copy = *event;
    tvui::QueueAsyncCall(this, [this, copy] { DispatchEngineEvent(copy); });
}

TEngineEventHandler TEngineEvents::Handler() {
    return [this](const TEngineEvent *event) { OnEngineEvent(event); };
}

void TEngineEvents::DispatchEngineEvent(const TEngineEvent &event) {
    switch (event.Kind) {
    case ekEjectRequested:
        HandleEjectRequest(event);
        break;
    case ekVolumesChanged:
        RefreshAllVolumes();
        break;
    case ekRemoved:
        Handles.Add(event.Handle);
        RefreshView();
        break;
    case ekSaveStarted:
    case ekSaveEnded:
        // A handle that is not in the list, such as one of a volume opened elsewhere, is ignored.
        if (TUserVolume *disk = Volumes.FindVolumeByHandle(event.Handle))
            SetSavingState(*disk, event.Kind == ekSaveStarted);
        break;
    default:
        break;
    }
}

void TEngineEvents::HandleEjectRequest(const TEngineEvent &event) {
    if (event.Handle == 0)
        return;
    for (size_t i = 0; i < Volumes.Count(); ++i) {
        TUserVolume &disk = Volumes[i];
        if (disk.GetHandle() != event.Handle)
            continue;
        // Without the hook nothing is unmounted. The view is refreshed even when the unmount did
        // not happen.
        if (Hooks.UnmountVolume && Hooks.UnmountVolume(disk))
            Volumes.Update(disk, disk.GetCaption());
        RefreshView();
    }
    TOpenVolumeList open(ovImage);
    for (const auto &volume : open) {
        if (volume->GetHandle() != event.Handle)
            continue;
        if (Hooks.UnmountVolume && Hooks.UnmountVolume(*volume) && Hooks.OpenVolumesChanged)
            Hooks.OpenVolumesChanged();
    }
}

void TEngineEvents::RefreshAllVolumes() {
    Volumes.RefreshAll();
    RefreshView();
}

void TEngineEvents::SetSavingState(TUserVolume &disk, bool started) {
    // -1 marks a save in progress; its end replaces it with the time.
    disk.LastSaved = started ? -1 : LocalTimeStamp();
    RefreshView();
}

void TEngineEvents::RefreshView() {
    if (Hooks.RefreshView)
        Hooks.RefreshView();
}

} // namespace mgr
