// The I/O worker pool on made-up topologies: which transfers go to the workers, the worker
// count the topology and "MaxWorkerThreads" give, and a stop with requests still queued.
#include <gtest/gtest.h>

#include <ntddk.h>
#include <nt/kernel.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "image/backend.h"
#include "irp_fixture.h"
#include "lookaside.h"
#include "protocol/bit_words.h"
#include "statistics/statistics_slots.h"
#include "volume/worker_pool.h"

namespace {

// classes[i] is the efficiency class of core i; each core has smt logical processors.
std::vector<tvnt::ProcessorInfo> Cores(const std::vector<UCHAR> &classes, UCHAR smt = 1) {
    std::vector<tvnt::ProcessorInfo> processors;
    for (ULONG core = 0; core < classes.size(); core++) {
        for (UCHAR t = 0; t < smt; t++) {
            // The index runs on over all logical processors, 64 to a group. With one thread per
            // core, core 70 becomes group 1, number 6; with two threads, core 3 gets indexes 6 and
            // 7.
            ULONG index = (ULONG)processors.size();
            processors.push_back({(USHORT)(index / 64), (UCHAR)(index % 64), core, classes[core], 0});
        }
    }
    return processors;
}

// What the fake transfer routine saw.
std::atomic<int> VolumeReferences{0};
std::atomic<int> Transfers{0};
// Counts arrivals at the gate and is not lowered when they leave, so 2 means that two transfers
// have been picked up.
std::atomic<int> Blocked{0};
KEVENT Gate; // blocks transfers while not signalled
// A plain bool, because it is set before any request is submitted and not changed while workers
// run.
bool UseGate = false;
std::atomic<KPRIORITY> SeenPriority{0}; // written by every worker that runs a transfer

// The thread stays null if the transfer routine never ran for the request.
struct Seen {
    PETHREAD thread = nullptr;
};

// Stands in for the real transfer: it notes the thread and priority it runs on, moves no data and
// completes the IRP with its full length.
NTSTATUS FakeTransfer(TvBackend *, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind) {
    auto *seen = static_cast<Seen *>(irp->Tail.Overlay.DriverContext[1]);
    // Everything is noted before IoCompleteRequest, because the submitter may then wake up and let
    // both the IRP and this record go.
    seen->thread = PsGetCurrentThread();
    SeenPriority = KeQueryPriorityThread(KeGetCurrentThread());
    if (UseGate) {
        Blocked.fetch_add(1);
        // The gate is a notification event, so one KeSetEvent lets all waiting workers through and
        // it stays open for later ones.
        KeWaitForSingleObject(&Gate, Executive, KernelMode, FALSE, nullptr);
    }
    Transfers.fetch_add(1);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Serves writes too, as the read and write parameters keep Length in the same place.
    irp->IoStatus.Information = stack->Parameters.Read.Length;
    IoCompleteRequest(irp, IO_DISK_INCREMENT);
    return STATUS_SUCCESS;
}

void FakeRelease(TvVolume *) {
    VolumeReferences.fetch_sub(1);
}

const VolWorkerPoolRoutines Routines = {FakeTransfer, FakeRelease};
// A made-up address that is only passed around and compared with nothing; it works because the
// fake routines never look inside the volume.
TvVolume *const Volume = reinterpret_cast<TvVolume *>(0x1000);

class VolWorkerPool : public ::testing::Test {
protected:
    // Starts things in the order they depend on each other: the kernel, the lookaside lists, the
    // backend, then the pool. A null maxThreads stands for a missing "MaxWorkerThreads" value. The
    // shared counters are reset here because they outlive each test.
    void Boot(ULONG cores, const ULONG *maxThreads) {
        tvnt::BootOptions options;
        options.Processors = Cores(std::vector<UCHAR>(cores, 0));
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
        ASSERT_EQ(PxLookasideCreateAll(), STATUS_SUCCESS);
        ULONG problem = 0;
        ASSERT_EQ(ImgCreateBackend(TV_MOUNT_MEMORY, 0, 1 << 20, nullptr, &backend_, &problem), STATUS_SUCCESS);
        ASSERT_EQ(VolWorkerPoolStart(&Routines, maxThreads), STATUS_SUCCESS);
        KeInitializeEvent(&Gate, NotificationEvent, FALSE);
        UseGate = false;
        VolumeReferences = 0;
        Transfers = 0;
        Blocked = 0;
    }
    // Undoes Boot in reverse. The workers stop first, as they may still use the backend; only
    // after its release can the memory count be 0, and the shutdown then reports how many pool
    // blocks remain.
    void TearDown() override {
        VolWorkerStopAll();
        ImgReleaseBackend(&backend_);
        EXPECT_EQ(StatsAllocatedMemory, 0);
        PxLookasideDestroyAll();
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
    }

    // Submits as VolDispRead/VolDispWrite do, with one volume reference taken.
    NTSTATUS Submit(TestIrp &request, Seen &seen, ULONG kind) {
        // The record must be in place before the submit, since a worker may run the transfer
        // before the call returns.
        request.irp->Tail.Overlay.DriverContext[1] = &seen;
        // The pool takes over this reference and drops it on the inline path as well as the queued
        // one, so the tests expect the count to return to 0.
        VolumeReferences.fetch_add(1);
        return VolWorkerSubmitTransfer(Volume, backend_, request.irp, request.Stack(), kind);
    }

    TvBackend *backend_ = nullptr;
};

struct RouteCase {
    const char *name;
    ULONG length;
    ULONG kind;
    bool worker;
};

TEST_F(VolWorkerPool, LargeTransfersGoToTheWorkersSmallOnesRunInline) {
    // The limit is above the four cores, so the cores decide and four workers start.
    ULONG max = 8;
    Boot(4, &max);
    ASSERT_EQ(VolWorkerPoolActiveCount(), 4u);
    // The two middle cases sit on either side of the limit: 0x3FFF bytes still run inline and
    // 0x4000 go to a worker.
    const RouteCase cases[] = {
        {"4 KiB write", 0x1000, VOL_WORKER_KIND_WRITE, false},
        {"16 KiB - 1 read", 0x3FFF, VOL_WORKER_KIND_READ, false},
        {"16 KiB read", 0x4000, VOL_WORKER_KIND_READ, true},
        {"64 KiB write", 0x10000, VOL_WORKER_KIND_WRITE, true},
    };
    for (const RouteCase &c : cases) {
        TestIrp request(c.kind == VOL_WORKER_KIND_READ ? IRP_MJ_READ : IRP_MJ_WRITE, c.length);
        Seen seen;
        NTSTATUS status = Submit(request, seen, c.kind);
        EXPECT_EQ(status, c.worker ? STATUS_PENDING : STATUS_SUCCESS) << c.name;
        request.Wait();
        EXPECT_EQ(request.completions.load(), 1) << c.name;
        EXPECT_EQ(request.status, STATUS_SUCCESS) << c.name;
        EXPECT_EQ(request.information, c.length) << c.name;
        EXPECT_EQ(seen.thread != PsGetCurrentThread(), c.worker) << c.name;
        EXPECT_EQ(request.irp->PendingReturned, c.worker) << c.name << ": pending only when queued";
        if (c.worker) {
            // Checked for workers only, since an inline transfer runs at the priority of the
            // test's own thread.
            EXPECT_EQ(SeenPriority.load(), 31) << c.name;
        }
    }
    // The worker drops the reference after completing; wait for the last one.
    for (int i = 0; i < 1000 && VolumeReferences.load() != 0; i++) {
        // The loop gives up after 1000 rounds, so a lost reference fails the check below instead
        // of hanging the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(VolumeReferences.load(), 0);
}

TEST_F(VolWorkerPool, OneWorkerOrAnotherBackendKeepsTransfersInline) {
    ULONG max = 1;
    Boot(4, &max);
    ASSERT_EQ(VolWorkerPoolActiveCount(), 1u);
    TestIrp request(IRP_MJ_WRITE, 0x10000);
    Seen seen;
    EXPECT_EQ(Submit(request, seen, VOL_WORKER_KIND_WRITE), STATUS_SUCCESS);
    EXPECT_EQ(seen.thread, PsGetCurrentThread());
    EXPECT_EQ(request.completions.load(), 1);
    // Needs no polling, unlike the queued case: an inline transfer has dropped its reference by
    // the time the submit returns.
    EXPECT_EQ(VolumeReferences.load(), 0);
}

TEST_F(VolWorkerPool, StopWithQueuedRequestsCompletesThemDeviceRemoved) {
    Boot(2, nullptr);
    ASSERT_EQ(VolWorkerPoolActiveCount(), 2u);
    UseGate = true;
    std::vector<std::unique_ptr<TestIrp>> requests;
    // Sized once and never grown, because the IRPs hold pointers to its elements.
    std::vector<Seen> seen(7);
    for (int i = 0; i < 7; i++) {
        requests.push_back(std::make_unique<TestIrp>(IRP_MJ_READ, 0x8000));
        ASSERT_EQ(Submit(*requests.back(), seen[i], VOL_WORKER_KIND_READ), STATUS_PENDING);
        // Waiting here fixes who gets what: requests 0 and 1 are held by the two workers, so the
        // five that follow must stay queued.
        if (i == 1) {
            // Both workers hold a request and wait at the gate before more are queued.
            while (Blocked.load() < 2) {
                std::this_thread::yield();
            }
        }
    }
    // The stop waits for the workers, and they wait at the gate, so calling it on this thread
    // would leave nobody to open the gate.
    std::thread stopper([] { VolWorkerStopAll(); });
    // The active count drops to 0 while the workers are still blocked. Opening the gate only after
    // that makes sure they see the stop before they could take another queued request.
    while (VolWorkerPoolActiveCount() != 0) {
        std::this_thread::yield();
    }
    KeSetEvent(&Gate, IO_NO_INCREMENT, FALSE);
    stopper.join();
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(requests[i]->completions.load(), 1) << i;
        // The two requests already running finish normally, and the other five complete without
        // reaching the transfer routine, which is why Transfers is 2.
        EXPECT_EQ(requests[i]->status, i < 2 ? STATUS_SUCCESS : STATUS_DEVICE_REMOVED) << i;
    }
    EXPECT_EQ(Transfers.load(), 2);
    EXPECT_EQ(VolumeReferences.load(), 0);

    // A stopped pool refuses work and still drops the reference.
    TestIrp late(IRP_MJ_READ, 0x8000);
    Seen lateSeen;
    // The queue routine is called directly, without the choice between inline and worker, so the
    // record and the reference are set up by hand as Submit does.
    late.irp->Tail.Overlay.DriverContext[1] = &lateSeen;
    VolumeReferences.fetch_add(1);
    EXPECT_EQ(VolWorkerQueueIrp(Volume, backend_, late.irp, late.Stack(), VOL_WORKER_KIND_READ),
              STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(late.completions.load(), 1);
    EXPECT_EQ(late.status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(VolumeReferences.load(), 0);
}

struct CountCase {
    const char *name;
    std::vector<tvnt::ProcessorInfo> processors;
    bool hasMax;
    ULONG max;
    // Must come out both from the topology function and from a pool really started on that
    // topology.
    ULONG expected;
    KAFFINITY affinity; // 0: not checked
};

TEST(WorkerCount, FollowsTheTopologyAndMaxWorkerThreads) {
    // The first four cores have the higher class. With two threads each they take processors 0 to
    // 7, and 0x55 picks bits 0, 2, 4 and 6: one processor for each of these cores and none of the
    // others.
    std::vector<UCHAR> hybrid = {1, 1, 1, 1, 0, 0, 0, 0};
    // Cores 0 to 63 fill the first group and 64 to 71 go to a second one. The expected 64 workers
    // and full mask match the first group alone.
    std::vector<tvnt::ProcessorInfo> wide = Cores(std::vector<UCHAR>(72, 0));
    const CountCase cases[] = {
        {"4P+4E, P cores with two threads", Cores(hybrid, 2), false, 0, 4, 0x55},
        {"homogeneous 8, value missing", Cores(std::vector<UCHAR>(8, 0)), false, 0, 8, 0xFF},
        {"homogeneous 8, MaxWorkerThreads 3", Cores(std::vector<UCHAR>(8, 0)), true, 3, 3, 0},
        {"homogeneous 8, MaxWorkerThreads 0", Cores(std::vector<UCHAR>(8, 0)), true, 0, 1, 0},
        {"homogeneous 16, value missing", Cores(std::vector<UCHAR>(16, 0)), false, 0, 8, 0},
        {"72 cores in two groups, MaxWorkerThreads 100", wide, true, 100, 64, ~(KAFFINITY)0},
    };
    for (const CountCase &c : cases) {
        tvnt::BootOptions options;
        options.Processors = c.processors;
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS) << c.name;
        ASSERT_EQ(PxLookasideCreateAll(), STATUS_SUCCESS);
        KAFFINITY affinity = 0;
        BOOLEAN heterogeneous = FALSE;
        // The topology function takes a limit already in range, so the test does the clamping: 0
        // becomes 1, 100 becomes 64 and a missing value 8. VolWorkerPoolStart below gets the raw
        // value and must reach the same count.
        ULONG clamped = c.hasMax ? (c.max == 0 ? 1 : c.max > 64 ? 64 : c.max) : 8;
        EXPECT_EQ(VolWorkerCountFromTopology(clamped, &affinity, &heterogeneous), c.expected) << c.name;
        if (c.affinity != 0) {
            EXPECT_EQ(affinity, c.affinity) << c.name;
        }
        // Compares the pointers, not the text, so it is true just for the first case, the one with
        // two core classes.
        EXPECT_EQ(heterogeneous, c.name == cases[0].name) << c.name;
        EXPECT_EQ(VolWorkerPoolStart(&Routines, c.hasMax ? &c.max : nullptr), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(VolWorkerPoolActiveCount(), c.expected) << c.name;
        VolWorkerStopAll();
        EXPECT_EQ(VolWorkerPoolActiveCount(), 0u) << c.name;
        PxLookasideDestroyAll();
        // Each case shuts the kernel down completely, because the next one boots with other
        // processors.
        EXPECT_EQ(tvnt::Shutdown(), 0u) << c.name;
    }
}

} // namespace
