// The engine's volume events: APCs queued to NotifyThread, which brings the cache up to
// date and then calls the caller's callback with the lock released.
#include "tvapi_internal.h"

namespace tvapi {
namespace {

void NotifyDispatch(TvVolumeHandle handle, ULONG event) {
    if (event == TV_EVENT_EJECT_REQUESTED || event == TV_EVENT_LINKS_CHANGED) {
        LockScope lock;
        CacheRefreshEntry(handle);
    } else if (event == TV_EVENT_CREATED) {
        LockScope lock;
        // A volume made by any process: the cache knows it without a search. This process's
        // own creation may have been cached (and given a letter) before its event arrives.
        if (!CacheLookup(handle))
            CacheAddCreated(handle, 0);
    } else if (event == TV_EVENT_LAST_REFERENCE) {
        LockScope lock;
        // A handle comes from the volume's address, so a volume made where a destroyed one
        // was gets its handle again, and the old volume's event can arrive after the new
        // one was cached. A dying volume no longer answers; a handle that answers names a
        // live volume, whose entry stays.
        if (CacheLookup(handle) && DevQueryVolume(handle, QueryTargets{}))
            CacheRefreshEntry(handle);
        else
            CacheRemoveEntry(handle);
    }
    // Written once under the lock before the first event can be dispatched to it.
    TvapiNotifyCallback callback;
    {
        LockScope lock;
        callback = StoredCallback;
    }
    if (callback)
        callback(handle, event);
}

} // namespace

DWORD NotifyThreadProc(LPVOID) {
    for (;;)
        SleepEx(10000, TRUE);
}

void NotifyApcRoutine(PVOID handle, PVOID event, PVOID) {
    NotifyDispatch((TvVolumeHandle)(ULONG_PTR)handle, (ULONG)(ULONG_PTR)event);
}

} // namespace tvapi
