// The check that a routine answering STATUS_PENDING marked the request, under load: many
// requests pending at once (more than the check keeps near any one stack location) and
// senders racing completions on other threads, with the routine returning before or
// after its request completed.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "io_test_driver.h"

namespace {

class PendingMarks : public IoTest {};

std::mutex gHeldLock;
std::vector<PIRP> gHeld;

// Marks and keeps every request; the test completes them.
NTSTATUS MarkAndHold(PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    std::lock_guard guard(gHeldLock);
    gHeld.push_back(irp);
    return STATUS_PENDING;
}

// Marks, completes at once on the caller's thread or on another one, and answers pending.
NTSTATUS MarkAndCompleteSomewhere(PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    auto complete = [irp] {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    };
    if (reinterpret_cast<uintptr_t>(irp) & 0x40)
        complete();
    else
        std::thread(complete).detach();
    return STATUS_PENDING;
}

struct Sent {
    KEVENT Event;
    IO_STATUS_BLOCK Iosb{};
};

PIRP Build(PDEVICE_OBJECT device, Sent &sent) {
    KeInitializeEvent(&sent.Event, NotificationEvent, FALSE);
    return IoBuildDeviceIoControlRequest(IOCTL_TEST_ECHO, device, nullptr, 0, nullptr, 0, FALSE, &sent.Event,
                                         &sent.Iosb);
}

TEST_F(PendingMarks, ManyPendingAtOnceAreAllJudgedAtTheirCompletion) {
    constexpr size_t kPending = 6000;
    Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = MarkAndHold;
    std::vector<Sent> sent(kPending);
    for (Sent &s : sent) {
        PIRP irp = Build(Device, s);
        ASSERT_NE(irp, nullptr);
        EXPECT_EQ(IoCallDriver(Device, irp), STATUS_PENDING);
    }
    std::vector<PIRP> held;
    {
        std::lock_guard guard(gHeldLock);
        held.swap(gHeld);
    }
    ASSERT_EQ(held.size(), kPending);
    std::thread completer([&] {
        for (PIRP irp : held) {
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    });
    completer.join();
    for (Sent &s : sent) {
        KeWaitForSingleObject(&s.Event, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(s.Iosb.Status, STATUS_SUCCESS);
    }
}

TEST_F(PendingMarks, SendersRaceCompletionsOnOtherThreads) {
    constexpr int kThreads = 4, kEach = 500;
    Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = MarkAndCompleteSomewhere;
    std::atomic<int> done{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                Sent s;
                PIRP irp = Build(Device, s);
                if (irp == nullptr)
                    return;
                if (IoCallDriver(Device, irp) == STATUS_PENDING)
                    KeWaitForSingleObject(&s.Event, Executive, KernelMode, FALSE, nullptr);
                if (s.Iosb.Status == STATUS_SUCCESS)
                    done++;
            }
        });
    for (auto &s : senders)
        s.join();
    EXPECT_EQ(done.load(), kThreads * kEach);
}

// The check still bites while the slots near every location are taken.
TEST_F(PendingMarks, UnmarkedPendingIsCaughtWhileManyArePending) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = MarkAndHold;
            std::vector<Sent> sent(5000);
            for (Sent &s : sent)
                IoCallDriver(Device, Build(Device, s));
            Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
                irp->IoStatus.Status = STATUS_SUCCESS;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_PENDING;
            };
            Sent last;
            IoCallDriver(Device, Build(Device, last));
        },
        "STOP: 0x000000C4.*without IoMarkIrpPending");
}

} // namespace
