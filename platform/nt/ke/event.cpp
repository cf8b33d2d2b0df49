// Events: a notification event releases every waiter and stays set; a synchronization
// event releases one waiter and resets itself.
#include "internal/ke.h"

using namespace tvnt::internal;

extern "C" {

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    KiInitializeHeader(&Event->Header, Type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject,
                       State ? 1 : 0);
}

// Wait = TRUE promises a wait next; nothing is held across here, so it changes nothing.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    DispatcherGuard lock(KiDispatcherLock());
    LONG previous = Event->Header.SignalState;
    if (previous == 0) {
        Event->Header.SignalState = 1;
        KiSignalWaiters(&Event->Header);
    }
    return previous;
}

LONG KePulseEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    DispatcherGuard lock(KiDispatcherLock());
    LONG previous = Event->Header.SignalState;
    if (previous == 0) {
        Event->Header.SignalState = 1;
        KiSignalWaiters(&Event->Header);
    }
    Event->Header.SignalState = 0;
    return previous;
}

LONG KeResetEvent(PRKEVENT Event) {
    DispatcherGuard lock(KiDispatcherLock());
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

VOID KeClearEvent(PRKEVENT Event) {
    KeResetEvent(Event);
}

LONG KeReadStateEvent(PRKEVENT Event) {
    DispatcherGuard lock(KiDispatcherLock());
    return Event->Header.SignalState;
}

} // extern "C"
