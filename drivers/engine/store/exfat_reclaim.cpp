// StoreReclaimExfatThread: waits, reads the allocation bitmap, waits again, reads it a second
// time, and discards the clusters free in both reads. Each read of an exFAT bitmap follows a
// flush of the volume's file system, so that the clusters its driver freed are on the volume.
// The discard itself runs while the thread holds the store's busy flag: no write is in flight
// then, and the bitmap is read a last time, so a cluster the file system marks used at that
// moment is never discarded.
#include "store/exfat_reclaim.h"

#include "store/system_thread.h"
#include "store/discard.h"
#include "store/store_internal.h"

namespace {

constexpr ULONG kFirstWaitSeconds = 20;
constexpr ULONG kRereadWaitSeconds = 10;
constexpr ULONG kRangeBatch = 256;
constexpr ULONG kBootRead = 512;
constexpr ULONG kEntrySize = 32;
constexpr ULONGLONG kMaxClusterSize = 32ull << 20;
constexpr UCHAR kBitmapEntry = 0x81;

// Boot sector fields.
constexpr ULONG kVolumeLengthAt = 72;
constexpr ULONG kFatOffsetAt = 80;
constexpr ULONG kFatLengthAt = 84;
constexpr ULONG kHeapOffsetAt = 88;
constexpr ULONG kClusterCountAt = 92;
constexpr ULONG kRootClusterAt = 96;
constexpr ULONG kSectorShiftAt = 108;
constexpr ULONG kClusterShiftAt = 109;
constexpr ULONG kFatCountAt = 110;
constexpr ULONG kSignatureAt = 510;
// The boot region (main and backup, 12 sectors each) lies ahead of any FAT.
constexpr ULONG kLowestFatOffset = 24;
// Bitmap directory entry fields.
constexpr ULONG kEntryFirstClusterAt = 20;
constexpr ULONG kEntryLengthAt = 24;

ULONG U32(const UCHAR *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (ULONG)p[3] << 24;
}
ULONGLONG U64(const UCHAR *p) {
    return U32(p) | (ULONGLONG)U32(p + 4) << 32;
}

bool IsExfat(const UCHAR *sector) {
    return RtlCompareMemory(sector + 3, "EXFAT   ", 8) == 8;
}

// Reads exactly length bytes; exclusive: the caller holds the busy flag.
NTSTATUS ReadExact(TvStore *store, PVOID buffer, ULONGLONG offset, ULONG length, bool exclusive) {
    NTSTATUS status;
    ULONGLONG bytes = 0;
    if (exclusive) {
        ULONG moved = 0;
        status = StoreReadHeld(store, buffer, offset, length, &moved);
        bytes = moved;
    } else {
        StoreStatusBlock block = {};
        StoreRead(store, buffer, offset, length, &block, StoreCopyPlain);
        status = block.Status;
        bytes = block.Information;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return bytes == length ? STATUS_SUCCESS : STATUS_UNEXPECTED_IO_ERROR;
}

NTSTATUS CheckBootSector(TvStore *store, const UCHAR *boot, ULONGLONG partitionOffset,
                         StoreReclaimExfatLayout *layout) {
    if (boot[kSignatureAt] != 0x55 || boot[kSignatureAt + 1] != 0xAA) {
        return STATUS_UNRECOGNIZED_VOLUME;
    }
    for (ULONG i = 11; i < 64; i++) {
        if (boot[i] != 0) {
            return STATUS_UNRECOGNIZED_VOLUME;
        }
    }
    ULONG sectorShift = boot[kSectorShiftAt];
    ULONG clusterShift = boot[kClusterShiftAt];
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25) {
        return STATUS_UNRECOGNIZED_VOLUME;
    }
    ULONGLONG bytesPerSector = 1ull << sectorShift;
    ULONGLONG clusterSize = bytesPerSector << clusterShift;
    ULONGLONG count = U32(boot + kClusterCountAt);
    ULONGLONG heap = U32(boot + kHeapOffsetAt);
    ULONGLONG root = U32(boot + kRootClusterAt);
    if (count == 0 || heap == 0 || root < 2 || root > count + 1 || clusterSize > kMaxClusterSize) {
        return STATUS_UNRECOGNIZED_VOLUME;
    }
    // The regions must be where a file system driver would accept them: the FATs behind
    // the boot regions, the heap behind the FATs, all of it inside the volume and the
    // volume inside the store. Only then can no cluster range reach anything else.
    ULONGLONG fatOffset = U32(boot + kFatOffsetAt);
    ULONGLONG fatLength = U32(boot + kFatLengthAt);
    ULONGLONG fats = boot[kFatCountAt];
    ULONGLONG volumeLength = U64(boot + kVolumeLengthAt);
    ULONGLONG room = (StoreGetSize(store) - partitionOffset) / bytesPerSector;
    if (fatOffset < kLowestFatOffset || fatLength == 0 || fats < 1 || fats > 2 || heap < fatOffset + fatLength * fats ||
        volumeLength > room || heap + (count << clusterShift) > volumeLength) {
        return STATUS_UNRECOGNIZED_VOLUME;
    }
    *layout = {};
    layout->bytesPerSector = (ULONG)bytesPerSector;
    layout->sectorsPerCluster = 1u << clusterShift;
    layout->clusterSize = clusterSize;
    layout->heapOffset = (ULONG)heap;
    layout->clusterCount = (ULONG)count;
    layout->volumeLength = volumeLength;
    layout->partitionOffset = partitionOffset;
    return STATUS_SUCCESS;
}

ULONGLONG ClusterOffset(const StoreReclaimExfatLayout &layout, ULONGLONG index) {
    return (ULONGLONG)layout.heapOffset * layout.bytesPerSector + index * layout.clusterSize + layout.partitionOffset;
}

ULONG BitmapBytesNeeded(const StoreReclaimExfatLayout &layout) {
    return (layout.clusterCount + 7) / 8;
}

// Finds the allocation bitmap among the root directory's first cluster's entries.
NTSTATUS FindBitmap(TvStore *store, ULONG root, StoreReclaimExfatLayout *layout, bool exclusive) {
    UCHAR block[kBootRead];
    ULONGLONG start = ClusterOffset(*layout, root - 2);
    for (ULONGLONG at = 0; at < layout->clusterSize; at += sizeof block) {
        NTSTATUS status = ReadExact(store, block, start + at, sizeof block, exclusive);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        for (ULONG e = 0; e < sizeof block; e += kEntrySize) {
            const UCHAR *entry = block + e;
            if (entry[0] == 0) {
                return STATUS_UNRECOGNIZED_VOLUME;
            }
            if (entry[0] != kBitmapEntry || entry[1] != 0) {
                continue;
            }
            ULONGLONG first = U32(entry + kEntryFirstClusterAt);
            ULONGLONG length = U64(entry + kEntryLengthAt);
            ULONGLONG needed = BitmapBytesNeeded(*layout);
            ULONGLONG clusters = (needed + layout->clusterSize - 1) / layout->clusterSize;
            // The bytes read must lie in the heap.
            if (first < 2 || first > (ULONGLONG)layout->clusterCount + 1 || length < needed ||
                first - 2 + clusters > layout->clusterCount) {
                return STATUS_UNRECOGNIZED_VOLUME;
            }
            layout->bitmapFirstCluster = (ULONG)first;
            layout->bitmapLength = length;
            layout->bitmapOffset = ClusterOffset(*layout, first - 2);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNRECOGNIZED_VOLUME;
}

NTSTATUS ReadLayout(TvStore *store, StoreReclaimExfatLayout *layout, bool exclusive) {
    UCHAR boot[kBootRead];
    NTSTATUS status = ReadExact(store, boot, 0, sizeof boot, exclusive);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONGLONG partitionOffset = 0;
    if (!IsExfat(boot)) {
        if (boot[kSignatureAt] != 0x55 || boot[kSignatureAt + 1] != 0xAA) {
            return STATUS_UNRECOGNIZED_VOLUME;
        }
        // A partition table: the file system starts at sector 1.
        partitionOffset = StoreGetSectorSize(store);
        status = ReadExact(store, boot, partitionOffset, sizeof boot, exclusive);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (!IsExfat(boot)) {
            return STATUS_UNRECOGNIZED_VOLUME;
        }
    }
    StoreReclaimExfatLayout found;
    status = CheckBootSector(store, boot, partitionOffset, &found);
    if (NT_SUCCESS(status)) {
        status = FindBitmap(store, U32(boot + kRootClusterAt), &found, exclusive);
    }
    if (NT_SUCCESS(status)) {
        *layout = found;
    }
    return status;
}

bool StopAsked(StoreReclaimContext *context) {
    return ReadAcquire(&context->stop) != 0;
}

void SetStage(StoreReclaimContext *context, StoreReclaimStage stage) {
    InterlockedExchange(&context->stage, stage);
}

// Waits the given seconds unless a stop comes first; true when the thread goes on.
bool Wait(StoreReclaimContext *context, ULONG seconds) {
    if (StopAsked(context)) {
        return false;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -(LONGLONG)seconds * 10000000;
    KeWaitForSingleObject(&context->stopEvent, Executive, KernelMode, FALSE, &timeout);
    return !StopAsked(context);
}

NTSTATUS ReadBitmap(StoreReclaimContext *context, ULONGLONG **copy, bool exclusive) {
    if (*copy == nullptr) {
        *copy = static_cast<ULONGLONG *>(PxAllocHook(context->copySize, RECLAIM_TAG, PagedPool));
        if (*copy == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ULONG needed = BitmapBytesNeeded(context->layout);
    // Bits past the cluster count stay clear; the walk never looks at them.
    RtlZeroMemory(*copy, context->copySize);
    return ReadExact(context->store, *copy, context->layout.bitmapOffset, needed, exclusive);
}

struct RangeBatch {
    StoreDataSetRange ranges[kRangeBatch];
    ULONG count;
};

void Flush(StoreReclaimContext *context, RangeBatch *batch) {
    if (batch->count != 0) {
        StoreDiscardRangeExclusive(context->store, batch->ranges, batch->count);
        batch->count = 0;
    }
}

void AddRun(StoreReclaimContext *context, RangeBatch *batch, ULONGLONG first, ULONGLONG clusters) {
    const StoreReclaimExfatLayout &layout = context->layout;
    batch->ranges[batch->count++] = {ClusterOffset(layout, first), clusters * layout.clusterSize};
    context->clustersReleased += clusters;
    if (batch->count == kRangeBatch) {
        Flush(context, batch);
    }
}

// Discards the runs of clusters clear in every copy.
void DiscardFree(StoreReclaimContext *context, RangeBatch *batch) {
    ULONGLONG count = context->layout.clusterCount;
    ULONGLONG runStart = 0;
    ULONGLONG runLength = 0;
    for (ULONGLONG word = 0; word * 64 < count; word++) {
        ULONGLONG used = context->copy1[word] | context->copy2[word];
        for (ULONG bit = 0; bit < 64 && word * 64 + bit < count; bit++) {
            ULONGLONG cluster = word * 64 + bit;
            if (!(used >> bit & 1)) {
                if (runLength == 0) {
                    runStart = cluster;
                }
                runLength++;
            } else if (runLength != 0) {
                AddRun(context, batch, runStart, runLength);
                runLength = 0;
            }
        }
    }
    if (runLength != 0) {
        AddRun(context, batch, runStart, runLength);
    }
    Flush(context, batch);
}

// Stage 5. The last read and the discard happen with no write in flight and none let in,
// and only when the layout is still the one both reads saw.
void Release(StoreReclaimContext *context) {
    TvStore *store = context->store;
    RangeBatch *batch = static_cast<RangeBatch *>(PxAllocHook(sizeof(RangeBatch), RECLAIM_TAG, PagedPool));
    if (batch == nullptr) {
        return;
    }
    ULONGLONG words = context->copySize / sizeof(ULONGLONG);
    for (ULONGLONG i = 0; i < words; i++) {
        context->copy1[i] |= context->copy2[i]; // used in either read
    }
    if (NT_SUCCESS(StoreBeginExclusive(store))) {
        StoreReclaimExfatLayout now;
        // The formatter's own writes are not held off by the busy flag.
        if (!(ReadAcquire(&store->flags) & STORE_WRITE_PROTECTED) && NT_SUCCESS(ReadLayout(store, &now, true)) &&
            RtlCompareMemory(&now, &context->layout, sizeof now) == sizeof now &&
            NT_SUCCESS(ReadBitmap(context, &context->copy2, true))) {
            DiscardFree(context, batch);
        }
        StoreEndExclusive(store);
    }
    PxFree(batch);
}

void FreeCopies(StoreReclaimContext *context) {
    PxFree(context->copy1);
    PxFree(context->copy2);
}

// The file system writes out what it holds. A volume not yet known or a failed flush leaves
// the store as it is: only clusters free in every read are discarded, whatever the flush did.
void FlushFileSystem(StoreReclaimContext *context) {
    PVOID volume = ReadPointerAcquire(&context->volume);
    if (volume != nullptr && StoreReclaimFlushHook != nullptr) {
        StoreReclaimFlushHook(volume);
    }
}

// One pass from the first layout read to the discard; any failure abandons it.
void Pass(StoreReclaimContext *context) {
    TvStore *store = context->store;
    SetStage(context, RECLAIM_READING_LAYOUT);
    // Only a volume that holds exFAT is flushed, and its layout is read again after the flush.
    context->layoutValid = NT_SUCCESS(ReadLayout(store, &context->layout, false));
    if (context->layoutValid) {
        FlushFileSystem(context);
        context->layoutValid = NT_SUCCESS(ReadLayout(store, &context->layout, false));
    }
    if (!context->layoutValid) {
        return;
    }
    context->copySize = ((ULONGLONG)BitmapBytesNeeded(context->layout) + 7) / 8 * 8;
    SetStage(context, RECLAIM_READING_BITMAP);
    if (!NT_SUCCESS(ReadBitmap(context, &context->copy1, false))) {
        FreeCopies(context);
        return;
    }
    SetStage(context, RECLAIM_WAITING_TO_REREAD);
    if (!Wait(context, kRereadWaitSeconds)) {
        FreeCopies(context);
        return;
    }
    FlushFileSystem(context);
    StoreReclaimExfatLayout again;
    if (!NT_SUCCESS(ReadLayout(store, &again, false))) {
        context->layoutValid = 0;
        FreeCopies(context);
        return;
    }
    if (RtlCompareMemory(&again, &context->layout, sizeof again) != sizeof again) {
        context->layout = again; // changed under us: start over with the new one
        FreeCopies(context);
        return;
    }
    SetStage(context, RECLAIM_REREADING);
    if (NT_SUCCESS(ReadBitmap(context, &context->copy2, false))) {
        SetStage(context, RECLAIM_RELEASING);
        Release(context);
        context->completedPasses++;
    }
    FreeCopies(context);
}

} // namespace

STORE_RECLAIM_FLUSH_ROUTINE StoreReclaimFlushHook = nullptr;

NTSTATUS StoreReclaimReadExfatLayout(TvStore *store, StoreReclaimExfatLayout *layout) {
    if (store == nullptr || layout == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return ReadLayout(store, layout, false);
}

void StoreReclaimExfatThread(PVOID start) {
    auto *context = static_cast<StoreReclaimContext *>(start);
    for (;;) {
        SetStage(context, RECLAIM_WAITING);
        if (!Wait(context, kFirstWaitSeconds)) {
            break;
        }
        Pass(context);
    }
    SetStage(context, RECLAIM_ENDED);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS StoreReclaimStart(TvStore *store) {
    auto *context =
        static_cast<StoreReclaimContext *>(PxAllocHook(sizeof(StoreReclaimContext), RECLAIM_TAG, NonPagedPoolNx));
    if (context == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->store = store;
    KeInitializeEvent(&context->stopEvent, SynchronizationEvent, FALSE);
    NTSTATUS status =
        StoreStartSystemThread(StoreReclaimExfatThread, context, &context->threadHandle, &context->thread);
    if (!NT_SUCCESS(status)) {
        InterlockedExchange(&context->stop, 1);
        KeSetEvent(&context->stopEvent, 0, FALSE);
        StoreJoinSystemThread(&context->threadHandle, &context->thread);
        PxFree(context);
        return status;
    }
    store->reclaim = context;
    return STATUS_SUCCESS;
}

void StoreReclaimSetVolume(TvStore *store, PVOID volume) {
    if (store != nullptr && store->reclaim != nullptr) {
        InterlockedExchangePointer(&store->reclaim->volume, volume);
    }
}

void StoreReclaimStop(TvStore *store) {
    StoreReclaimContext *context = store->reclaim;
    if (context == nullptr) {
        return;
    }
    InterlockedExchange(&context->stop, 1);
    KeSetEvent(&context->stopEvent, 0, FALSE);
    StoreJoinSystemThread(&context->threadHandle, &context->thread);
    FreeCopies(context);
    PxFree(context);
    store->reclaim = nullptr;
}
