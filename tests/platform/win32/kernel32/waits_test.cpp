// Alertable waits run the thread's queued APCs and return WAIT_IO_COMPLETION; plain waits
// leave them queued.
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

#include "windows.h"

namespace {

// Checks waits, APC delivery, events, thread handles and critical sections with real threads and
// short timeouts. RecordApc appends its argument to Ran, so Ran shows which APCs ran and in what
// order. It is shared by the tests and has no lock: the APCs that write it are queued to the
// test's own thread, and each test that reads it clears it first.
std::vector<ULONG_PTR> Ran;

void RecordApc(ULONG_PTR value) {
    Ran.push_back(value);
}

struct WaitCase {
    const char *Name;
    // A plain function pointer, so the lambdas in the table cannot capture; the event comes in as
    // the argument.
    DWORD (*Wait)(HANDLE event);
    DWORD Expected;
    bool RunsApcs;
};

// The alertable rows have a long timeout that a queued APC cuts short. The plain rows must run out
// their 20 ms, because the APCs do not wake them.
const WaitCase kWaitCases[] = {
    {"SleepEx alertable", [](HANDLE) { return SleepEx(10000, TRUE); }, WAIT_IO_COMPLETION, true},
    {"SleepEx not alertable", [](HANDLE) { return SleepEx(20, FALSE); }, 0, false},
    {"single alertable", [](HANDLE e) { return WaitForSingleObjectEx(e, 10000, TRUE); }, WAIT_IO_COMPLETION, true},
    {"single plain", [](HANDLE e) { return WaitForSingleObject(e, 20); }, (DWORD)WAIT_TIMEOUT, false},
    {"multiple alertable",
     [](HANDLE e) {
         HANDLE both[2] = {e, e};
         return WaitForMultipleObjectsEx(2, both, FALSE, 10000, TRUE);
     },
     WAIT_IO_COMPLETION, true},
};

TEST(Waits, AlertableWaitsRunQueuedApcs) {
    for (const WaitCase &c : kWaitCases) {
        Ran.clear();
        // Manual-reset and never signalled, so a wait on it ends by an APC or by its timeout.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Two different values show that one alertable wait runs both APCs, in the order queued.
        ASSERT_NE(QueueUserAPC(RecordApc, GetCurrentThread(), 1), 0u) << c.Name;
        ASSERT_NE(QueueUserAPC(RecordApc, GetCurrentThread(), 2), 0u) << c.Name;
        EXPECT_EQ(c.Wait(event), c.Expected) << c.Name;
        std::vector<ULONG_PTR> expected;
        if (c.RunsApcs)
            expected = {1, 2};
        EXPECT_EQ(Ran, expected) << c.Name;
        SleepEx(0, TRUE); // drain what a plain wait left
        CloseHandle(event);
    }
}

// The event thread shape the library uses: a thread in a SleepEx loop gets APCs queued
// from another thread through a duplicated handle.
std::atomic<int> Delivered{0};
std::atomic<DWORD> DeliveredOn{0};

// SleepEx returns after running APCs, so the loop goes back to wait for more. The thread has no
// way out by itself and must be terminated.
DWORD SleepLoop(LPVOID) {
    for (;;)
        SleepEx(10000, TRUE);
}

TEST(Waits, ApcQueuedFromAnotherThreadRunsOnTheTarget) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, SleepLoop, nullptr, 0, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(QueueUserAPC(
                  [](ULONG_PTR) {
                      // The id is stored before the count goes up, so a reader who sees Delivered
                      // change also sees the right id.
                      DeliveredOn = GetCurrentThreadId();
                      ++Delivered;
                  },
                  thread, 0),
              0u);
    // Waits up to 500 times 2 ms, about a second, and stops as soon as the APC has run.
    for (int i = 0; i < 500 && Delivered == 0; ++i)
        Sleep(2);
    EXPECT_EQ(Delivered, 1);
    EXPECT_EQ(DeliveredOn, id);
    ASSERT_TRUE(TerminateThread(thread, 7));
    // Termination need not be finished when the call returns; the exit code is read after the
    // handle is signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
}

TEST(Waits, AutoResetEventReleasesOneWaiter) {
    // Auto-reset and signalled from the start: the first wait uses up the signal and the second
    // times out.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), (DWORD)WAIT_TIMEOUT);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {event, manual};
    SetEvent(manual);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), (DWORD)WAIT_TIMEOUT); // all or nothing
    // The auto-reset event is already spent, so the manual one at index 1 satisfies the wait.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(event);
    // Waiting for both resets the auto-reset event but leaves the manual one signalled, as the
    // next two waits show.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject((HANDLE)(ULONG_PTR)0x7777, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(event);
    CloseHandle(manual);
}

TEST(Waits, DuplicatedCurrentThreadHandleNamesThisThread) {
    HANDLE real = nullptr;
    // GetCurrentThread gives a pseudo-handle that means whichever thread uses it. The duplicate is
    // a real handle that still names this thread when used elsewhere.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetThreadId(real), GetCurrentThreadId());
    Ran.clear();
    QueueUserAPC(RecordApc, real, 9);
    // Even a zero timeout runs an APC that is already queued.
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(Ran, std::vector<ULONG_PTR>{9});
    CloseHandle(real);
}

TEST(Waits, CriticalSectionIsReentrant) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    LONG shared = 0;
    HANDLE other = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto *s = static_cast<CRITICAL_SECTION *>(p);
            // Trying instead of entering matters here: this thread holds the section while it
            // waits without limit, so a blocking enter would never end.
            return TryEnterCriticalSection(s) ? 1 : 0;
        },
        &section, 0, nullptr);
    WaitForSingleObject(other, INFINITE);
    // Starts at 9 so that the 0 below must have come from the other thread.
    DWORD code = 9;
    GetExitCodeThread(other, &code);
    EXPECT_EQ(code, 0u); // held by this thread
    // Entered twice, so it takes two leaves to release it.
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_EQ(InterlockedIncrement(&shared), 1);
    DeleteCriticalSection(&section);
    CloseHandle(other);
}

} // namespace
