// Extent-tree mode: the whole store allocated up front as a few large page-MDL extents.
#include "store_internal.h"

#include <nt/mm_file_write.h>

namespace {

constexpr ULONG kMiB = 1u << 20;
// The largest page multiple a ULONG holds, so that a capped piece ends on a page boundary and the
// next one starts on one.
constexpr ULONG kLargestPiece = 0xFFFFF000u;

// The array doubles when full: 16 slots, then 32, then 64. If that allocation fails, the old array
// and count are left as they were.
NTSTATUS Append(TvStore *store, StoreChunk *extent) {
    if (store->extentCount == store->extentSlots) {
        ULONG slots = store->extentSlots != 0 ? store->extentSlots * 2 : 16;
        auto *grown = static_cast<StoreChunk **>(
            PxAllocHook(slots * sizeof(StoreChunk *), STORE_TAG_EXTENT_ARRAY, NonPagedPoolNx));
        if (grown == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        for (ULONG i = 0; i < store->extentCount; i++) {
            grown[i] = store->extents[i];
        }
        PxFree(store->extents);
        store->extents = grown;
        store->extentSlots = slots;
    }
    store->extents[store->extentCount++] = extent;
    return STATUS_SUCCESS;
}

// Records memory that is already mapped. The MDL and mapping pass to the record only on success;
// on failure each caller undoes its own mapping.
NTSTATUS NewExtent(TvStore *store, PMDL mdl, PVOID address, ULONG length, ULONG flags, ULONGLONG base) {
    auto *extent = static_cast<StoreChunk *>(PxAllocHook(sizeof(StoreChunk), STORE_TAG_CHUNK, NonPagedPoolNx));
    if (extent == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    extent->mdl = mdl;
    extent->address = address;
    extent->length = length;
    extent->chunkFlags = flags | (address < MmSystemRangeStart ? STORE_CHUNK_USER_MAPPING : 0);
    extent->base = base;
    InitializeListHead(&extent->emptyLink);
    // One bit per block, 64 to a word, both rounded up: a length one byte over 64 blocks gives 65
    // blocks and so two words.
    ULONGLONG blocks = ((ULONGLONG)length + STORE_CHUNK_SIZE - 1) >> STORE_CHUNK_SHIFT;
    extent->touchedBlocks = static_cast<ULONGLONG *>(
        PxAllocHook((SIZE_T)((blocks + 63) / 64 * sizeof(ULONGLONG)), STORE_TAG_TOUCHED, NonPagedPoolNx));
    NTSTATUS status = extent->touchedBlocks != nullptr ? Append(store, extent) : STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status)) {
        // Only the record goes: the caller unmaps the memory and frees the MDL.
        PxFree(extent->touchedBlocks);
        PxFree(extent);
    }
    return status;
}

// An MDL that cannot be mapped whole is mapped in partial pieces, each shrinking by 1 MiB
// while the mapping runs out of address space.
NTSTATUS MapInPieces(TvStore *store, PMDL mdl, ULONGLONG *base) {
    ULONG total = MmGetMdlByteCount(mdl);
    if (total < kMiB) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG done = 0;
    while (done < total) {
        ULONG piece = total - done < kLargestPiece ? total - done : kLargestPiece;
        for (;;) {
            if (piece == 0) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            // A page MDL's address is 0 (it maps nowhere yet): the piece's is plain arithmetic.
            PVOID va = reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl)) + done);
            PMDL partial = IoAllocateMdl(va, piece, FALSE, FALSE, nullptr);
            if (partial == nullptr) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            IoBuildPartialMdl(mdl, partial, va, piece);
            PVOID address = nullptr;
            NTSTATUS status = StoreMapChunk(partial, &address);
            if (NT_SUCCESS(status)) {
                status = NewExtent(store, partial, address, piece, STORE_CHUNK_PARTIAL_MDL, *base);
                if (!NT_SUCCESS(status)) {
                    StoreUnmapChunk(partial, address);
                    IoFreeMdl(partial);
                    return status;
                }
                break;
            }
            IoFreeMdl(partial);
            // Only a shortage is worth a retry with a smaller piece. Pieces already mapped stay in
            // the store on failure, and StoreMakeExtents takes them off again.
            if (status != STATUS_INSUFFICIENT_RESOURCES) {
                return status;
            }
            // A 3 MiB piece is retried at 2 MiB, then at 1 MiB, then becomes 0, which the top of
            // the loop turns into failure.
            piece = piece >= 2 * kMiB ? piece - kMiB : 0;
        }
        done += piece;
        *base += piece;
    }
    return STATUS_SUCCESS;
}

// Marks the blocks [offset, offset + length) reaches touched; TRUE when one was not before.
// Writers to one block may race: each sees its own bytes land whichever way it copies.
bool Touch(StoreChunk *extent, ULONG offset, ULONG length) {
    ULONGLONG first = offset >> STORE_CHUNK_SHIFT;
    // The last block is inclusive, so length must be at least 1: with offset 0 and length 0 the
    // subtraction would wrap. The sum is taken in 64 bits because it may not fit in 32.
    ULONGLONG last = ((ULONGLONG)offset + length - 1) >> STORE_CHUNK_SHIFT;
    bool fresh = false;
    for (ULONGLONG word = first / 64; word <= last / 64; word++) {
        ULONGLONG mask = StoreBitsInWord(first, last, word);
        auto *bits = reinterpret_cast<LONG64 volatile *>(&extent->touchedBlocks[word]);
        // The plain read spares the interlocked write once the bits are set. This function only
        // adds bits, so a racing writer costs at most a redundant OR, and two of them may both get
        // true.
        if (((ULONGLONG)ReadNoFence64(bits) & mask) != mask) {
            InterlockedOr64(bits, (LONG64)mask);
            fresh = true;
        }
    }
    return fresh;
}

} // namespace

void StoreExtentCopyIn(StoreChunk *extent, ULONG offset, const VOID *buffer, ULONG length, StoreCopyRoutine copy) {
    // Touch comes first in the condition so that the blocks are marked whichever routine is used.
    // One fresh block switches the whole copy, not just that block's part.
    if (Touch(extent, offset, length) && copy == StoreCopyPlain) {
        copy = MmCopyToMappedPages;
    }
    StoreChunkCopyIn(extent, offset, buffer, length, copy);
}

// Lays the set's MDLs end to end from base, each as one extent or as several pieces. It is all or
// nothing: a failure removes the extents added by this call, down to first, and leaves earlier
// ones alone. Lookups through the index find the new extents only after StorePublishExtents.
NTSTATUS StoreMakeExtents(TvStore *store, PxPageSet *pages, ULONGLONG base, BOOLEAN ownsSet) {
    ULONG first = store->extentCount;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG m = 0; m < pages->mdlCount && NT_SUCCESS(status); m++) {
        PMDL mdl = pages->mdls[m];
        if (mdl == nullptr) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        PVOID address = nullptr;
        if (NT_SUCCESS(StoreMapChunk(mdl, &address))) {
            ULONG length = MmGetMdlByteCount(mdl);
            status = NewExtent(store, mdl, address, length, 0, base);
            if (!NT_SUCCESS(status)) {
                StoreUnmapChunk(mdl, address);
            }
            base += length;
        } else {
            status = MapInPieces(store, mdl, &base);
        }
    }
    if (!NT_SUCCESS(status)) {
        while (store->extentCount > first) {
            StoreChunk *extent = store->extents[--store->extentCount];
            StoreWipeExtent(extent);
            StoreFreeChunkNode(extent);
        }
        return status;
    }
    // The set hangs on the first new extent alone, so it has a single owner however many extents
    // came from it.
    if (ownsSet && store->extentCount > first) {
        store->extents[first]->pages = pages;
    }
    for (ULONG i = first; i < store->extentCount; i++) {
        ULONG length = store->extents[i]->length;
        if (store->smallestExtent == 0 || length < store->smallestExtent) {
            store->smallestExtent = length;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS StorePublishExtents(TvStore *store, ULONG first, ULONGLONG size) {
    StoreExtentIndex *current = store->extentIndex;
    StoreExtentIndex *index = StoreTreeBuildIndex(current, store->extents + first, store->extentCount - first, size);
    // Only extents from first on are passed, because the current index already supplies the rest:
    // with 3 indexed and 2 added, first is 3 and the new tree has 5 nodes. A lower first would
    // insert some extents twice. On failure the current index stays published.
    if (index == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Readers load the index with acquire: they see the whole new tree or the old one.
    WritePointerRelease(reinterpret_cast<PVOID volatile *>(&store->extentIndex), index);
    return STATUS_SUCCESS;
}
