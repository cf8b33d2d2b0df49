// Transfers on partition volumes while the disk's layout changes under them: a partition that
// stays at its offset keeps its volume and every transfer on it lands; a volume whose
// partition goes refuses what reaches it after its removal and nothing outlives it (run it
// under AddressSanitizer and ThreadSanitizer).
#include <mutex>

#include "../../platform/nt/kernel_fixture.h"
#include "disk_stack_fixture.h"

namespace {

using namespace disk_stack;

constexpr LONGLONG kMiB = 1 << 20;

// Sends one read or write and returns its final status, waiting if the driver finishes it later.
// The status is read from io, which completion fills in; the I/O manager frees the request, so irp
// must not be touched after IoCallDriver.
NTSTATUS Transfer(PDEVICE_OBJECT device, UCHAR major, UCHAR *buffer, ULONG length, LONGLONG offset) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at = {.QuadPart = offset};
    PIRP irp = IoBuildSynchronousFsdRequest(major, device, buffer, length, &at, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // done and io live in this stack frame, so returning while the request is pending would let
    // completion write into a dead frame.
    if (IoCallDriver(device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return io.Status;
}

// An MBR layout of the partitions (offset, length) in its first slots.
std::vector<UCHAR> MbrLayout(std::initializer_list<std::pair<LONGLONG, LONGLONG>> parts) {
    // The structure declares room for a single entry, hence the size taken from the offset of
    // PartitionEntry plus four entries. The vector starts zeroed, so slots that parts leaves
    // unfilled stay empty (type 0). At most four parts fit.
    std::vector<UCHAR> buffer(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) +
                              4 * sizeof(PARTITION_INFORMATION_EX));
    auto *layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX *>(buffer.data());
    layout->PartitionStyle = PARTITION_STYLE_MBR;
    layout->PartitionCount = 4;
    layout->Mbr.Signature = 0x5EED;
    ULONG i = 0;
    for (auto [offset, length] : parts) {
        layout->PartitionEntry[i].StartingOffset.QuadPart = offset;
        layout->PartitionEntry[i].PartitionLength.QuadPart = length;
        layout->PartitionEntry[i].Mbr.PartitionType = 7;
        i++;
    }
    return buffer;
}

// The volume device of a name, referenced (its file reference dropped), or null.
PDEVICE_OBJECT ReferenceVolume(const std::u16string &text) {
    UNICODE_STRING name = {(USHORT)(text.size() * 2), (USHORT)(text.size() * 2), const_cast<char16_t *>(text.data())};
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &device)))
        return nullptr;
    // IoGetDeviceObjectPointer references the file object only, and that reference is what holds
    // the device. Taking the device's own reference first leaves no moment without one.
    ObReferenceObject(device);
    ObDereferenceObject(file);
    return device;
}

TEST_F(DiskStackTest, TransfersWhileTheLayoutChanges) {
    // Both layouts have a partition at 1 MiB, 2 or 3 MiB long; only the wide one has a second, at
    // 5 MiB, whose volume comes and goes.
    const std::vector<UCHAR> narrow = MbrLayout({{kMiB, 2 * kMiB}});
    const std::vector<UCHAR> wide = MbrLayout({{kMiB, 3 * kMiB}, {5 * kMiB, 2 * kMiB}});
    std::vector<std::u16string> before = tvnt::DiskDeviceNames();
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(8u << 20), TVPORT_CREATE_QUEUED_IO);
    ASSERT_NE(disk, nullptr);
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(disk);
    auto setLayout = [&](const std::vector<UCHAR> &layout) {
        return SendControl(top, false, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, layout.data(), (ULONG)layout.size(), nullptr, 0)
            .Status;
    };
    // Only names that were absent before the disk was made count, so volumes of other disks do not
    // disturb the numbers checked below.
    auto volumes = [&] {
        std::vector<std::u16string> names;
        for (const std::u16string &name : tvnt::DiskDeviceNames())
            if (name.starts_with(u"\\Device\\HarddiskVolume") &&
                std::find(before.begin(), before.end(), name) == before.end())
                names.push_back(name);
        return names;
    };
    ASSERT_EQ(setLayout(narrow), STATUS_SUCCESS);
    ASSERT_EQ(volumes().size(), 1u);
    const std::u16string kept = volumes()[0];
    PDEVICE_OBJECT keptDevice = ReferenceVolume(kept);
    ASSERT_NE(keptDevice, nullptr);

    std::mutex lock;
    PDEVICE_OBJECT passing = nullptr; // the volume that comes and goes, referenced, or null
    std::atomic<bool> stop{false};
    std::atomic<int> keptLanded{0}, keptLost{0}, passingLanded{0}, passingRefused{0}, passingOther{0};
    std::vector<std::function<void()>> bodies;
    for (int t = 0; t < 2; t++)
        bodies.push_back([&, t] {
            auto *buffer = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, 65536, 0x74736554u));
            for (int i = 0; !stop.load(); i++) {
                const ULONG length = (i % 2) ? 65536 : 4096;
                // Slots 0 to 29 of 64 KiB: the furthest transfer ends at 30 * 64 KiB = 1920 KiB,
                // short of the narrow partition's 2048 KiB, so neither layout gives it a reason to
                // fail.
                const LONGLONG offset = ((i * 5 + t) % 30) * 65536LL; // within the narrow partition
                if (NT_SUCCESS(Transfer(keptDevice, (i % 3) ? IRP_MJ_READ : IRP_MJ_WRITE, buffer, length, offset)))
                    keptLanded++;
                else
                    keptLost++;
            }
            ExFreePool(buffer);
        });
    bodies.push_back([&] {
        auto *buffer = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, 65536, 0x74736554u));
        for (int i = 0; !stop.load(); i++) {
            PDEVICE_OBJECT device = nullptr;
            {
                // The reference is taken under the lock: otherwise the main thread could drop the
                // last one between the read of passing and this call.
                std::lock_guard guard(lock);
                if (passing != nullptr)
                    ObReferenceObject(device = passing);
            }
            if (device == nullptr)
                continue;
            NTSTATUS status = Transfer(device, (i % 2) ? IRP_MJ_READ : IRP_MJ_WRITE, buffer, 65536, (i % 16) * 65536LL);
            if (NT_SUCCESS(status))
                passingLanded++;
            else if (status == STATUS_DEVICE_REMOVED)
                passingRefused++;
            else
                passingOther++;
            ObDereferenceObject(device);
        }
        ExFreePool(buffer);
    });
    // The threads get pointers to the elements of bodies, so it must be complete by now: another
    // push_back could move them.
    std::vector<PKTHREAD> threads;
    for (auto &body : bodies)
        threads.push_back(StartSystemThread(&body));
    // Negative means relative, in units of 100 ns: -50000 is 5 ms.
    LARGE_INTEGER pause = {.QuadPart = -5 * 10000LL};
    for (int round = 0; round < 12; round++) {
        ASSERT_EQ(setLayout(wide), STATUS_SUCCESS);
        std::vector<std::u16string> now = volumes();
        ASSERT_EQ(now.size(), 2u);
        const std::u16string &other = now[0] == kept ? now[1] : now[0];
        {
            std::lock_guard guard(lock);
            passing = ReferenceVolume(other);
        }
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
        // The partition goes while passing still holds its reference and a transfer may be under
        // way. The pause after it gives the worker time to send to the removed volume before the
        // pointer is cleared.
        ASSERT_EQ(setLayout(narrow), STATUS_SUCCESS);
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
        std::lock_guard guard(lock);
        if (passing != nullptr)
            ObDereferenceObject(passing);
        passing = nullptr;
    }
    // The workers use keptDevice and locals captured by reference, so they must have ended before
    // the device is released and those locals go away.
    stop = true;
    for (PKTHREAD thread : threads)
        JoinThread(thread);
    ObDereferenceObject(keptDevice);
    ObDereferenceObject(top);
    EXPECT_EQ(volumes(), std::vector<std::u16string>{kept}) << "the partition at 1 MiB kept its volume";
    EXPECT_EQ(keptLost.load(), 0);
    EXPECT_GT(keptLanded.load(), 0);
    EXPECT_GT(passingLanded.load(), 0);
    EXPECT_EQ(passingOther.load(), 0) << "a volume that went refuses, nothing else";
}

} // namespace
