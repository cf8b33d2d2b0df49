// Volumes on memory backends read and written through IRPs on their engine-owned devices,
// inline and on the worker pool; removal, reaping and teardown.
#include "volume_fixture.h"

#include "image/backend.h"
#include "statistics/statistics.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The i * 7 term repeats every 256 bytes, so without i >> 9 all 512-byte sectors would hold the
// same data and a transfer from the wrong sector could pass. With seed 5, byte 0 is 5 and byte 512
// is 5 + 3584 + 1, which wraps to 6 and becomes 7. The final | 1 keeps every byte non-zero, so a
// buffer left at zero never compares equal.
std::vector<UCHAR> Pattern(size_t length, UCHAR seed) {
    std::vector<UCHAR> data(length);
    for (size_t i = 0; i < length; i++) {
        data[i] = (UCHAR)(seed + i * 7 + (i >> 9)) | 1;
    }
    return data;
}

class VolumeIoTest : public VolumeTest {};

TEST_F(VolumeIoTest, CreatedVolumeIsListedWithItsDevice) {
    TvVolume *volume = MakeVolume(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC | TV_MOUNT_REMOVABLE, 1ull << 30);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(VolState(volume) & (TV_STATE_LISTED | TV_STATE_THREAD_RUNS | TV_STATE_MEMORY | TV_STATE_REMOVABLE),
              (ULONG)(TV_STATE_LISTED | TV_STATE_THREAD_RUNS | TV_STATE_MEMORY | TV_STATE_REMOVABLE));
    // A fresh volume holds just its creation reference; the handle checks below add one and give
    // it back.
    EXPECT_EQ(VolReferences(volume), 1);
    // The quotient is about 130.5 and is rounded down, so the last partial cylinder is not
    // counted.
    EXPECT_EQ(volume->geometry.Cylinders.QuadPart, 130); // 2097152 sectors / 16065
    EXPECT_EQ(volume->geometry.MediaType, RemovableMedia);
    ASSERT_NE(volume->device, nullptr);
    EXPECT_EQ(volume->device->Flags & DO_DEVICE_INITIALIZING, 0u);
    EXPECT_EQ(volume->device->SectorSize, 512u);
    ASSERT_NE(volume->deviceName, nullptr);
    EXPECT_GT(volume->deviceName->Length, 0u);

    TvVolumeHandle handle = VolToHandle(volume);
    // A successful validation takes a reference on the volume, which the VolReleaseHandle below
    // gives back.
    ASSERT_TRUE(VolValidateHandle(VolDecodeHandle(handle)));
    // VolReleaseHandle clears the pointer it is given, so it gets a copy and the test keeps its
    // own.
    TvVolume *taken = volume;
    VolReleaseHandle(&taken);
    EXPECT_EQ(taken, nullptr);
    EXPECT_FALSE(VolValidateHandle(VolDecodeHandle(0)));
    EXPECT_FALSE(VolValidateHandle(VolDecodeHandle(handle + 64)));
}

// Each size through each pool shape: 4 KiB stays inline, 64 KiB goes to the workers only
// when there are two or more.
struct TransferCase {
    const char *name;
    ULONG workers;
    ULONG length;
};

// Every case writes, reads back through the device and then compares with the backend's store, so
// an error made alike in both directions of the device path is still noticed.
TEST_F(VolumeIoTest, ReadsAndWritesAsIrps) {
    const TransferCase cases[] = {
        {"4k-1", 1, 4096},
        {"64k-1", 1, 65536},
        {"4k-2", 2, 4096},
        {"64k-2", 2, 65536},
    };
    for (const TransferCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with no workers left from the one before, so the active count checked
        // after MakeVolume belongs to this case alone.
        VolWorkerStopAll();
        SetWorkers(c.workers);
        TvVolume *volume = MakeVolume();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(VolWorkerPoolActiveCount(), c.workers);
        HANDLE file = nullptr;
        ASSERT_EQ(Open(volume, &file), STATUS_SUCCESS);
        // Both lengths have a low byte of 0, so the seed is 0 in every case; Pattern still yields
        // no zero bytes, unlike the cleared buffers compared with it.
        std::vector<UCHAR> data = Pattern(c.length, (UCHAR)c.length);
        ULONG_PTR moved = 0;
        // The offsets are the start, the 3 MiB mark and the last position where the transfer still
        // ends exactly at 8 MiB: 8388608 - 4096 = 8384512 for the small size.
        for (ULONGLONG offset : {0ull, 3ull << 20, (8ull << 20) - c.length}) {
            ASSERT_EQ(Transfer(file, true, offset, data.data(), c.length, &moved), STATUS_SUCCESS);
            EXPECT_EQ(moved, c.length);
            std::vector<UCHAR> back(c.length, 0);
            ASSERT_EQ(Transfer(file, false, offset, back.data(), c.length, &moved), STATUS_SUCCESS);
            EXPECT_EQ(moved, c.length);
            EXPECT_EQ(back, data);
            // The store sees the same bytes the device wrote.
            StoreStatusBlock block = {};
            std::vector<UCHAR> direct(c.length, 0);
            ASSERT_EQ(StoreRead(volume->backend->store, direct.data(), offset, c.length, &block, StoreCopyPlain),
                      STATUS_SUCCESS);
            EXPECT_EQ(direct, data);
        }
        // The handle must close before the wait below, since a removed volume is not reaped while
        // one is open.
        ZwClose(file);
        Remove(volume);
        ASSERT_TRUE(WaitFor([] { return VolCount() == 0; }));
        Forget(volume);
    }
}

// Passed to the completion routine by address, so it must live until the IRP has completed. The
// flag is atomic because a worker thread may be the one that writes it.
struct CompletionSeen {
    PKTHREAD sender;
    std::atomic<bool> elsewhere{false};
};

NTSTATUS NoteCompletingThread(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto *seen = static_cast<CompletionSeen *>(context);
    seen->elsewhere = KeGetCurrentThread() != seen->sender;
    // Returning success lets completion go on, which fills in the status block and signals the
    // event the sender waits for.
    return STATUS_SUCCESS;
}

// Where a transfer runs: the completing thread is the sender's own for inline transfers.
TEST_F(VolumeIoTest, LargeTransfersGoToWorkersOnlyWithTwoOrMore) {
    struct Case {
        ULONG workers;
        ULONG length;
        bool onWorker;
    } const cases[] = {{1, 4096, false}, {1, 65536, false}, {2, 4096, false}, {2, 65536, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.length << " bytes");
        VolWorkerStopAll();
        SetWorkers(c.workers);
        TvVolume *volume = MakeVolume();
        ASSERT_NE(volume, nullptr);
        // The write and the read share the same expectation: the direction of a transfer has no
        // say in where it runs, only its size and the number of workers.
        for (ULONG major : {(ULONG)IRP_MJ_WRITE, (ULONG)IRP_MJ_READ}) {
            std::vector<UCHAR> data = Pattern(c.length, 5);
            KEVENT done;
            KeInitializeEvent(&done, NotificationEvent, FALSE);
            IO_STATUS_BLOCK io = {};
            LARGE_INTEGER offset;
            offset.QuadPart = 1 << 20;
            PIRP irp = IoBuildSynchronousFsdRequest(major, volume->device, data.data(), c.length, &offset, &done, &io);
            ASSERT_NE(irp, nullptr);
            // Records the sending thread before the IRP leaves, as the completion routine may run
            // before IoCallDriver returns.
            CompletionSeen seen = {KeGetCurrentThread()};
            IoSetCompletionRoutine(irp, NoteCompletingThread, &seen, TRUE, TRUE, TRUE);
            NTSTATUS status = IoCallDriver(volume->device, irp);
            // An inline transfer is complete when IoCallDriver returns. A queued one still uses
            // the event, the status block and the buffer of this scope, so the wait has no timeout
            // and nothing is read before it ends.
            if (status == STATUS_PENDING) {
                KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            }
            EXPECT_EQ(io.Status, STATUS_SUCCESS);
            EXPECT_EQ(io.Information, c.length);
            EXPECT_EQ(seen.elsewhere, c.onWorker);
        }
        Remove(volume);
        ASSERT_TRUE(WaitFor([] { return VolCount() == 0; }));
        Forget(volume);
    }
}

// Runs with one worker and with two, so that the 64 KiB write is tried on both pool shapes.
TEST_F(VolumeIoTest, ReadOnlyVolumeRefusesWritesOnEveryPath) {
    for (ULONG workers : {1u, 2u}) {
        VolWorkerStopAll();
        SetWorkers(workers);
        TvVolume *volume = MakeVolume(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC | TV_MOUNT_DISCARD | TV_MOUNT_READ_ONLY);
        ASSERT_NE(volume, nullptr);
        EXPECT_NE(volume->device->Characteristics & FILE_READ_ONLY_DEVICE, 0u);
        std::vector<UCHAR> kept = Pattern(8192, 5);
        // Puts the data in through the store, since the device of this volume accepts no writes.
        ASSERT_EQ(StoreWriteBuffer(volume->backend->store, kept.data(), 0, (ULONG)kept.size()), STATUS_SUCCESS);
        HANDLE file = nullptr;
        ASSERT_EQ(Open(volume, &file), STATUS_SUCCESS);
        for (ULONG length : {4096u, 65536u}) {
            std::vector<UCHAR> data = Pattern(length, 3);
            // Starts at a value other than 0, so that the 0 expected after the refused write is a
            // real result.
            ULONG_PTR moved = 99;
            // Offset 8192 is the first byte after the kept data, a region nothing has written. It
            // must therefore read back as zeros if the refused write left no trace.
            EXPECT_EQ(Transfer(file, true, 8192, data.data(), length, &moved), STATUS_MEDIA_WRITE_PROTECTED);
            EXPECT_EQ(moved, 0u);
            // Filled with 0xEE so that the zeros expected below can come only from the read.
            std::vector<UCHAR> back(length, 0xEE);
            ASSERT_EQ(Transfer(file, false, 8192, back.data(), length, &moved), STATUS_SUCCESS);
            EXPECT_EQ(back, std::vector<UCHAR>(length, 0)) << "the write changed the volume";
        }
        // A trim of the written range is refused at the device and the data stay.
        std::vector<UCHAR> trim(32 + 16, 0);
        // The header is seven ULONGs, 28 bytes. Its range list starts at 32, the next multiple of
        // 8, and holds one 16-byte range, which gives the 48 bytes of the buffer.
        DEVICE_MANAGE_DATA_SET_ATTRIBUTES head = {28, DeviceDsmAction_Trim, 0, 0, 0, 32, 16};
        memcpy(trim.data(), &head, sizeof(head));
        // Start and length of the range: exactly the 8 KiB of kept data, so a trim that went
        // through would show in the comparison below.
        ULONGLONG range[2] = {0, 8192};
        memcpy(trim.data() + 32, range, sizeof(range));
        EXPECT_EQ(Control(file, IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, trim.data(), (ULONG)trim.size(), nullptr, 0,
                          nullptr),
                  STATUS_MEDIA_WRITE_PROTECTED);
        std::vector<UCHAR> back(kept.size());
        ULONG_PTR moved = 0;
        ASSERT_EQ(Transfer(file, false, 0, back.data(), (ULONG)back.size(), &moved), STATUS_SUCCESS);
        EXPECT_EQ(back, kept) << "the trim discarded data of a read-only volume";
        // The queued path and the discard refuse too.
        IO_STATUS_BLOCK io = {};
        // The returned status and the answer are separate: the call itself succeeds, and the
        // refusal is in io.Status.
        EXPECT_EQ(VolHandleDeviceIoctl(volume, IOCTL_DISK_IS_WRITABLE, KernelMode, nullptr, 0, 0, &io), STATUS_SUCCESS);
        EXPECT_EQ(io.Status, STATUS_MEDIA_WRITE_PROTECTED);
        ZwClose(file);
        Remove(volume);
        ASSERT_TRUE(WaitFor([] { return VolCount() == 0; }));
        Forget(volume);
    }
}

TEST_F(VolumeIoTest, RemovedVolumeIsReapedOnlyOnceItsHandlesClose) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    HANDLE file = nullptr;
    ASSERT_EQ(Open(volume, &file), STATUS_SUCCESS);
    // The open handle is counted on the volume; this count is what the rest of the test relies on
    // to hold off the reaping.
    EXPECT_EQ(volume->openCount, 1);
    ASSERT_EQ(VolRequestRemoval(volume, FALSE), STATUS_SUCCESS);
    // Removal takes effect at once in two ways, unlisting the volume and deleting its device,
    // while the volume itself stays. The mask covers both bits, so a volume still listed would
    // fail here.
    EXPECT_EQ(VolState(volume) & (TV_STATE_LISTED | VOL_STATE_DEVICE_DELETED), (ULONG)VOL_STATE_DEVICE_DELETED);
    // A transfer on the open handle after removal finds no volume.
    std::vector<UCHAR> data(4096);
    EXPECT_EQ(Transfer(file, false, 0, data.data(), 4096, nullptr), STATUS_DEVICE_NOT_READY);
    // That something does not happen can only be checked by giving it time: the volume must still
    // be there after 400 ms, with its creation reference not dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(VolCount(), 1u) << "reaped with a handle open";
    EXPECT_EQ(VolState(volume) & VOL_STATE_REFERENCE_DROPPED, 0u);
    ZwClose(file);
    EXPECT_TRUE(WaitFor([] { return VolCount() == 0; }));
    Forget(volume);
}

// Setting VOL_STATE_RELEASED by hand stands in for a count that has reached 0. No new reference
// can be taken in that state, so the read is refused although the volume is still listed and its
// handle open.
TEST_F(VolumeIoTest, ReadOnDyingVolumeFindsNoVolume) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    HANDLE file = nullptr;
    ASSERT_EQ(Open(volume, &file), STATUS_SUCCESS);
    VolSetState(volume, VOL_STATE_RELEASED);
    std::vector<UCHAR> data(4096);
    EXPECT_EQ(Transfer(file, false, 0, data.data(), 4096, nullptr), STATUS_DEVICE_NOT_READY);
    // The state is undone before the close, so that references can be taken again from here on.
    VolClearState(volume, VOL_STATE_RELEASED);
    ZwClose(file);
}

// One transfer sent straight to a device, as a file system mounted on the volume sends them:
// no open handle keeps the volume from being reaped meanwhile.
NTSTATUS SendToDevice(PDEVICE_OBJECT device, ULONG major, ULONGLONG offset, void *data, ULONG length,
                      ULONG_PTR *moved) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    PIRP irp = IoBuildSynchronousFsdRequest(major, device, data, length, &at, &done, &io);
    // No IRP was sent, so there is nothing to wait for, and *moved keeps the caller's value.
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (IoCallDriver(device, irp) == STATUS_PENDING) {
        // Waits without a timeout because the event and the status block are on this stack and
        // must outlive the IRP.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    *moved = io.Information;
    // The result comes from the status block, as IoCallDriver may have returned only
    // STATUS_PENDING.
    return io.Status;
}

// Transfers hold the volume while they run: a removal (plain or forced) under four threads
// sending small and pooled transfers straight to the device, with no handle open, leaves the
// volume and its store in place for those in flight. Each transfer either moves its bytes or
// finds no volume.
TEST_F(VolumeIoTest, RemovalUnderTransfersWaitsForThoseInFlight) {
    // With two workers the 4 KiB rounds run inline and the 64 KiB rounds go through the pool, so
    // the removal meets both kinds.
    SetWorkers(2);
    constexpr int kThreads = 4;
    // Each thread has its own region, twice the largest transfer: thread 3 starts at 393216 and
    // ends by 458752. As no two threads overlap, a mismatch on read cannot come from another
    // sender.
    constexpr ULONG kRegion = 128 * 1024;
    for (BOOLEAN force : {FALSE, TRUE}) {
        SCOPED_TRACE(force ? "forced" : "plain");
        TvVolume *volume = MakeVolume();
        ASSERT_NE(volume, nullptr);
        PDEVICE_OBJECT device = volume->device;
        ObfReferenceObject(device); // the object outlives its deletion, as for a mounted file system
        std::atomic<int> running{0}, badStatus{0}, badData{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; t++) {
            senders.emplace_back([&, t] {
                ULONGLONG base = (ULONGLONG)t * kRegion;
                bool counted = false;
                // The loop has no limit of its own; a sender leaves only when a transfer fails,
                // which the removal brings about.
                for (ULONG round = 0;; round++) {
                    ULONG length = round % 2 == 0 ? 4096u : 65536u;
                    // The seed changes with the round, so data left from an earlier round of the
                    // same length does not match. Thread 1 uses seed 18 in round 2 and 20 in round
                    // 4.
                    std::vector<UCHAR> data = Pattern(length, (UCHAR)(t * 16 + round));
                    std::vector<UCHAR> back(length, 0);
                    ULONG_PTR moved = 0;
                    NTSTATUS status = SendToDevice(device, IRP_MJ_WRITE, base, data.data(), length, &moved);
                    if (NT_SUCCESS(status)) {
                        status = SendToDevice(device, IRP_MJ_READ, base, back.data(), length, &moved);
                    }
                    if (!NT_SUCCESS(status)) {
                        // STATUS_DEVICE_NOT_READY is the expected end of a sender and adds 0; any
                        // other failure adds 1.
                        badStatus += status != STATUS_DEVICE_NOT_READY;
                        return;
                    }
                    badData += back != data || moved != length;
                    // A sender reports itself once, after nine good rounds: five small and four
                    // large.
                    if (!counted && round >= 8) {
                        counted = true;
                        running++;
                    }
                }
            });
        }
        // Removal starts only when all senders have moved data both ways, so it falls among
        // running transfers.
        ASSERT_TRUE(WaitFor([&] { return running.load() == kThreads; }));
        RemoveUnder(volume, force, senders);
        EXPECT_EQ(badStatus.load(), 0) << "a transfer failed with another status than STATUS_DEVICE_NOT_READY";
        EXPECT_EQ(badData.load(), 0);
        ASSERT_TRUE(WaitFor([] { return VolCount() == 0; }));
        Forget(volume);
        // Given back after the volume is gone, since the senders used the device object up to
        // their last transfer.
        ObfDereferenceObject(device);
    }
}

// Statistics: the bytes moved by IRPs show in the registry within a few rounds.
class VolumeStatisticsTest : public VolumeTest {
protected:
    VolumeStatisticsTest() : VolumeTest(100.0) {}
    // The test starts the statistics itself, so this class stops them, before the base class takes
    // down the rest.
    void OnStop() override {
        StatsStop();
        VolumeTest::OnStop();
    }
    ULONGLONG Volatile(const char16_t *name) {
        HANDLE key = ServiceKeyTest::Open(serviceKey_, u"VolatileStatistics");
        if (key == nullptr) {
            // A key that does not exist yet reads as ~0, which no total here equals, so the
            // waiting test just polls again.
            return ~0ull;
        }
        UNICODE_STRING valueName = View(name);
        ULONGLONG value = ~0ull;
        PxQueryValueFixed(key, &valueName, REG_QWORD, &value, sizeof(value));
        ZwClose(key);
        return value;
    }
};

TEST_F(VolumeStatisticsTest, TransferredBytesReachTheRegistry) {
    ASSERT_EQ(StatsStart(serviceKey_), STATUS_SUCCESS);
    // Two workers, so that the totals include bytes moved inline as well as bytes moved by the
    // pool.
    SetWorkers(2);
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    HANDLE file = nullptr;
    ASSERT_EQ(VolumeTest::Open(volume, &file), STATUS_SUCCESS);
    ULONGLONG written = 0, read = 0;
    for (ULONG length : {4096u, 65536u, 4096u, 65536u, 65536u}) {
        std::vector<UCHAR> data = Pattern(length, 9);
        // The running total is also the offset, so the writes follow each other without gaps. They
        // add up to 204800 bytes, and the reads below to 69632.
        ASSERT_EQ(Transfer(file, true, written, data.data(), length, nullptr), STATUS_SUCCESS);
        written += length;
    }
    for (ULONG length : {65536u, 4096u}) {
        std::vector<UCHAR> data(length);
        ASSERT_EQ(Transfer(file, false, read, data.data(), length, nullptr), STATUS_SUCCESS);
        read += length;
    }
    ZwClose(file);
    // The totals reach the registry some time after the transfers, so the test polls. It asks for
    // equality, so bytes counted twice fail just as missed ones do.
    EXPECT_TRUE(WaitFor([&] { return Volatile(u"MemoryWrite") == written && Volatile(u"MemoryRead") == read; }))
        << "MemoryWrite " << Volatile(u"MemoryWrite") << " of " << written << ", MemoryRead " << Volatile(u"MemoryRead")
        << " of " << read;
}

} // namespace
