// Unnamed events. Named events would need a namespace shared between processes that
// nothing here asks for, so a name is refused.
#include "kernel32/objects.h"
#include "synchapi.h"

using namespace tvwin32;

namespace {
struct EventObject : Waitable {
    EventObject() : Waitable(ObjectKind::Event) {}
};

BOOL SetEventState(HANDLE hEvent, bool signaled) {
    auto event = ReferenceHandleAs<EventObject>(hEvent, ObjectKind::Event);
    if (!event)
        return FALSE;
    std::lock_guard lock(WaitLock());
    event->Signaled = signaled;
    if (signaled)
        WaitChanged().notify_all();
    return TRUE;
}
} // namespace

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    if (lpName && *lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto event = std::make_shared<EventObject>();
    event->AutoReset = !bManualReset;
    event->Signaled = bInitialState != FALSE;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(event);
}

extern "C" BOOL SetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, true);
}
extern "C" BOOL ResetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, false);
}
