// Transfers on several disks, through their whole stacks and the workers, while the disks
// are removed one after another: every transfer before a disk's removal lands, every one
// after it fails cleanly, and nothing outlives its device (run it under ThreadSanitizer).
#include "../../platform/nt/kernel_fixture.h"
#include "disk_stack_fixture.h"

namespace {

using namespace disk_stack;

class DiskRemovalStressTest : public DiskStackTest {
protected:
    ULONG MaxWorkerThreads() const override { return 4; }
};

NTSTATUS Transfer(PDEVICE_OBJECT top, UCHAR major, UCHAR *buffer, ULONG length, LONGLONG offset) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at = {.QuadPart = offset};
    PIRP irp = IoBuildSynchronousFsdRequest(major, top, buffer, length, &at, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (IoCallDriver(top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return io.Status;
}

TEST_F(DiskRemovalStressTest, TransfersWhileDisksGo) {
    constexpr int Disks = 4, ThreadsPerDisk = 2;
    PDEVICE_OBJECT tops[Disks];
    std::atomic<bool> removing[Disks] = {};
    for (int d = 0; d < Disks; d++) {
        engine_.Disks.reserve(Disks); // the engine's vectors stay where the threads see them
        PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(4u << 20), TVPORT_CREATE_QUEUED_IO);
        ASSERT_NE(disk, nullptr);
        tops[d] = IoGetAttachedDeviceReference(disk);
    }
    std::atomic<int> landed{0}, refused{0}, lost{0};
    std::vector<std::function<void()>> bodies;
    for (int d = 0; d < Disks; d++)
        for (int t = 0; t < ThreadsPerDisk; t++)
            bodies.push_back([&, d, t] {
                auto *buffer = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, 65536, 0x74736554u));
                for (int i = 0;; i++) {
                    const ULONG length = (i % 2) ? 65536 : 4096;
                    const LONGLONG offset = ((i * 7 + t) % 60) * 65536LL;
                    NTSTATUS status = Transfer(tops[d], (i % 3) ? IRP_MJ_READ : IRP_MJ_WRITE, buffer, length, offset);
                    // Read after the answer: a failure seen while the disk was not yet asked
                    // to go is one no removal explains (one read before the request could
                    // be overtaken by the removal while the request is on its way).
                    const bool before = !removing[d].load();
                    if (NT_SUCCESS(status)) {
                        landed++;
                    } else if (before) {
                        lost++; // failed before its disk was asked to go
                        break;
                    } else {
                        refused++;
                        break;
                    }
                }
                ExFreePool(buffer);
            });
    std::vector<PKTHREAD> threads;
    for (auto &body : bodies)
        threads.push_back(StartSystemThread(&body));
    LARGE_INTEGER pause = {.QuadPart = -20 * 10000LL};
    for (int d = 0; d < Disks; d++) {
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
        removing[d] = true;
        TvPortRemoveDiskRequest remove = {0, (TvPortVolumeContext)(d + 1)};
        EXPECT_EQ(
            SendControl(BusControlDevice, true, IOCTL_TVPORT_REMOVE_DISK, &remove, sizeof(remove), nullptr, 0).Status,
            STATUS_SUCCESS);
    }
    for (PKTHREAD thread : threads)
        JoinThread(thread);
    tvnt::PnpWaitIdle();
    for (PDEVICE_OBJECT top : tops)
        ObDereferenceObject(top);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(refused.load(), Disks * ThreadsPerDisk);
    EXPECT_GT(landed.load(), 0);
}

// The engine frees a disk's volume once REMOVE_DISK answers: the answer waits for a call
// into the engine that is still running, and no call starts after it.
TEST_F(DiskRemovalStressTest, RemovalAnswersOnlyOnceTheEngineIsLeft) {
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(1u << 20));
    ASSERT_NE(disk, nullptr);
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(disk);
    KEVENT inside, release;
    KeInitializeEvent(&inside, NotificationEvent, FALSE);
    KeInitializeEvent(&release, NotificationEvent, FALSE);
    std::atomic<bool> held{false};
    engine_.BeforeTransfer = [&] {
        if (!held.exchange(true)) {
            KeSetEvent(&inside, IO_NO_INCREMENT, FALSE);
            KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, nullptr);
        }
    };
    std::vector<UCHAR> buffer(4096);
    NTSTATUS read = STATUS_PENDING;
    std::function<void()> reader = [&] { read = Transfer(top, IRP_MJ_READ, buffer.data(), 4096, 0); };
    PKTHREAD readerThread = StartSystemThread(&reader);
    ASSERT_EQ(KeWaitForSingleObject(&inside, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);

    std::atomic<bool> answered{false};
    NTSTATUS removal = STATUS_PENDING;
    std::function<void()> remover = [&] {
        TvPortRemoveDiskRequest remove = {0, 1};
        removal =
            SendControl(BusControlDevice, true, IOCTL_TVPORT_REMOVE_DISK, &remove, sizeof(remove), nullptr, 0).Status;
        answered = true;
    };
    PKTHREAD removerThread = StartSystemThread(&remover);
    LARGE_INTEGER pause = {.QuadPart = -100 * 10000LL};
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    EXPECT_FALSE(answered.load()) << "answered while the engine still ran a read of the disk";
    const ULONG transfers = engine_.Transfers.load();
    KeSetEvent(&release, IO_NO_INCREMENT, FALSE);
    JoinThread(removerThread);
    JoinThread(readerThread);
    EXPECT_EQ(removal, STATUS_SUCCESS);
    EXPECT_EQ(read, STATUS_SUCCESS);
    std::vector<UCHAR> later(4096);
    EXPECT_FALSE(NT_SUCCESS(Transfer(top, IRP_MJ_READ, later.data(), 4096, 0)));
    EXPECT_EQ(engine_.Transfers.load(), transfers) << "a call into the engine after the removal";
    engine_.BeforeTransfer = nullptr;
    tvnt::PnpWaitIdle();
    ObDereferenceObject(top);
}

} // namespace
