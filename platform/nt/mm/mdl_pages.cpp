// Physical pages for MDLs: MmAllocatePagesForMdl and its Ex and node forms, and
// MmFreePagesFromMdl. The MDL comes from non-paged pool; the caller frees it with
// ExFreePool after MmFreePagesFromMdl, as on Windows.
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "nt/ex.h"
#include "nt/mm_stale_pages.h"
#include "mm/physical_memory.h"
#include "sys/topology.h"

using namespace tvnt::internal;

namespace {

constexpr ULONG kPagesMdlTag = 'M' | ('M' << 8) | ('d' << 16) | (ULONG('l') << 24); // "MMdl"
constexpr ULONG kKnownFlags = MM_DONT_ZERO_ALLOCATION | MM_ALLOCATE_FROM_LOCAL_NODE_ONLY | MM_ALLOCATE_FULLY_REQUIRED |
                              MM_ALLOCATE_NO_WAIT | MM_ALLOCATE_PREFER_CONTIGUOUS |
                              MM_ALLOCATE_REQUIRE_CONTIGUOUS_CHUNKS | MM_ALLOCATE_FAST_LARGE_PAGES |
                              MM_ALLOCATE_TRIM_IF_NECESSARY | MM_ALLOCATE_AND_HOT_REMOVE;
// The MDL byte count is 32 bits: one MDL holds at most 4 GiB less a page.
constexpr ULONG_PTR kMaxMdlPages = 0xFFFFFFFFull >> PAGE_SHIFT;

std::atomic<bool> gStalePages{false};

void FillStale(PMDL mdl, ULONG_PTR pages) {
    MmPhysForEachRun(MmGetMdlPfnArray(mdl), pages, [](int fd, off_t offset, ULONG_PTR, ULONG_PTR count) {
        SIZE_T bytes = SIZE_T(count) * PAGE_SIZE;
        void *view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        if (view == MAP_FAILED)
            return false;
        std::memset(view, 0xA5, bytes);
        munmap(view, bytes);
        return true;
    });
}

// A large MDL's array is new memory of its own mapping: its page tables are filled in one
// call, far cheaper than a fault for each page as the array is written (a gigabyte's array is
// 2 MiB). Only whole pages inside the block are asked for.
void PrefaultArray(PMDL mdl, SIZE_T bytes) {
    constexpr SIZE_T kWorthIt = 64 * 1024;
    if (bytes < kWorthIt)
        return;
    ULONG_PTR first = ROUND_TO_PAGES(reinterpret_cast<ULONG_PTR>(mdl));
    ULONG_PTR end = (reinterpret_cast<ULONG_PTR>(mdl) + bytes) & ~(ULONG_PTR)(PAGE_SIZE - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}

// Pages come from the model as holes in its files, so they read as zeros whether or not
// the caller asked for zeroing (unless a test asked for stale pages).
PMDL AllocatePages(SIZE_T totalBytes, MEMORY_CACHING_TYPE cacheType, ULONG node, ULONG flags) {
    if (totalBytes == 0 || (flags & ~kKnownFlags) || cacheType < MmNonCached || cacheType >= MmMaximumCacheType ||
        node >= MmPhysNodeCount() || KeGetCurrentIrql() > APC_LEVEL)
        return nullptr;
    ULONG_PTR wanted = ROUND_TO_PAGES(totalBytes) >> PAGE_SHIFT;
    if (wanted > kMaxMdlPages || ROUND_TO_PAGES(totalBytes) < totalBytes)
        wanted = kMaxMdlPages;
    SIZE_T mdlBytes = sizeof(MDL) + wanted * sizeof(PFN_NUMBER);
    auto mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPoolNx, mdlBytes, kPagesMdlTag));
    if (!mdl)
        return nullptr;
    struct Array {
        PMDL Mdl;
        SIZE_T Bytes;
    } array{mdl, mdlBytes};
    auto prefault = [](void *context) {
        auto *a = static_cast<Array *>(context);
        PrefaultArray(a->Mdl, a->Bytes);
    };
    ULONG_PTR got =
        MmPhysAllocate(wanted, node, flags & MM_ALLOCATE_FROM_LOCAL_NODE_ONLY, MmGetMdlPfnArray(mdl), prefault, &array);
    if (got == 0 || (got < wanted && (flags & MM_ALLOCATE_FULLY_REQUIRED))) {
        MmPhysFree(MmGetMdlPfnArray(mdl), got);
        ExFreePoolWithTag(mdl, kPagesMdlTag);
        return nullptr;
    }
    SIZE_T bytes = got < wanted ? SIZE_T(got) << PAGE_SHIFT : totalBytes;
    if (bytes > 0xFFFFFFFFull)
        bytes = SIZE_T(got) << PAGE_SHIFT;
    MmInitializeMdl(mdl, nullptr, bytes);
    mdl->MdlFlags = MDL_PAGES_LOCKED | MDL_ALLOCATED_FIXED_SIZE;
    if ((flags & MM_DONT_ZERO_ALLOCATION) && gStalePages.load())
        FillStale(mdl, got);
    return mdl;
}

} // namespace

namespace tvnt {
void MmSetStalePages(bool stale) {
    gStalePages = stale;
}
} // namespace tvnt

extern "C" {

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes,
                           SIZE_T TotalBytes) {
    return MmAllocatePagesForMdlEx(LowAddress, HighAddress, SkipBytes, TotalBytes, MmCached, 0);
}

// The physical range arguments do not constrain the model's pages: every page qualifies.
PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes,
                             SIZE_T TotalBytes, MEMORY_CACHING_TYPE CacheType, ULONG Flags) {
    return AllocatePages(TotalBytes, CacheType, KeGetCurrentNodeNumber(), Flags);
}

PMDL MmAllocateNodePagesForMdlEx(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes,
                                 SIZE_T TotalBytes, MEMORY_CACHING_TYPE CacheType, ULONG IdealNode, ULONG Flags) {
    return AllocatePages(TotalBytes, CacheType, IdealNode, Flags);
}

VOID MmFreePagesFromMdl(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    if (!mdl)
        return;
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)
        KeBugCheckEx(0x1A, 0x5000, reinterpret_cast<ULONG_PTR>(mdl), 0, 0); // freed while mapped
    ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    MmPhysFree(MmGetMdlPfnArray(mdl), pages);
    mdl->ByteCount = 0;
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

} // extern "C"
