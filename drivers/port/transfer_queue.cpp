/*
 * Carries checked disk transfers to the storage engine, either on the caller's thread or through
 * one kernel queue served by a pool of system threads. BusQueueTransfer picks the path; both end
 * in CallEngine, but a queued transfer is completed by the worker through FinishTransfer, a direct
 * one by the caller. The pool lives in the single Workers block, whose State, Stopping and Stop
 * fields coordinate starting, queueing and stopping. The service key has to be kept before
 * BusStartWorkers runs, or the default worker limit applies.
 */
#include "transfer_queue.h"

#include "disk_table.h"
#include "engine_registration.h"
#include "lookaside.h"
#include "pool.h"

namespace {

// BusStartWorkers moves the state from Stopped over Starting to Running; a failed start and a
// finished stop both lead back to Stopped.
enum PoolState : LONG { Stopped = 0, Starting = 1, Running = 2 };
// KindStop travels through the same queue as the transfers and ends the worker that takes it.
enum TransferKind : LONG { KindRead = 1, KindWrite = 2, KindStop = (LONG)0x80000000 };

// In bytes: transfers shorter than 16384 are served on the caller's thread.
constexpr ULONG QueueThreshold = 0x4000;
constexpr ULONG DefaultWorkerLimit = 8;
constexpr ULONG MaximumWorkers = 64;

// One queue entry, taken from the Workers.Transfers lookaside list. Whoever takes it off the queue
// gives it back, through FinishTransfer for a real transfer or directly for a stop marker.
struct BusTransfer {
    LIST_ENTRY Entry;
    PIRP Irp;
    BusDiskRecord *Disk;
    PVOID Buffer;
    ULONGLONG Offset;
    ULONG Length;
    PIO_REMOVE_LOCK RemoveLock;
    LONG Kind;
};
// With 8-byte pointers: 16 for Entry, 24 for three pointers, 8 for Offset, 4 + 4 padding for
// Length, 8 for RemoveLock, 4 + 4 padding for Kind.
static_assert(sizeof(BusTransfer) == 72);

struct BusWorkerBlock {
    KQUEUE Queue;
    volatile LONG State;
    // Stopping keeps new transfers out of the queue, while Stop makes the worker loops end.
    volatile LONG Stopping;
    ULONG WorkerCount;
    PxLookaside *Transfers;
    // The first Started entries hold referenced thread objects; the rest are null.
    PETHREAD *Threads;
    USHORT Group;
    // Processors of group 0 the workers may run on; 0 leaves the threads unpinned.
    ULONGLONG Affinity;
    BOOLEAN Mixed;
    ULONG Cores;
    volatile UCHAR Stop;
    volatile LONG Started;
};

BusWorkerBlock Workers = {};
UNICODE_STRING ServiceKey = {};

VOID PlainCopy(PVOID destination, const VOID *source, SIZE_T count) {
    RtlCopyMemory(destination, source, count);
}

// One call of the engine's read or write routine; the outcome as the transfer path reports it.
NTSTATUS CallEngine(BusDiskRecord *disk, bool read, ULONGLONG offset, ULONG length, PVOID buffer, UCHAR *srbStatus,
                    ULONG *bytes) {
    *bytes = 0;
    // A true answer has to be paired with BusLeaveEngine; on false the engine is not called at
    // all.
    if (!BusEnterEngine(disk)) {
        *srbStatus = SRB_STATUS_INTERNAL_ERROR;
        return STATUS_DELETE_PENDING;
    }
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = read ? BusEngine.Read(disk->Context, offset, length, buffer, &io, PlainCopy)
                           : BusEngine.Write(disk->Context, offset, length, buffer, &io, PlainCopy);
    BusLeaveEngine(disk);
    // The routine's own status and the one in io can differ, so success needs both.
    if (NT_SUCCESS(status))
        status = io.Status;
    if (!NT_SUCCESS(status)) {
        // A store that is busy saving, flushing or walking its ranges answers busy "to be
        // retried by the sender"; like an engine out of resources it is the retryable answer,
        // never an error the file system above would see.
        *srbStatus = status == STATUS_INSUFFICIENT_RESOURCES || status == STATUS_DEVICE_BUSY
                         ? BusSrbBusy
                         : SRB_STATUS_INTERNAL_ERROR;
        return status;
    }
    *srbStatus = SRB_STATUS_SUCCESS;
    *bytes = (ULONG)io.Information;
    return status;
}

// Returns the default of 8 when there is no key, no memory or no readable value. A stored 0
// becomes 1 and a stored 200 becomes 64.
ULONG WorkerLimit() {
    ULONG limit = DefaultWorkerLimit;
    if (ServiceKey.Buffer == nullptr)
        return limit;
    static const WCHAR suffix[] = u"\\Parameters";
    // sizeof(suffix) includes the terminator, which a UNICODE_STRING length leaves out: the 11
    // characters add 22 bytes, not 24.
    USHORT length = (USHORT)(ServiceKey.Length + sizeof(suffix) - sizeof(WCHAR));
    auto *text = static_cast<PWCHAR>(PxAllocHook(length + sizeof(WCHAR), BusTag, PagedPool));
    if (text == nullptr)
        return limit;
    RtlCopyMemory(text, ServiceKey.Buffer, ServiceKey.Length);
    // Copies the terminator too; the allocation has one WCHAR more than length for it.
    RtlCopyMemory(reinterpret_cast<PUCHAR>(text) + ServiceKey.Length, suffix, sizeof(suffix));
    UNICODE_STRING path = {length, (USHORT)(length + sizeof(WCHAR)), text};
    ULONG value = 0;
    if (NT_SUCCESS(BusReadMaxWorkerThreads(&path, u"MaxWorkerThreads", &value)))
        limit = value == 0 ? 1 : value > MaximumWorkers ? MaximumWorkers : value;
    PVOID block = text;
    PxFreeHook(&block);
    return limit;
}

// Tells whether a whole record lies at offset. The caller guarantees offset < length, so the
// subtraction can't wrap. A record that passes has a Size above zero, which keeps the callers'
// loops moving forward, and its group masks lie inside that Size.
bool RecordFits(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX info, ULONG offset, ULONG length) {
    constexpr ULONG header = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);
    constexpr ULONG fixed = header + offsetof(PROCESSOR_RELATIONSHIP, GroupMask);
    if (length - offset < fixed || info->Size < fixed || info->Size > length - offset)
        return false;
    return info->Processor.GroupCount <= (info->Size - fixed) / sizeof(GROUP_AFFINITY);
}

// Cores of the fastest class in group 0 (every core on a machine of one class), one
// logical processor of each in the affinity mask.
VOID CountCores() {
    Workers.Cores = 0;
    Workers.Affinity = 0;
    Workers.Mixed = FALSE;
    ULONG length = 0;
    // The call without a buffer is expected to fail with the mismatch status and to report the
    // size needed.
    if (KeQueryLogicalProcessorRelationship(nullptr, RelationProcessorCore, nullptr, &length) ==
            STATUS_INFO_LENGTH_MISMATCH &&
        length != 0) {
        auto *buffer = static_cast<UCHAR *>(PxAllocHook(length, PxTag("POca"), NonPagedPoolNx));
        auto *records = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer);
        if (buffer != nullptr &&
            NT_SUCCESS(KeQueryLogicalProcessorRelationship(nullptr, RelationProcessorCore, records, &length))) {
            // These start at the opposite ends of the range, so the first record replaces them; a
            // lowest still at 0xFF means that no class was found.
            UCHAR highest = 0, lowest = 0xFF;
            for (ULONG offset = 0; offset < length;) {
                auto *info = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer + offset);
                if (!RecordFits(info, offset, length))
                    break;
                highest = info->Processor.EfficiencyClass > highest ? info->Processor.EfficiencyClass : highest;
                lowest = info->Processor.EfficiencyClass < lowest ? info->Processor.EfficiencyClass : lowest;
                offset += info->Size;
            }
            // The highest class must be known before the second pass can drop the slower cores.
            Workers.Mixed = lowest != 0xFF && highest != lowest;
            for (ULONG offset = 0; offset < length;) {
                auto *info = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer + offset);
                if (!RecordFits(info, offset, length))
                    break;
                offset += info->Size;
                if (Workers.Mixed && info->Processor.EfficiencyClass != highest)
                    continue;
                for (WORD g = 0; g < info->Processor.GroupCount; g++) {
                    const GROUP_AFFINITY &mask = info->Processor.GroupMask[g];
                    // The affinity covers one group only, so cores in other groups are not counted
                    // either.
                    if (mask.Group == 0 && mask.Mask != 0) {
                        // Isolates the lowest set bit: a core with mask 1100 contributes 0100, one
                        // of its two logical processors.
                        Workers.Affinity |= mask.Mask & (~mask.Mask + 1);
                        Workers.Cores++;
                    }
                }
            }
        }
        PVOID block = buffer;
        PxFreeHook(&block);
    }
    // Without usable records the count falls back to the logical processors of all groups, and the
    // workers stay unpinned.
    if (Workers.Cores == 0) {
        Workers.Cores = KeQueryActiveProcessorCountEx(ALL_PROCESSOR_GROUPS);
        Workers.Affinity = 0;
    }
}

NTSTATUS FinishTransfer(BusTransfer *transfer, NTSTATUS status, UCHAR srbStatus, ULONG bytes) {
    PIRP irp = transfer->Irp;
    PIO_REMOVE_LOCK lock = transfer->RemoveLock;
    // Completion comes before the release, so the remove lock covers the whole request. Afterwards
    // irp serves only as the tag of the lock and is not dereferenced.
    BusCompleteSrb(irp, status, srbStatus, bytes, IO_DISK_INCREMENT);
    IoReleaseRemoveLock(lock, irp);
    PVOID entry = transfer;
    PxLookasideFree(Workers.Transfers, &entry);
    return status;
}

VOID WorkerThread(PVOID) {
    // 31 is the highest thread priority.
    KeSetPriorityThread(KeGetCurrentThread(), 31);
    if (Workers.Affinity != 0) {
        GROUP_AFFINITY affinity = {};
        affinity.Group = 0;
        affinity.Mask = (KAFFINITY)Workers.Affinity;
        KeSetSystemGroupAffinityThread(&affinity, nullptr);
    }
    while (!__atomic_load_n(&Workers.Stop, __ATOMIC_ACQUIRE)) {
        // A relative wait of 50,000,000 units of 100 ns, or 5 seconds. An idle worker thus looks
        // at Stop again even if no marker reaches it.
        LARGE_INTEGER timeout = {.QuadPart = -5LL * 10 * 1000 * 1000};
        PLIST_ENTRY entry = KeRemoveQueue(&Workers.Queue, KernelMode, &timeout);
        // KeRemoveQueue returns either a list entry or a status in the same pointer, so the status
        // values have to be sorted out before the entry is used.
        NTSTATUS got = (NTSTATUS)(ULONG_PTR)entry;
        if (got == STATUS_TIMEOUT || got == STATUS_USER_APC || got == STATUS_ABANDONED)
            continue;
        auto *transfer = CONTAINING_RECORD(entry, BusTransfer, Entry);
        // A marker has no IRP or disk, so it must not get to CallEngine.
        if (transfer->Kind == KindStop) {
            PVOID block = transfer;
            PxLookasideFree(Workers.Transfers, &block);
            break;
        }
        UCHAR srbStatus = 0;
        ULONG bytes = 0;
        NTSTATUS status = CallEngine(transfer->Disk, transfer->Kind == KindRead, transfer->Offset, transfer->Length,
                                     transfer->Buffer, &srbStatus, &bytes);
        FinishTransfer(transfer, status, srbStatus, bytes);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Returns false when there is no memory for a marker. The callers go on regardless, because Stop
// is set as well and the workers see it after their timed wait.
bool QueueStopMarker() {
    auto *marker = static_cast<BusTransfer *>(PxLookasideAlloc(Workers.Transfers));
    if (marker == nullptr)
        return false;
    RtlZeroMemory(marker, sizeof(*marker));
    marker->Kind = KindStop;
    KeInsertQueue(&Workers.Queue, &marker->Entry);
    return true;
}

} // namespace

NTSTATUS BusCompleteSrb(PIRP irp, NTSTATUS status, UCHAR srbStatus, ULONG bytes, CCHAR boost) {
    // The SRB is fetched first because the IRP must not be touched once IoCompleteRequest has been
    // called.
    auto *srb = IoGetCurrentIrpStackLocation(irp)->Parameters.Scsi.Srb;
    if (srbStatus == BusSrbBusy) {
        srb->SrbStatus = SRB_STATUS_ERROR;
        srb->ScsiStatus = SCSISTAT_BUSY;
        srb->DataTransferLength = 0;
        // Replaces the caller's status, so the value returned equals the one stored in the IRP.
        status = STATUS_DEVICE_BUSY;
        bytes = 0;
    } else {
        srb->SrbStatus = srbStatus;
        srb->ScsiStatus = SCSISTAT_GOOD;
        srb->DataTransferLength = bytes;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = bytes;
    IoCompleteRequest(irp, boost);
    return status;
}

NTSTATUS BusQueueTransfer(BusDiskRecord *disk, PIRP irp, ULONG flags, ULONGLONG offset, ULONG length, PVOID buffer,
                          UCHAR *srbStatus, ULONG *bytes) {
    const ULONGLONG size = BusDiskSize(disk);
    *bytes = 0;
    // Subtracting instead of adding avoids a wrap: with size 1000, offset 900 and length 200, only
    // 100 bytes remain and the request is refused. An offset equal to size is refused even for
    // length 0.
    if (offset >= size || size - offset < length) {
        *srbStatus = SRB_STATUS_INVALID_REQUEST;
        return STATUS_INVALID_PARAMETER;
    }
    const bool read = (flags & BusTransferRead) != 0;
    // Running is set only after the queue, list and threads exist, so a caller that sees it may
    // use them. A pool of one worker is not used for queueing.
    if (__atomic_load_n(&Workers.State, __ATOMIC_ACQUIRE) == Running && Workers.WorkerCount > 1 &&
        length >= QueueThreshold && (disk->DiskFlags & TVPORT_CREATE_QUEUED_IO) &&
        __atomic_load_n(&Workers.Stopping, __ATOMIC_ACQUIRE) == 0) {
        auto *transfer = static_cast<BusTransfer *>(PxLookasideAlloc(Workers.Transfers));
        // Without memory for an entry the transfer is served directly below rather than failed.
        if (transfer != nullptr) {
            transfer->Irp = irp;
            transfer->Disk = disk;
            transfer->Buffer = buffer;
            transfer->Offset = offset;
            transfer->Length = length;
            transfer->RemoveLock = &disk->RemoveLock;
            transfer->Kind = read ? KindRead : KindWrite;
            // Must precede the insertion: a worker can complete the IRP as soon as the entry is
            // queued. For the same reason neither irp nor transfer is touched after it.
            IoMarkIrpPending(irp);
            KeInsertQueue(&Workers.Queue, &transfer->Entry);
            return STATUS_PENDING;
        }
    }
    return CallEngine(disk, read, offset, length, buffer, srbStatus, bytes);
}

VOID BusStartWorkers() {
    for (;;) {
        // Only the caller that turns Stopped into Starting builds the pool. One that finds
        // Starting spins until the state changes, and takes over if this exchange then finds
        // Stopped.
        LONG seen = InterlockedCompareExchange(&Workers.State, Starting, Stopped);
        if (seen == Running)
            return;
        if (seen == Stopped)
            break;
        YieldProcessor(); // another creator is starting it; go on without its result
        if (__atomic_load_n(&Workers.State, __ATOMIC_ACQUIRE) != Starting)
            return;
    }
    const ULONG limit = WorkerLimit();
    CountCores();
    // 16 cores with a limit of 8 give 8 workers; 4 cores give 4.
    ULONG count = Workers.Cores < limit ? Workers.Cores : limit;
    Workers.WorkerCount = count == 0 ? 1 : count;
    KeInitializeQueue(&Workers.Queue, Workers.WorkerCount);
    if (!NT_SUCCESS(PxLookasideCreate(&Workers.Transfers, sizeof(BusTransfer), PxTag("VDwi"), 0))) {
        // Back to Stopped, so that a later call can try again.
        InterlockedExchange(&Workers.State, Stopped);
        return;
    }
    Workers.Threads =
        static_cast<PETHREAD *>(PxAllocHook(sizeof(PETHREAD) * Workers.WorkerCount, PxTag("VDwp"), NonPagedPoolNx));
    if (Workers.Threads == nullptr) {
        PxLookasideDestroy(&Workers.Transfers);
        InterlockedExchange(&Workers.State, Stopped);
        return;
    }
    RtlZeroMemory(Workers.Threads, sizeof(PETHREAD) * Workers.WorkerCount);
    Workers.Stop = 0;
    Workers.Started = 0;
    bool complete = true;
    for (ULONG i = 0; i < Workers.WorkerCount; i++) {
        HANDLE handle = nullptr;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, WorkerThread,
                                             &Workers))) {
            complete = false;
            break;
        }
        PVOID thread = nullptr;
        // The handle is traded for an object pointer, which KeWaitForMultipleObjects needs;
        // BusStopWorkers drops the reference.
        if (!NT_SUCCESS(
                ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr))) {
            // This thread already runs but is not counted in Started, so BusStopWorkers would not
            // wait for it. It is told to stop and waited for here, while the handle is still open.
            InterlockedExchange(&Workers.Stopping, 1);
            Workers.Stop = 1;
            QueueStopMarker();
            ZwWaitForSingleObject(handle, FALSE, nullptr);
            ZwClose(handle);
            complete = false;
            break;
        }
        ZwClose(handle);
        Workers.Threads[i] = static_cast<PETHREAD>(thread);
        InterlockedIncrement(&Workers.Started);
    }
    if (complete) {
        InterlockedExchange(&Workers.State, Running);
        return;
    }
    InterlockedExchange(&Workers.State, Stopped);
    // Takes down the threads created before the failure, along with the array and the lookaside
    // list.
    BusStopWorkers();
}

VOID BusStopWorkers() {
    // A stop without a start, or a second stop, ends here and leaves the queue alone, which may
    // never have been initialized.
    if (Workers.Started == 0 && Workers.Threads == nullptr) {
        if (Workers.Transfers != nullptr)
            PxLookasideDestroy(&Workers.Transfers);
        InterlockedExchange(&Workers.State, Stopped);
        return;
    }
    // New transfers are turned away first, then the loops are told to end, and the markers wake
    // the workers that are waiting. Each marker ends at most one worker, hence one for each.
    InterlockedExchange(&Workers.Stopping, 1);
    __atomic_store_n(&Workers.Stop, (UCHAR)1, __ATOMIC_RELEASE);
    for (LONG i = 0; i < Workers.Started; i++)
        QueueStopMarker();
    KWAIT_BLOCK waitBlocks[MAXIMUM_WAIT_OBJECTS];
    // One wait takes at most MAXIMUM_WAIT_OBJECTS objects. The array and the references have to
    // last until all threads are gone.
    for (LONG first = 0; first < Workers.Started; first += MAXIMUM_WAIT_OBJECTS) {
        LONG batch = Workers.Started - first < MAXIMUM_WAIT_OBJECTS ? Workers.Started - first : MAXIMUM_WAIT_OBJECTS;
        KeWaitForMultipleObjects((ULONG)batch, reinterpret_cast<PVOID *>(Workers.Threads + first), WaitAll, Executive,
                                 KernelMode, FALSE, nullptr, waitBlocks);
    }
    for (LONG i = 0; i < Workers.Started; i++)
        ObfDereferenceObject(Workers.Threads[i]);
    PVOID threads = Workers.Threads;
    PxFreeHook(&threads);
    Workers.Threads = nullptr;
    Workers.Started = 0;
    // The rundown returns a ring of entries without a list head, so an entry that points to itself
    // is the last. The next one is read before the current one is unlinked and freed.
    for (PLIST_ENTRY entry = KeRundownQueue(&Workers.Queue); entry != nullptr;) {
        PLIST_ENTRY next = entry->Flink == entry ? nullptr : entry->Flink;
        auto *transfer = CONTAINING_RECORD(entry, BusTransfer, Entry);
        RemoveEntryList(entry);
        if (transfer->Kind == KindStop) {
            PVOID block = transfer;
            PxLookasideFree(Workers.Transfers, &block);
        } else {
            FinishTransfer(transfer, STATUS_DEVICE_REMOVED, SRB_STATUS_NO_DEVICE, 0);
        }
        entry = next;
    }
    // Only now, since the loop above still returned entries to this list.
    PxLookasideDestroy(&Workers.Transfers);
    Workers.WorkerCount = 0;
    // The state leaves Running before Stopping is cleared; the other order would open the queue
    // again for a moment.
    InterlockedExchange(&Workers.State, Stopped);
    InterlockedExchange(&Workers.Stopping, 0);
}

ULONG BusWorkerCount() {
    return __atomic_load_n(&Workers.State, __ATOMIC_ACQUIRE) == Running ? Workers.WorkerCount : 0;
}

// Keeps its own copy in place of an earlier one, so the caller's string need not outlive the call.
// A null or empty path counts as success and leaves no key.
NTSTATUS BusKeepServiceKey(PCUNICODE_STRING path) {
    BusForgetServiceKey();
    if (path == nullptr || path->Length == 0)
        return STATUS_SUCCESS;
    return RtlDuplicateUnicodeString(0, path, &ServiceKey);
}

VOID BusForgetServiceKey() {
    if (ServiceKey.Buffer != nullptr)
        RtlFreeUnicodeString(&ServiceKey);
    // Clears the pointer that WorkerLimit and the next call test.
    ServiceKey = {};
}

NTSTATUS BusReadMaxWorkerThreads(PCUNICODE_STRING keyPath, PCWSTR valueName, ULONG *value) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(keyPath),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    // Exactly enough for a REG_DWORD: a 12-byte header and 4 bytes of data.
    alignas(8) UCHAR local[16];
    auto *info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(local);
    PVOID pooled = nullptr;
    ULONG length = 0;
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, local, sizeof(local), &length);
    // A longer value is read in full so that the checks below can name the reason: wrong type or
    // wrong size.
    if (status == STATUS_BUFFER_OVERFLOW && length != 0) {
        pooled = PxAllocHook(length, BusTag, PagedPool);
        status = pooled == nullptr ? STATUS_INSUFFICIENT_RESOURCES
                                   : ZwQueryValueKey(key, &name, KeyValuePartialInformation, pooled, length, &length);
        info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(pooled);
    }
    // The caller's value is written only after type and size have matched; on failure it keeps
    // what it held.
    if (NT_SUCCESS(status)) {
        if (info->Type != REG_DWORD)
            status = STATUS_OBJECT_TYPE_MISMATCH;
        else if (info->DataLength != sizeof(ULONG))
            status = STATUS_INVALID_BUFFER_SIZE;
        else
            RtlCopyMemory(value, info->Data, sizeof(ULONG));
    }
    if (pooled != nullptr)
        PxFreeHook(&pooled);
    ZwClose(key);
    return status;
}
