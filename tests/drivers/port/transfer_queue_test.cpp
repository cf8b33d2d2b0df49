// The transfer queue: which transfers go to the workers, the single-worker rule, and the
// shutdown of the pool with transfers still queued.
#include "../../platform/nt/kernel_fixture.h"
#include "disk_stack_fixture.h"
#include "transfer_queue.h"

namespace {

using namespace disk_stack;

// Checks on which thread a transfer reaches the engine and what becomes of queued transfers when
// the workers stop. WorkersTest fixes the pool size at compile time, and ReadBlocks names the
// calling thread as Sender so that the engine's count of foreign-thread transfers shows which
// reads were handed over. The shutdown test instead holds both workers inside the engine at a
// gate, queues a third read and stops the pool before opening the gate.
constexpr ULONG QueuedDisk = TVPORT_CREATE_QUEUED_IO;

template <ULONG Workers> class WorkersTest : public DiskStackTest {
protected:
    ULONG MaxWorkerThreads() const override { return Workers; }

    // A READ(10) of blocks 512-byte blocks from the calling thread.
    SrbResult ReadBlocks(PDEVICE_OBJECT disk, USHORT blocks, UCHAR *buffer) {
        // Must be set before the read, for the engine to compare threads, and is cleared once it
        // returns. The count it feeds is never reset, so a test compares running totals.
        engine_.Sender = KeGetCurrentThread();
        // The block count goes high byte first: 2048 becomes 0x08, 0x00. The data length has to
        // equal blocks * 512, or the command is refused as a length mismatch.
        SrbResult result =
            SendSrb(disk, {0x28, 0, 0, 0, 0, 0, 0, (UCHAR)(blocks >> 8), (UCHAR)blocks, 0}, buffer, blocks * 512u);
        engine_.Sender = nullptr;
        return result;
    }
};

using TwoWorkersTest = WorkersTest<2>;
using OneWorkerTest = WorkersTest<1>;

// Nonpaged pool, which MmBuildMdlForNonPagedPool requires in the shutdown test. The caller frees
// it.
UCHAR *Buffer(ULONG size) {
    return static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, size, 0x74736554u));
}

TEST_F(TwoWorkersTest, SixteenKibibytesAndMoreGoToTheWorkers) {
    PDEVICE_OBJECT queued = CreateDisk(std::vector<UCHAR>(1u << 20), QueuedDisk);
    PDEVICE_OBJECT plain = CreateDisk(std::vector<UCHAR>(1u << 20));
    ASSERT_NE(queued, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(BusWorkerCount(), 2u);
    UCHAR *buffer = Buffer(1u << 20);
    EXPECT_EQ(ReadBlocks(queued, 31, buffer).Srb.SrbStatus, 0x01); // 15872 bytes
    EXPECT_EQ(engine_.ForeignThreadTransfers.load(), 0u);
    EXPECT_EQ(ReadBlocks(queued, 32, buffer).Srb.SrbStatus, 0x01); // 16384 bytes
    EXPECT_EQ(engine_.ForeignThreadTransfers.load(), 1u);
    EXPECT_EQ(ReadBlocks(plain, 2048, buffer).Srb.SrbStatus, 0x01); // 1 MiB on a disk that did not ask
    EXPECT_EQ(engine_.ForeignThreadTransfers.load(), 1u);

    // 16383 bytes (no whole number of blocks; the queue's own edge) stay on the caller's thread.
    UCHAR status = 0;
    ULONG bytes = 0;
    // ReadBlocks cleared the sender, so the direct call below has to name it again.
    engine_.Sender = KeGetCurrentThread();
    EXPECT_EQ(BusQueueTransfer(BusDiskOf(queued), nullptr, BusTransferRead, 0, 16383, buffer, &status, &bytes),
              STATUS_SUCCESS);
    engine_.Sender = nullptr;
    EXPECT_EQ(bytes, 16383u);
    EXPECT_EQ(engine_.ForeignThreadTransfers.load(), 1u);
    // A transfer ending at the disk's last byte is taken; one byte more is refused.
    EXPECT_EQ(
        BusQueueTransfer(BusDiskOf(plain), nullptr, BusTransferRead, (1u << 20) - 512, 512, buffer, &status, &bytes),
        STATUS_SUCCESS);
    EXPECT_EQ(
        BusQueueTransfer(BusDiskOf(plain), nullptr, BusTransferRead, (1u << 20) - 511, 512, buffer, &status, &bytes),
        STATUS_INVALID_PARAMETER);
    // A refusal fills in the SRB status too, not only the return value.
    EXPECT_EQ(status, SRB_STATUS_INVALID_REQUEST);
    ExFreePool(buffer);
}

TEST_F(OneWorkerTest, ASingleWorkerQueuesNothing) {
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(1u << 20), QueuedDisk);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(BusWorkerCount(), 1u);
    UCHAR *buffer = Buffer(1u << 20);
    // 1 MiB on a disk that asked for queueing is far above the 16 KiB threshold, yet with one
    // worker it stays on the caller's thread.
    EXPECT_EQ(ReadBlocks(disk, 2048, buffer).Srb.SrbStatus, 0x01);
    EXPECT_EQ(engine_.ForeignThreadTransfers.load(), 0u);
    ExFreePool(buffer);
}

// The IRP's stack location and completion routine point into this record, so it must stay in place
// until Done is set.
struct PendingSrb {
    SCSI_REQUEST_BLOCK Srb = {};
    KEVENT Done;
    PIRP Irp = nullptr;
    NTSTATUS Status = STATUS_PENDING;
};

NTSTATUS PendingDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto *pending = static_cast<PendingSrb *>(context);
    // The status is stored before the event is set, because the waiter may read it as soon as it
    // wakes.
    pending->Status = irp->IoStatus.Status;
    KeSetEvent(&pending->Done, IO_NO_INCREMENT, FALSE);
    // Keeps the I/O manager from finishing the IRP, which the test still needs for its MDL and
    // frees itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// At shutdown a transfer still waiting in the queue completes with STATUS_DEVICE_REMOVED.
TEST_F(TwoWorkersTest, ShutdownFailsWhatIsStillQueued) {
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(1u << 20), QueuedDisk);
    ASSERT_NE(disk, nullptr);
    // A notification event stays signalled, so setting it once releases both workers.
    KEVENT gate;
    KeInitializeEvent(&gate, NotificationEvent, FALSE);
    std::atomic<int> inside{0};
    engine_.BeforeTransfer = [&] {
        inside++;
        KeWaitForSingleObject(&gate, Executive, KernelMode, FALSE, nullptr);
    };
    UCHAR *buffer = Buffer(3 * 16384);
    PendingSrb requests[3];
    for (int i = 0; i < 3; i++) {
        PendingSrb &r = requests[i];
        KeInitializeEvent(&r.Done, NotificationEvent, FALSE);
        r.Srb.Length = sizeof(r.Srb);
        r.Srb.CdbLength = 10;
        // Each read is 32 blocks, exactly the 16384 bytes that qualify for the queue, starting at
        // block 0, 32 and 64.
        UCHAR cdb[10] = {0x28, 0, 0, 0, 0, (UCHAR)(i * 32), 0, 0, 32, 0};
        std::memcpy(r.Srb.Cdb, cdb, 10);
        r.Srb.DataTransferLength = 16384;
        r.Srb.DataBuffer = buffer + i * 16384;
        r.Irp = IoAllocateIrp(disk->StackSize, FALSE);
        PMDL mdl = IoAllocateMdl(r.Srb.DataBuffer, 16384, FALSE, FALSE, r.Irp);
        MmBuildMdlForNonPagedPool(mdl);
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(r.Irp);
        // Has to come before IoSetCompletionRoutine, which writes into this same stack location.
        std::memset(stack, 0, sizeof(*stack));
        stack->MajorFunction = IRP_MJ_SCSI;
        stack->Parameters.Scsi.Srb = &r.Srb;
        IoSetCompletionRoutine(r.Irp, PendingDone, &r, TRUE, TRUE, TRUE);
        EXPECT_EQ(IoCallDriver(disk, r.Irp), STATUS_PENDING);
        // Waiting here until both workers are held leaves nobody to take the third request, so it
        // is sure to stay queued.
        if (i == 1) {
            LARGE_INTEGER moment = {.QuadPart = -1000};
            while (inside.load() < 2) // both workers are in the engine
                KeDelayExecutionThread(KernelMode, FALSE, &moment);
        }
    }
    std::function<void()> stop = [] { BusStopWorkers(); };
    // The stop runs on a thread of its own because this one must still open the gate while the
    // stop is under way.
    PKTHREAD stopper = StartSystemThread(&stop);
    // Negative times are relative and in 100 ns units, so this is 200 ms.
    LARGE_INTEGER settle = {.QuadPart = -200 * 10000LL};
    KeDelayExecutionThread(KernelMode, FALSE, &settle); // the stop flag is up before the workers come back
    KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
    JoinThread(stopper);
    for (PendingSrb &r : requests)
        KeWaitForSingleObject(&r.Done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(requests[0].Status, STATUS_SUCCESS);
    EXPECT_EQ(requests[1].Status, STATUS_SUCCESS);
    EXPECT_EQ(requests[2].Status, STATUS_DEVICE_REMOVED);
    EXPECT_EQ(requests[2].Srb.SrbStatus, SRB_STATUS_NO_DEVICE);
    // Still two: the third transfer was failed without entering the engine.
    EXPECT_EQ(inside.load(), 2);
    for (PendingSrb &r : requests) {
        IoFreeMdl(r.Irp->MdlAddress);
        IoFreeIrp(r.Irp);
    }
    // The hook captures this function's locals by reference, so it must not outlive them.
    engine_.BeforeTransfer = nullptr;
    ExFreePool(buffer);
}

} // namespace
