/*
 * Queues user APCs to a real worker thread and checks where, with what and whether they run. Each
 * test creates a UserThread, queues while it is held at its first wait, then calls Finish to let
 * it go on, end and be joined. Results are read after that join, so the worker is no longer
 * writing them.
 */
#include "apc.h"

#include "kernel_fixture.h"

#include <nt/kernel.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

class ApcTest : public KernelTest {};

struct Delivery {
    std::atomic<int> runs{0};
    PVOID context = nullptr;
    PVOID argument1 = nullptr;
    // Starts as non-null, so the null seen later proves that the routine wrote it.
    PVOID argument2 = reinterpret_cast<PVOID>(1);
    PKTHREAD ranOn = nullptr;
};

void UserRoutine(PVOID context, PVOID argument1, PVOID argument2) {
    auto *delivery = static_cast<Delivery *>(context);
    delivery->context = context;
    delivery->argument1 = argument1;
    delivery->argument2 = argument2;
    delivery->ranOn = KeGetCurrentThread();
    delivery->runs++;
}

// A user-process thread that hands out its referenced thread object, then waits as told.
struct UserThread {
    explicit UserThread(bool alertable) {
        KeInitializeEvent(&go, NotificationEvent, FALSE);
        KeInitializeEvent(&never, NotificationEvent, FALSE);
        std::promise<PKTHREAD> started;
        auto ready = started.get_future();
        worker = std::thread([this, alertable, &started] {
            tvnt::BecomeUserThread();
            PKTHREAD self = KeGetCurrentThread();
            // Keeps the thread object valid after the thread has ended, until Finish drops the
            // reference.
            ObReferenceObject(self);
            started.set_value(self);
            // Not alertable, so a user APC queued meanwhile stays pending.
            KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
            if (alertable) {
                LARGE_INTEGER timeout;
                // Negative means relative, in units of 100 ns: 5000 ms, a bound in case no APC
                // arrives.
                timeout.QuadPart = -5000 * 10000LL;
                // Nothing sets this event; only an APC or the timeout ends the wait.
                waitStatus = KeWaitForSingleObject(&never, UserRequest, UserMode, TRUE, &timeout);
            }
        });
        thread = ready.get();
    }
    // Must be called once per object, since destroying a std::thread that wasn't joined ends the
    // process.
    void Finish() {
        KeSetEvent(&go, 0, FALSE);
        worker.join();
        ObDereferenceObject(thread);
    }
    KEVENT go, never;
    std::thread worker;
    PKTHREAD thread = nullptr;
    NTSTATUS waitStatus = STATUS_PENDING;
};

TEST_F(ApcTest, UserRoutineRunsInTheTargetThreadWithItsContext) {
    UserThread target(true);
    Delivery delivery;
    ASSERT_EQ(PxQueueUserApc(target.thread, UserRoutine, nullptr, &delivery, reinterpret_cast<PVOID>(7)),
              STATUS_SUCCESS);
    target.Finish();
    EXPECT_EQ(target.waitStatus, STATUS_USER_APC);
    EXPECT_EQ(delivery.runs.load(), 1);
    EXPECT_EQ(delivery.context, &delivery) << "the caller's context, not the library's record";
    EXPECT_EQ(delivery.argument1, reinterpret_cast<PVOID>(7));
    EXPECT_EQ(delivery.argument2, nullptr);
    EXPECT_EQ(delivery.ranOn, target.thread);
}

TEST_F(ApcTest, UndeliveredApcIsFreedWhenItsThreadEnds) {
    // Without the alertable wait the thread ends with the APC still queued.
    UserThread target(false);
    Delivery delivery;
    ASSERT_EQ(PxQueueUserApc(target.thread, UserRoutine, nullptr, &delivery, reinterpret_cast<PVOID>(7)),
              STATUS_SUCCESS);
    target.Finish();
    EXPECT_EQ(delivery.runs.load(), 0);
    // The fixture fails the test if the two blocks are still allocated at shutdown.
}

TEST_F(ApcTest, NullArgumentsAreRefused) {
    UserThread target(false);
    EXPECT_EQ(PxQueueUserApc(nullptr, UserRoutine, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxQueueUserApc(target.thread, nullptr, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    target.Finish();
}

} // namespace
