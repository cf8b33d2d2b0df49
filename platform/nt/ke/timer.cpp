// Timers: one timer thread keeps the inserted timers ordered by due time and sleeps
// until the first is due (or the order changes). An expiring timer is signaled, queues
// its DPC and, when periodic, goes back in one period later.
#include <condition_variable>
#include <thread>

#include "internal/ke.h"

namespace tvnt::internal {
namespace {

// Sorted by ascending DueTime and guarded by the dispatcher lock. The head links to itself when
// the list is empty, and a linked timer has Header.Inserted set.
LIST_ENTRY TimerList = {&TimerList, &TimerList};
std::condition_variable_any TimerChanged; // waited on under a DispatcherGuard
// Changed under the dispatcher lock. While it is false KeSetTimerEx refuses timers, and the timer
// thread leaves its loop.
bool TimersRunning = false;
std::thread TimerThread;

PKTIMER TimerOf(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, KTIMER, TimerListEntry);
}

// Inserts in due-time order; returns true when the timer became the first one.
bool InsertTimer(PKTIMER timer) {
    PLIST_ENTRY entry = TimerList.Flink;
    // Equal due times are passed over, so timers due together expire in the order they were set: a
    // new 200 joining 100, 200, 300 lands between 200 and 300.
    while (entry != &TimerList && TimerOf(entry)->DueTime.QuadPart <= timer->DueTime.QuadPart)
        entry = entry->Flink;
    InsertTailList(entry, &timer->TimerListEntry); // before entry
    timer->Header.Inserted = 1;
    return TimerList.Flink == &timer->TimerListEntry;
}

void Expire(PKTIMER timer) {
    RemoveEntryList(&timer->TimerListEntry);
    timer->Header.Inserted = 0;
    // Saved before a period is added below, because the DPC receives the due time that has just
    // passed, split into two halves.
    ULARGE_INTEGER due = timer->DueTime;
    timer->Header.SignalState = 1;
    KiSignalWaiters(&timer->Header);
    if (timer->Period > 0) {
        // Period is in milliseconds and DueTime in 100 ns units, so a period of 50 adds 500000.
        // Adding to the old due time instead of the current time keeps a late expiry from shifting
        // the later ones.
        timer->DueTime.QuadPart += (ULONGLONG)timer->Period * 10000;
        InsertTimer(timer);
    }
    if (timer->Dpc != nullptr)
        KeInsertQueueDpc(timer->Dpc, (PVOID)(ULONG_PTR)due.u.LowPart, (PVOID)(ULONG_PTR)due.u.HighPart);
}

// Holds the dispatcher lock except while waiting. After each wait the loop starts over and reads
// the head again, since the timer it slept for may have been cancelled, moved or preceded by
// another.
void TimerThreadMain() {
    DispatcherGuard lock(KiDispatcherLock());
    while (TimersRunning) {
        if (IsListEmpty(&TimerList)) {
            TimerChanged.wait(lock);
            continue;
        }
        PKTIMER first = TimerOf(TimerList.Flink);
        if (first->DueTime.QuadPart <= KiInterruptTime())
            Expire(first);
        else
            TimerChanged.wait_until(lock, KiRealTimeOf(first->DueTime.QuadPart));
    }
}

} // namespace

void KiStartTimers() {
    DispatcherGuard lock(KiDispatcherLock());
    TimersRunning = true;
    TimerThread = std::thread(TimerThreadMain);
}

void KiStopTimers() {
    {
        // This scope must end before the join: the timer thread needs the lock to return from its
        // wait and see the cleared flag, so joining under it would deadlock.
        DispatcherGuard lock(KiDispatcherLock());
        TimersRunning = false;
        TimerChanged.notify_all();
    }
    if (TimerThread.joinable())
        TimerThread.join();
    // With the thread gone, the remaining timers are unlinked without being signaled. Clearing
    // Inserted keeps a later KeCancelTimer from unlinking them a second time.
    DispatcherGuard lock(KiDispatcherLock());
    while (!IsListEmpty(&TimerList))
        TimerOf(RemoveHeadList(&TimerList))->Header.Inserted = 0;
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    KiInitializeHeader(&Timer->Header, Type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject,
                       0);
    Timer->DueTime.QuadPart = 0;
    InitializeListHead(&Timer->TimerListEntry);
    Timer->Dpc = nullptr;
    Timer->Period = 0;
}

VOID KeInitializeTimer(PKTIMER Timer) {
    KeInitializeTimerEx(Timer, NotificationTimer);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    ULONGLONG due = KiTimeoutToDeadline(&DueTime);
    DispatcherGuard lock(KiDispatcherLock());
    if (!TimersRunning)
        KiBugCheck(INVALID_DATA_ACCESS_TRAP, (ULONG_PTR)Timer, 0, 0, 0, "KeSetTimer before the kernel was booted");
    BOOLEAN wasInserted = Timer->Header.Inserted;
    // A timer set again while pending must leave its old place before DueTime changes, or it would
    // be linked twice.
    if (wasInserted)
        RemoveEntryList(&Timer->TimerListEntry);
    Timer->Header.SignalState = 0;
    Timer->Header.Absolute = DueTime.QuadPart > 0;
    Timer->DueTime.QuadPart = due;
    Timer->Period = Period > 0 ? Period : 0;
    Timer->Dpc = Dpc;
    // Only a new head can need an earlier wake. If the old head was moved later instead, the
    // thread wakes at the old time, finds nothing due and waits again.
    if (InsertTimer(Timer))
        TimerChanged.notify_one();
    return wasInserted;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

// Leaves SignalState alone, so a timer that has expired stays signaled. The thread needs no
// notice: at worst it wakes once for nothing.
BOOLEAN KeCancelTimer(PKTIMER Timer) {
    DispatcherGuard lock(KiDispatcherLock());
    BOOLEAN wasInserted = Timer->Header.Inserted;
    if (wasInserted) {
        RemoveEntryList(&Timer->TimerListEntry);
        Timer->Header.Inserted = 0;
    }
    return wasInserted;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    DispatcherGuard lock(KiDispatcherLock());
    return Timer->Header.SignalState != 0;
}

} // extern "C"
