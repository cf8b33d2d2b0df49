// IRPs against a test driver: device controls answered at once and pending, by every
// transfer method; completion routines that keep and reuse an IRP; cancel racing the
// driver's own completion.
#include <vector>

#include "io_test_driver.h"

namespace {

// The tests send hand-built IRPs straight to the fixture's Device, apart from the handle test,
// which goes through ZwCreateFile. Several replace an entry of Driver->MajorFunction before
// sending, so the routine that answers is the one set last.
class Irps : public IoTest {};

// Internal picks the major function the request is built with; Name only labels failures.
struct ControlCase {
    const char *Name;
    ULONG Code;
    BOOLEAN Internal;
};

TEST_F(Irps, DeviceControlByMethodImmediateAndPending) {
    const ControlCase cases[] = {
        {"buffered", IOCTL_TEST_ECHO, FALSE},   {"internal", IOCTL_TEST_ECHO, TRUE},
        {"pending", IOCTL_TEST_PEND, FALSE},    {"out direct", IOCTL_TEST_DIRECT, FALSE},
        {"neither", IOCTL_TEST_NEITHER, FALSE},
    };
    for (const ControlCase &c : cases) {
        UCHAR in[5] = {1, 2, 3, 4, 5};
        UCHAR out[8] = {};
        KEVENT event;
        IO_STATUS_BLOCK iosb{};
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        // Completion fills iosb, sets the event and frees this IRP, so the test never frees it and
        // does not touch it once it is sent. That is why the major function is checked before
        // IoCallDriver.
        PIRP irp =
            IoBuildDeviceIoControlRequest(c.Code, Device, in, sizeof in, out, sizeof out, c.Internal, &event, &iosb);
        ASSERT_NE(irp, nullptr) << c.Name;
        EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction,
                  c.Internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL);
        NTSTATUS status = IoCallDriver(Device, irp);
        // A request answered at once returns its final status from IoCallDriver. For a pending one
        // that status is known only after the event, and the wait also keeps the buffers, event
        // and iosb of this round alive until the driver is done with them.
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
            status = iosb.Status;
        }
        EXPECT_EQ(status, STATUS_SUCCESS) << c.Name;
        EXPECT_EQ(iosb.Information, sizeof in) << c.Name;
        // The echo adds one to each byte: 1 comes back as 2 and 5 as 6. With five bytes in and
        // eight of room, Information is 5 and out[5] keeps its initial 0.
        EXPECT_EQ(out[0], 2) << c.Name;
        EXPECT_EQ(out[4], 6) << c.Name;
        EXPECT_EQ(out[5], 0) << c.Name << ": only Information bytes come back";
    }
}

// Context shared by the test and KeepIrp. Plain fields suffice because the routine writes them
// before setting Done and the test reads them after waiting on it.
struct Reuse {
    KEVENT Done;
    int Calls = 0;
    BOOLEAN PendingSeen = FALSE;
};

// Ends completion processing at the sender: STATUS_MORE_PROCESSING_REQUIRED leaves the IRP
// allocated and in the test's hands. The event is set after the last use of irp, since the woken
// test may reuse it at once.
NTSTATUS KeepIrp(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto *reuse = static_cast<Reuse *>(context);
    reuse->Calls++;
    reuse->PendingSeen = irp->PendingReturned;
    EXPECT_EQ(device, nullptr) << "the sender's own location has no device";
    KeSetEvent(&reuse->Done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(Irps, CompletionRoutineKeepsAndReusesTheIrp) {
    // StackSize gives one location for each device in the stack and none for the sender, which is
    // why KeepIrp is called with a null device.
    PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    UCHAR buffer[4] = {7, 7, 7, 7};
    Reuse reuse;
    for (ULONG code : {IOCTL_TEST_ECHO, IOCTL_TEST_PEND}) {
        KeInitializeEvent(&reuse.Done, NotificationEvent, FALSE);
        // IoReuseIrp resets the IRP at the end of each round, so the buffer, the next location and
        // the completion routine are all set again here.
        irp->AssociatedIrp.SystemBuffer = buffer;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.DeviceIoControl.InputBufferLength = sizeof buffer;
        next->Parameters.DeviceIoControl.OutputBufferLength = sizeof buffer;
        IoSetCompletionRoutine(irp, KeepIrp, &reuse, TRUE, TRUE, TRUE);
        NTSTATUS status = IoCallDriver(Device, irp);
        // The wait is unconditional because KeepIrp sets Done in both rounds; when the driver
        // answered at once the event is already set and the wait returns immediately.
        KeWaitForSingleObject(&reuse.Done, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(reuse.PendingSeen, status == STATUS_PENDING);
        EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
        // Each send moves CurrentLocation down by one and completion moves it back up. For a
        // one-device stack it goes 2, 1, 2, so StackCount + 1 means every location was unwound.
        EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
        IoReuseIrp(irp, STATUS_SUCCESS);
    }
    EXPECT_EQ(reuse.Calls, 2);
    EXPECT_EQ(buffer[0], 9) << "echoed twice in place";
    IoFreeIrp(irp);
}

// A filter in the middle: its routine sees the lower result and the pending mark.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    // The filter's extension holds nothing but the pointer to the device below, stored there when
    // the filter was attached.
    auto lower = *static_cast<PDEVICE_OBJECT *>(device->DeviceExtension);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT dev, PIRP i, PVOID) -> NTSTATUS {
            // With a completion routine set, the pending mark is not carried up by itself.
            // PassDown returns the lower driver's STATUS_PENDING unchanged, so its own location
            // has to be marked here to agree with that answer.
            if (i->PendingReturned)
                IoMarkIrpPending(i);
            EXPECT_NE(dev, nullptr);
            i->IoStatus.Information += 100; // the filter's mark
            return STATUS_SUCCESS;
        },
        nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(lower, irp);
}

TEST_F(Irps, SendIoctlThroughAFilterIsCompletedAgainBySender) {
    PDEVICE_OBJECT filter = nullptr;
    ASSERT_EQ(IoCreateDevice(Driver, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &filter),
              STATUS_SUCCESS);
    // The extension field receives the lower device as part of the attach, so PassDown finds it
    // filled for the first request that reaches the filter.
    ASSERT_EQ(IoAttachDeviceToDeviceStackSafe(filter, Device, static_cast<PDEVICE_OBJECT *>(filter->DeviceExtension)),
              STATUS_SUCCESS);
    // IoCreateDevice sets this flag, and a device created outside DriverEntry has to have it
    // cleared by its creator.
    filter->Flags &= ~DO_DEVICE_INITIALIZING;
    // The device-control entry of this driver sends filtered requests down first.
    Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT d, PIRP i) -> NTSTATUS {
        // Both devices belong to this one driver, so the entry is called twice for each request.
        // Attaching made the filter's StackSize one more than Device's: the filter has 2 and
        // passes down, Device has 1 and answers.
        return d->StackSize > 1 ? PassDown(d, i) : TestControl(d, i);
    };
    for (ULONG code : {IOCTL_TEST_ECHO, IOCTL_TEST_PEND}) {
        UCHAR in[2] = {1, 2}, out[2] = {};
        // This takes a reference on the top device, given back at the end of the round.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(Device);
        EXPECT_EQ(top, filter);
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK iosb{};
        // Built for the top device so that there is a location for both the filter and Device. No
        // event is passed, because the sender's own routine does the signalling.
        PIRP irp = IoBuildDeviceIoControlRequest(code, top, in, 2, out, 2, FALSE, nullptr, &iosb);
        ASSERT_NE(irp, nullptr);
        // The sender's routine keeps the IRP; completing again hands it back for release.
        IoSetCompletionRoutine(
            irp,
            [](PDEVICE_OBJECT, PIRP i, PVOID e) -> NTSTATUS {
                // The event is set only for a pending request, matching the wait after
                // IoCallDriver, which is skipped when the answer came at once.
                if (i->PendingReturned)
                    KeSetEvent(static_cast<PKEVENT>(e), IO_NO_INCREMENT, FALSE);
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            &event, TRUE, TRUE, TRUE);
        if (IoCallDriver(top, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        // The result is copied out first because the second IoCompleteRequest releases the IRP.
        NTSTATUS status = irp->IoStatus.Status;
        ULONG_PTR information = irp->IoStatus.Information;
        // The first completion stopped at the sender's routine, before the final stage. With no
        // stack location left, this call goes straight to that stage, which fills iosb and out and
        // frees the IRP.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        EXPECT_EQ(status, STATUS_SUCCESS);
        // Two bytes echoed plus the 100 the filter's routine adds; 202 would mean that routine ran
        // twice.
        EXPECT_EQ(information, 102u);
        EXPECT_EQ(iosb.Information, 102u);
        EXPECT_EQ(out[1], 3);
        ObDereferenceObject(top);
    }
    // IoDetachDevice takes the lower device, not the filter, and the filter must be off the stack
    // before it is deleted.
    IoDetachDevice(Device);
    IoDeleteDevice(filter);
}

// Each IRP is completed once, whether the cancel or the taking worker wins.
TEST_F(Irps, CancelRacesTheWorkerTakingTheIrp) {
    constexpr int Rounds = 3000;
    std::atomic<int> completions{0}, cancelled{0};
    std::atomic<bool> stop{false};
    // The worker takes parked IRPs as fast as it can.
    std::function<void()> worker = [&] {
        // Each pass empties the parking slot under ParkLock, then settles who completes the IRP it
        // found there.
        while (!stop) {
            KIRQL irql;
            KeAcquireSpinLock(&TestState()->ParkLock, &irql);
            PIRP irp = TestState()->Parked;
            TestState()->Parked = nullptr;
            // Clearing the cancel routine decides the race: a non-null result means the cancel had
            // not taken it, so the worker owns the IRP. A null result means IoCancelIrp already
            // has the routine, and completing here too would complete the IRP twice.
            bool owned = irp != nullptr && IoSetCancelRoutine(irp, nullptr) != nullptr;
            // The lock is released before IoCompleteRequest, so the completion routine does not
            // run under it.
            KeReleaseSpinLock(&TestState()->ParkLock, irql);
            if (owned) {
                irp->IoStatus.Status = STATUS_SUCCESS;
                irp->IoStatus.Information = 0;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
            } // else the cancel routine owns it
        }
    };
    PKTHREAD thread = StartSystemThread(&worker);
    ASSERT_NE(thread, nullptr);
    // One IRP is in flight at a time, because the driver's slot holds a single one; each round
    // waits for its completion before the next is parked.
    for (int i = 0; i < Rounds; ++i) {
        PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
        ASSERT_NE(irp, nullptr);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        struct Context {
            PKEVENT Done;
            std::atomic<int> *Completions, *Cancelled;
        } context{&done, &completions, &cancelled};
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_TEST_PARK;
        IoSetCompletionRoutine(
            irp,
            [](PDEVICE_OBJECT, PIRP i, PVOID c) -> NTSTATUS {
                // The counters go up before the event is set, so after the last round's wait they
                // cover every round.
                auto *ctx = static_cast<Context *>(c);
                (*ctx->Completions)++;
                if (i->IoStatus.Status == STATUS_CANCELLED)
                    (*ctx->Cancelled)++;
                KeSetEvent(ctx->Done, IO_NO_INCREMENT, FALSE);
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            &context, TRUE, TRUE, TRUE);
        EXPECT_EQ(IoCallDriver(Device, irp), STATUS_PENDING);
        // Rounds 0, 3, 6 and so on are left for the worker, the others race it. The IRP may
        // already be completed when IoCancelIrp runs, but its memory is still there because the
        // routine kept it and only this thread frees it.
        if (i % 3 != 0)
            IoCancelIrp(irp);
        LARGE_INTEGER timeout = Milliseconds(5000);
        // The time limit turns an IRP that nobody completed into a failure naming its round,
        // instead of a hang.
        ASSERT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS) << i;
        IoFreeIrp(irp);
    }
    // The worker is stopped only after the last round, since rounds without a cancel have no one
    // else to complete them.
    stop = true;
    JoinThread(thread);
    EXPECT_EQ(completions.load(), Rounds);
    EXPECT_GT(cancelled.load(), 0);
    // Of 3000 rounds, 1000 are never cancelled, so at most 2000 can end as cancelled. At least one
    // must, or the cancel path was not exercised.
    EXPECT_LE(cancelled.load(), Rounds - Rounds / 3);
}

TEST_F(Irps, CancelBeforeParkingIsSeen) {
    PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
    // With no cancel routine set the call returns FALSE, yet it leaves the IRP marked as
    // cancelled, and that mark is what the driver has to notice when it parks the request.
    EXPECT_FALSE(IoCancelIrp(irp)) << "nothing to call yet";
    NTSTATUS final = 0;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_TEST_PARK;
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP i, PVOID c) -> NTSTATUS {
            *static_cast<NTSTATUS *>(c) = i->IoStatus.Status;
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &final, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(Device, irp), STATUS_PENDING);
    // Read without any wait: the request must have been completed before IoCallDriver returned,
    // even though the answer was STATUS_PENDING.
    EXPECT_EQ(final, STATUS_CANCELLED);
    EXPECT_EQ(TestState()->Parked, nullptr);
    IoFreeIrp(irp);
}

TEST_F(Irps, SynchronousFsdRequestFollowsBufferingFlags) {
    Driver->MajorFunction[IRP_MJ_READ] = [](PDEVICE_OBJECT d, PIRP i) -> NTSTATUS {
        PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(i);
        // The device's flags tell where the data goes: the system buffer for buffered I/O, the
        // mapped MDL for direct I/O, the caller's own address for neither.
        auto out = static_cast<PUCHAR>(d->Flags & DO_BUFFERED_IO ? i->AssociatedIrp.SystemBuffer
                                       : d->Flags & DO_DIRECT_IO
                                           ? MmGetSystemAddressForMdlSafe(i->MdlAddress, NormalPagePriority)
                                           : i->UserBuffer);
        for (ULONG n = 0; n < sp->Parameters.Read.Length; ++n)
            out[n] = (UCHAR)(sp->Parameters.Read.ByteOffset.QuadPart + n);
        i->IoStatus.Status = STATUS_SUCCESS;
        i->IoStatus.Information = sp->Parameters.Read.Length;
        IoCompleteRequest(i, IO_DISK_INCREMENT);
        return STATUS_SUCCESS;
    };
    for (ULONG flags : {0u, (ULONG)DO_BUFFERED_IO, (ULONG)DO_DIRECT_IO}) {
        // Both bits are cleared before one is set, and 0 tests neither. This must precede building
        // the request, since the builder and the read routine both go by these flags.
        Device->Flags = (Device->Flags & ~(DO_BUFFERED_IO | DO_DIRECT_IO)) | flags;
        UCHAR buffer[16] = {};
        LARGE_INTEGER offset;
        offset.QuadPart = 40;
        KEVENT event;
        IO_STATUS_BLOCK iosb{};
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, Device, buffer, sizeof buffer, &offset, &event, &iosb);
        ASSERT_NE(irp, nullptr);
        // Checked before sending, as completion frees the IRP along with its MDL.
        EXPECT_EQ(irp->MdlAddress != nullptr, flags == DO_DIRECT_IO);
        EXPECT_EQ(IoCallDriver(Device, irp), STATUS_SUCCESS);
        EXPECT_EQ(iosb.Information, sizeof buffer) << flags;
        // Each byte is offset plus index: 40 + 15 = 55 for the last one.
        EXPECT_EQ(buffer[15], 55) << flags;
    }
}

// A request the driver parked is cancelled when the handle it was sent on goes: closed by
// its holder while another thread waits for the request, or with every handle of a
// process whose client ended.
TEST_F(Irps, PendingRequestsAreCancelledWhenTheirHandleGoes) {
    LUID logon;
    ASSERT_EQ(tvnt::CreateLogonSession({4242, 1, false}, &logon), STATUS_SUCCESS);
    PEPROCESS process;
    ASSERT_EQ(tvnt::CreateUserProcess(logon, &process), STATUS_SUCCESS);
    // The order matters: the process is ended only in the second round, so the first leaves it
    // usable.
    for (bool endProcess : {false, true}) {
        SCOPED_TRACE(endProcess ? "the process ends" : "the handle closes");
        std::atomic<HANDLE> handle{nullptr};
        std::atomic<NTSTATUS> result{STATUS_PENDING};
        int cleanups = TestState()->Cleanups;
        // The file is opened for synchronous I/O, so the control call blocks this thread until the
        // parked request is completed and then returns its final status.
        std::function<void()> requester = [&] {
            if (endProcess)
                tvnt::EnterUserProcess(process);
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, u"\\Device\\IoTest0");
            OBJECT_ATTRIBUTES oa;
            // Inside the process the handle goes into that process's own table, so ending the
            // process closes it. In the other round it is a kernel handle, which the main thread
            // can close.
            InitializeObjectAttributes(&oa, &name, (endProcess ? 0 : OBJ_KERNEL_HANDLE) | OBJ_CASE_INSENSITIVE, nullptr,
                                       nullptr);
            IO_STATUS_BLOCK iosb{};
            HANDLE opened = nullptr;
            NTSTATUS status = ZwCreateFile(&opened, GENERIC_READ | SYNCHRONIZE, &oa, &iosb, nullptr, 0, FILE_SHARE_READ,
                                           FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
            if (NT_SUCCESS(status)) {
                // Published before the blocking call, because the main thread needs the value to
                // close the handle while this thread waits.
                handle = opened;
                UCHAR in[1] = {1}, out[1] = {};
                status =
                    ZwDeviceIoControlFile(opened, nullptr, nullptr, nullptr, &iosb, IOCTL_TEST_PARK, in, 1, out, 1);
            }
            result = status;
            if (endProcess)
                tvnt::LeaveUserProcess();
        };
        PKTHREAD thread = StartSystemThread(&requester);
        ASSERT_NE(thread, nullptr);
        // Polls up to 2000 times, about a millisecond apart, for both the parked IRP and the
        // published handle. If the open failed, both stay null and the assertion below reports it.
        for (int i = 0; i < 2000 && (TestState()->Parked == nullptr || handle == nullptr); i++) {
            LARGE_INTEGER t = Milliseconds(1);
            KeDelayExecutionThread(KernelMode, FALSE, &t);
        }
        ASSERT_NE(TestState()->Parked, nullptr) << "the request never reached the driver";
        if (endProcess)
            tvnt::EndUserProcess(process);
        else
            EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
        // Joining first makes result final: the requester stores it only after its blocking call
        // has returned.
        JoinThread(thread);
        EXPECT_EQ(result.load(), STATUS_CANCELLED);
        EXPECT_EQ(TestState()->Parked, nullptr);
        EXPECT_EQ(TestState()->Cleanups, cleanups + 1) << "cleanup after the cancel";
    }
    ObDereferenceObject(process);
    tvnt::EndLogonSession(logon);
}

// Breaks the rule with a request already over when the routine returns.
NTSTATUS CompleteThenAnswerPending(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
}

// Breaks the rule with a request still open when the routine returns; the slot lets the test
// complete it after IoCallDriver is back.
NTSTATUS ParkWithoutMark(PDEVICE_OBJECT, PIRP irp) {
    TestState()->Parked = irp;
    return STATUS_PENDING;
}

// A routine that answers STATUS_PENDING must have marked the request pending, whether the
// request was already completed when it returned or is completed afterwards.
TEST_F(Irps, PendingWithoutMarkIsABugCheck) {
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork. The dispatch entry each statement replaces changes only in its child, so the
    // second case does not inherit the first one's routine.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto send = [&] {
        KEVENT event;
        IO_STATUS_BLOCK iosb{};
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_TEST_ECHO, Device, nullptr, 0, nullptr, 0, FALSE, &event, &iosb);
        IoCallDriver(Device, irp);
    };
    EXPECT_DEATH(
        {
            Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteThenAnswerPending;
            send();
        },
        "STOP: 0x000000C4.*without IoMarkIrpPending");
    EXPECT_DEATH(
        {
            Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ParkWithoutMark;
            send();
            TestState()->Parked->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(TestState()->Parked, IO_NO_INCREMENT);
        },
        "STOP: 0x000000C4.*without IoMarkIrpPending");
}

} // namespace
