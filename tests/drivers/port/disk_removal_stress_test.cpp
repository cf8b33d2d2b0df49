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

} // namespace
