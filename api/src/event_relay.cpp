// The engine's volume events: APCs queued to NotifyThread, which marks what changed in the
// cache and then calls the caller's callback with the lock released.
#include "tvapi_internal.h"

namespace tvapi {
namespace {

void NotifyDispatch(TvVolumeHandle handle, ULONG event) {
    {
        // The event says what changed, not how: the entry is read again when next used. A
        // handle comes from the volume's address, so a volume made where a destroyed one was
        // gets its handle again, and the old volume's last-reference event can come after the
        // new one was cached: read again, a handle that answers names a live volume.
        LockScope lock;
        if (event == TV_EVENT_CREATED)
            CacheNoteCreated(handle);
        else if (event == TV_EVENT_EJECT_REQUESTED || event == TV_EVENT_LINKS_CHANGED ||
                 event == TV_EVENT_LAST_REFERENCE)
            CacheMarkStale(handle);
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
