// Reads on open files of a direct-I/O device: the request's MDL describes the caller's
// buffer at every size and alignment, again and again on one handle, after a filter joined
// the device's stack, when several threads share handles while another thread completes
// their requests, and when handles close under requests being sent on them. The fixture's
// pool check catches an IRP or MDL left behind.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "io_test_driver.h"

namespace {

PDEVICE_OBJECT Lower = nullptr;  // the device under a filter
PDEVICE_OBJECT Filter = nullptr; // passes reads down on a location of its own

// Checks that the MDL describes the buffer, then fills it with offset + index.
NTSTATUS FillRead(PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PMDL mdl = irp->MdlAddress;
    ULONG length = sp->Parameters.Read.Length;
    if (mdl == nullptr || MmGetMdlByteCount(mdl) != length || mdl->Next != nullptr ||
        !(mdl->MdlFlags & MDL_PAGES_LOCKED))
        return STATUS_DATA_ERROR;
    auto out = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    if (out == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG n = 0; n < length; ++n)
        out[n] = (UCHAR)(sp->Parameters.Read.ByteOffset.QuadPart + n);
    irp->IoStatus.Information = length;
    return STATUS_SUCCESS;
}

NTSTATUS ReadNow(PDEVICE_OBJECT device, PIRP irp) {
    if (device == Filter) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        return IoCallDriver(Lower, irp);
    }
    NTSTATUS status = FillRead(irp);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

class FileIrps : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        Device->Flags |= DO_DIRECT_IO;
        Driver->MajorFunction[IRP_MJ_READ] = ReadNow;
    }
    void TearDown() override {
        Lower = Filter = nullptr;
        IoTest::TearDown();
    }

    HANDLE Open() {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\IoTest0");
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK iosb{};
        HANDLE handle = nullptr;
        EXPECT_EQ(ZwCreateFile(&handle, GENERIC_READ | SYNCHRONIZE, &oa, &iosb, nullptr, 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
                  STATUS_SUCCESS);
        return handle;
    }
};

// True when a read of length bytes at offset into buffer came back whole and right.
bool ReadChecks(HANDLE handle, PUCHAR buffer, ULONG length, LONGLONG offset) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, length, &at, nullptr) != STATUS_SUCCESS ||
        iosb.Status != STATUS_SUCCESS || iosb.Information != length)
        return false;
    for (ULONG n = 0; n < length; ++n)
        if (buffer[n] != (UCHAR)(offset + n))
            return false;
    return true;
}

// The first page boundary in area (which has a page to spare).
PUCHAR PageAligned(std::vector<UCHAR> &area) {
    return reinterpret_cast<PUCHAR>(((ULONG_PTR)area.data() + PAGE_SIZE - 1) & ~(ULONG_PTR)(PAGE_SIZE - 1));
}

struct BufferCase {
    const char *Name;
    ULONG Start; // bytes into a page-aligned area
    ULONG Length;
};

const BufferCase kBuffers[] = {
    {"one page", 0, PAGE_SIZE},
    {"a page across two", 100, PAGE_SIZE},
    {"a few bytes", 4090, 9},
    {"64 KiB across seventeen pages", 300, 64 * 1024},
    {"eighteen pages", 0, 18 * PAGE_SIZE},
    {"twenty pages, unaligned", 1, 20 * PAGE_SIZE},
};

TEST_F(FileIrps, EachBufferIsDescribedOnEveryRequestOfAHandle) {
    std::vector<UCHAR> area(24 * PAGE_SIZE);
    PUCHAR base = PageAligned(area);
    HANDLE handle = Open();
    for (int round = 0; round < 2; round++) {
        for (const BufferCase &c : kBuffers) {
            EXPECT_TRUE(ReadChecks(handle, base + c.Start, c.Length, 7 * round + c.Start)) << c.Name << " " << round;
        }
    }
    ZwClose(handle);
}

// A filter that joins the stack while the handle is open gives the next request one more
// stack location.
TEST_F(FileIrps, ARequestAfterAFilterJoinedHasRoomForIt) {
    // 64 KiB across seventeen pages: the largest MDL a request keeps in its own block.
    std::vector<UCHAR> area(18 * PAGE_SIZE);
    PUCHAR buffer = PageAligned(area) + 300;
    const ULONG length = 64 * 1024;
    HANDLE handle = Open();
    ASSERT_TRUE(ReadChecks(handle, buffer, length, 3));
    Lower = Device;
    Filter = MakeDevice(nullptr);
    Filter->Flags |= DO_DIRECT_IO;
    ASSERT_EQ(IoAttachDeviceToDeviceStack(Filter, Lower), Lower);
    EXPECT_TRUE(ReadChecks(handle, buffer, length, 5));
    EXPECT_TRUE(ReadChecks(handle, buffer, length, 9));
    ZwClose(handle);
    IoDetachDevice(Lower);
}

// A filter joins and leaves the stack again and again while threads read on handles of their
// own: each request goes to the top of the stack as it was at one moment of its sending, with
// room for every device on its way, and comes back whole.
TEST_F(FileIrps, AFilterJoiningAndLeavingUnderRequests) {
    constexpr int kThreads = 3, kRounds = 100;
    Lower = Device;
    Filter = MakeDevice(nullptr);
    Filter->Flags |= DO_DIRECT_IO;
    HANDLE handles[kThreads];
    for (HANDLE &handle : handles)
        handle = Open();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, reads{0};
    std::vector<std::function<void()>> bodies;
    for (int t = 0; t < kThreads; t++)
        bodies.emplace_back([&, t] {
            std::vector<UCHAR> buffer(2 * PAGE_SIZE);
            for (int i = 0; !stop.load(); i++, reads++)
                if (!ReadChecks(handles[t], buffer.data() + t * 100, PAGE_SIZE, i))
                    failures++;
        });
    // Each change of the stack waits for a few reads to pass.
    auto letReadsPass = [&] {
        int seen = reads.load();
        while (reads.load() < seen + kThreads)
            std::this_thread::yield();
    };
    bodies.emplace_back([&] {
        for (int round = 0; round < kRounds; round++) {
            EXPECT_EQ(IoAttachDeviceToDeviceStack(Filter, Lower), Lower);
            letReadsPass();
            IoDetachDevice(Lower);
            letReadsPass();
        }
        stop = true;
    });
    RunOnSystemThreads(bodies);
    EXPECT_EQ(failures.load(), 0);
    for (HANDLE handle : handles)
        ZwClose(handle);
}

#if defined(__SANITIZE_ADDRESS__)
NTSTATUS ReadAfterCompleting(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = FillRead(irp);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return irp->IoStatus.Status; // the request is over: its block waits for the file's next one
}

// The block a finished request leaves with its file is poisoned until the next request.
TEST_F(FileIrps, ADriverTouchingACompletedRequestIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Driver->MajorFunction[IRP_MJ_READ] = ReadAfterCompleting;
            UCHAR buffer[64];
            ReadChecks(Open(), buffer, sizeof buffer, 0);
        },
        "use-after-poison");
}
#endif

// Requests completed on another thread than their sender's, by the dozen at once.
struct Completer {
    KSPIN_LOCK Lock = 0;
    std::deque<PIRP> Queue;
    std::atomic<bool> Stop{false};
    // When set, each request is answered this long after it was taken, whole and unfilled: a
    // copy of that length elsewhere.
    std::chrono::microseconds Copy{0};

    void Run() {
        while (!Stop.load() || !Empty()) {
            PIRP irp = Take();
            if (irp == nullptr) {
                YieldProcessor();
                continue;
            }
            if (Copy.count() == 0) {
                irp->IoStatus.Status = FillRead(irp);
            } else {
                auto until = std::chrono::steady_clock::now() + Copy;
                while (std::chrono::steady_clock::now() < until)
                    YieldProcessor();
                irp->IoStatus.Status = STATUS_SUCCESS;
                irp->IoStatus.Information = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
            }
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }
    bool Empty() {
        KIRQL irql;
        KeAcquireSpinLock(&Lock, &irql);
        bool empty = Queue.empty();
        KeReleaseSpinLock(&Lock, irql);
        return empty;
    }
    PIRP Take() {
        KIRQL irql;
        KeAcquireSpinLock(&Lock, &irql);
        PIRP irp = nullptr;
        if (!Queue.empty()) {
            irp = Queue.front();
            Queue.pop_front();
        }
        KeReleaseSpinLock(&Lock, irql);
        return irp;
    }
};

Completer *TheCompleter = nullptr;

NTSTATUS ReadLater(PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    KIRQL irql;
    KeAcquireSpinLock(&TheCompleter->Lock, &irql);
    TheCompleter->Queue.push_back(irp);
    KeReleaseSpinLock(&TheCompleter->Lock, irql);
    return STATUS_PENDING;
}

// While it lives, the driver's reads pend and a completer of their own ends them on a system
// thread; it ends with every read it took completed.
class CompletingThread {
public:
    explicit CompletingThread(PDRIVER_OBJECT driver, std::chrono::microseconds copy = {}) {
        Work.Copy = copy;
        TheCompleter = &Work;
        driver->MajorFunction[IRP_MJ_READ] = ReadLater;
        Thread = StartSystemThread(&Body);
    }
    ~CompletingThread() {
        Work.Stop = true;
        if (Thread != nullptr)
            JoinThread(Thread);
        TheCompleter = nullptr;
    }
    bool Started() const { return Thread != nullptr; }

private:
    Completer Work;
    std::function<void()> Body = [this] { Work.Run(); };
    PKTHREAD Thread = nullptr;
};

TEST_F(FileIrps, ThreadsSharingHandlesWithCompletionsElsewhere) {
    constexpr int kThreads = 6, kHandles = 3, kReads = 3000;
    CompletingThread completer(Driver);
    ASSERT_TRUE(completer.Started());
    HANDLE handles[kHandles];
    for (HANDLE &handle : handles)
        handle = Open();
    std::atomic<int> failures{0};
    std::vector<std::function<void()>> bodies;
    for (int t = 0; t < kThreads; t++) {
        bodies.emplace_back([&, t] {
            std::vector<UCHAR> buffer(3 * PAGE_SIZE);
            for (int i = 0; i < kReads; i++) {
                ULONG length = (ULONG)(1 + (i * 977 + t * 131) % (2 * PAGE_SIZE));
                if (!ReadChecks(handles[t % kHandles], buffer.data() + (i % 64), length, i + t))
                    failures++;
            }
        });
    }
    RunOnSystemThreads(bodies);
    EXPECT_EQ(failures.load(), 0);
    for (HANDLE handle : handles)
        ZwClose(handle);
}

// Reads of this length, each completed elsewhere 400 us after it was sent, until one was waited
// for awake (no voluntary context switch of the requester's own) or, with AWAKE false, asleep;
// whether one was, within the reads given.
bool SomeReadWaited(HANDLE handle, ULONG length, bool awake, int reads) {
    std::vector<UCHAR> buffer(length);
    for (int i = 0; i < reads; i++) {
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        IO_STATUS_BLOCK iosb{};
        LARGE_INTEGER at{};
        NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer.data(), length, &at, nullptr);
        getrusage(RUSAGE_THREAD, &after);
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(iosb.Information, length);
        if ((after.ru_nvcsw == before.ru_nvcsw) == awake)
            return true;
    }
    return false;
}

// The requester spins for its request for longer the larger the transfer, since the copy it
// waits for takes longer: a 1 MiB read whose copy takes 400 us is waited for awake, while a
// 4 KiB read, whose copy should be far shorter, sleeps by then. Tried up to a few hundred times
// each, for a busy machine may hold the requester or the completer off a processor for longer.
TEST_F(FileIrps, LargeTransfersAreWaitedForAwakeSmallOnesSleep) {
    constexpr int kReads = 300;
    CompletingThread completer(Driver, std::chrono::microseconds(400));
    ASSERT_TRUE(completer.Started());
    HANDLE handle = Open();
    bool largeAwake = false, smallAsleep = false;
    std::vector<std::function<void()>> requester{[&] {
        largeAwake = SomeReadWaited(handle, 1 << 20, true, kReads);
        smallAsleep = SomeReadWaited(handle, PAGE_SIZE, false, kReads);
    }};
    RunOnSystemThreads(requester);
    EXPECT_TRUE(largeAwake) << "every 1 MiB read slept";
    EXPECT_TRUE(smallAsleep) << "no 4 KiB read slept";
    ZwClose(handle);
}

// Senders read on handles that closers close under them: a request joins its file's list
// before its parameters are filled, so the cancel pass of a last close meets requests still
// being built as well as requests waiting on the completer. Each read either ends whole or
// finds its handle gone.
TEST_F(FileIrps, HandlesClosedUnderRequestsBeingSent) {
    constexpr int kPairs = 4, kReads = 2000;
    CompletingThread completer(Driver);
    ASSERT_TRUE(completer.Started());
    std::vector<std::atomic<HANDLE>> handles(kPairs);
    std::atomic<int> sendersLeft{kPairs}, wrong{0}, whole{0};
    std::vector<std::function<void()>> bodies;
    for (int p = 0; p < kPairs; p++) {
        bodies.emplace_back([&, p] {
            std::vector<UCHAR> buffer(2 * PAGE_SIZE);
            for (int i = 0; i < kReads; i++) {
                HANDLE handle = handles[p].load();
                if (handle == nullptr) {
                    handle = Open();
                    handles[p].store(handle);
                }
                IO_STATUS_BLOCK iosb{};
                LARGE_INTEGER at;
                at.QuadPart = i;
                NTSTATUS status =
                    ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer.data(), PAGE_SIZE, &at, nullptr);
                if (status == STATUS_SUCCESS && iosb.Information == PAGE_SIZE && buffer[0] == (UCHAR)i)
                    whole++;
                else if (status != STATUS_INVALID_HANDLE)
                    wrong++;
            }
            sendersLeft--;
        });
        bodies.emplace_back([&, p] {
            while (sendersLeft.load() > 0) {
                HANDLE handle = handles[p].exchange(nullptr);
                if (handle != nullptr)
                    ZwClose(handle);
                for (int spin = 0; spin < 200; spin++)
                    YieldProcessor();
            }
        });
    }
    RunOnSystemThreads(bodies);
    for (std::atomic<HANDLE> &handle : handles)
        if (handle.load() != nullptr)
            ZwClose(handle.load());
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(whole.load(), 0);
}

} // namespace
