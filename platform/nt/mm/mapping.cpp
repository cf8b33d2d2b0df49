// MmMapLockedPagesSpecifyCache and MmUnmapLockedPages. Model pages are mapped from their
// node's memfd at a fresh range of the system or user window, so the same page shows the
// same bytes at every address it is mapped. Pages of this process (pool, probed buffers)
// already have their address and are not mapped again.
#include "mm/mapping.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "mm/address_space.h"
#include "mm/physical_memory.h"

namespace tvnt::internal {
namespace {

struct Mapping {
    SIZE_T Bytes;
    PMDL Mdl;
    bool User;
};

std::mutex gMappingLock;
std::map<ULONG_PTR, Mapping> gMappings; // page-aligned base -> mapping
std::atomic<bool> gFailSystemMappings{false};

enum class PageKind { Model, Process, Mixed };

PageKind KindOf(PMDL mdl, ULONG pages) {
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    if (MmPhysIsKnownArray(pfns, pages))
        return PageKind::Model;
    // Counted without a branch per page: a large MDL's array is long.
    ULONG model = 0;
    for (ULONG i = 0; i < pages; ++i)
        model += MmIsModelPfn(pfns[i]);
    if (model != 0 && model != pages)
        return PageKind::Mixed;
    return model != 0 ? PageKind::Model : PageKind::Process;
}

bool MapRuns(ULONG_PTR base, PMDL mdl, ULONG pages, int prot) {
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    auto map = [&](int fd, off_t offset, ULONG_PTR first, ULONG_PTR count) {
        void *at = reinterpret_cast<void *>(base + first * PAGE_SIZE);
        SIZE_T bytes = SIZE_T(count) * PAGE_SIZE;
        if (mmap(at, bytes, prot, MAP_SHARED | MAP_FIXED, fd, offset) == MAP_FAILED)
            return false;
        // The pages' memory is allocated already, so a touch never fails. Small pages get
        // their page tables filled now, far cheaper than a fault for each on first touch. A
        // huge page costs one fault, and Linux clears a new one on its first touch: left to
        // that touch, memory nobody uses is never cleared, and memory about to be written
        // is cleared as it is written.
        if (!MmIsHugePagePfn(pfns[first]))
            madvise(at, bytes, (prot & PROT_WRITE) ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
        return true;
    };
    return MmPhysForEachRun(pfns, pages, map) == pages;
}

// Maps the MDL's model pages at a fresh range of the user or system window; null when
// the window or Linux refused. Kept out of line: a buffer of this process never comes here.
__attribute__((noinline)) PVOID MapModelPages(PMDL mdl, ULONG pages, bool user, PVOID requested, ULONG priority) {
    SIZE_T bytes = SIZE_T(pages) * PAGE_SIZE;
    PVOID base = MmVaReserve(user, bytes, requested ? PAGE_ALIGN(requested) : nullptr);
    if (!base)
        return nullptr;
    int prot = PROT_READ;
    if (!(priority & MdlMappingNoWrite))
        prot |= PROT_WRITE;
    if (!(priority & MdlMappingNoExecute))
        prot |= PROT_EXEC;
    if (!MapRuns(reinterpret_cast<ULONG_PTR>(base), mdl, pages, prot)) {
        MmVaRelease(base, bytes);
        return nullptr;
    }
    std::lock_guard guard(gMappingLock);
    gMappings[reinterpret_cast<ULONG_PTR>(base)] = Mapping{bytes, mdl, user};
    return static_cast<PCHAR>(base) + mdl->ByteOffset;
}

// Takes the mapping of mdl at base out of the table and gives its range back; false when
// no mapping of mdl starts there.
__attribute__((noinline)) bool UnmapModelPages(ULONG_PTR base, PMDL mdl, Mapping *found) {
    {
        std::lock_guard guard(gMappingLock);
        auto it = gMappings.find(base);
        if (it == gMappings.end() || it->second.Mdl != mdl)
            return false;
        *found = it->second;
        gMappings.erase(it);
    }
    MmVaRelease(reinterpret_cast<PVOID>(base), found->Bytes);
    return true;
}

} // namespace

namespace {

// The entry of address's page in the array of the mapping that holds all of [address,
// address + length); null when none does. Called under the lock.
const PFN_NUMBER *FindMappedPfns(PVOID address, SIZE_T length) {
    ULONG_PTR at = reinterpret_cast<ULONG_PTR>(address);
    auto it = gMappings.upper_bound(at);
    if (it == gMappings.begin())
        return nullptr;
    --it;
    if (at >= it->first + it->second.Bytes || length > it->first + it->second.Bytes - at)
        return nullptr;
    return MmGetMdlPfnArray(it->second.Mdl) + ((at - it->first) >> PAGE_SHIFT);
}

} // namespace

bool MmMappedPfn(PVOID address, PFN_NUMBER &pfn) {
    if (!MmVaInReservation(address))
        return false;
    std::lock_guard guard(gMappingLock);
    const PFN_NUMBER *found = FindMappedPfns(address, 1);
    if (found == nullptr)
        return false;
    pfn = *found;
    return true;
}

const PFN_NUMBER *MmMappedPfns(PVOID address, SIZE_T length) {
    if (!MmVaInReservation(address))
        return nullptr;
    std::lock_guard guard(gMappingLock);
    return FindMappedPfns(address, length);
}

void MmForgetMdlMappings(PMDL mdl) {
    if ((mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && !(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL))
        MmUnmapLockedPages(mdl->MappedSystemVa, mdl);
}

void MmMappingStop() {
    std::lock_guard guard(gMappingLock);
    gMappings.clear();
}

} // namespace tvnt::internal

namespace tvnt {
void MmSetSystemMappingFailure(bool fail) {
    internal::gFailSystemMappings = fail;
}
} // namespace tvnt

using namespace tvnt::internal;

extern "C" PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                              MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                              ULONG BugCheckOnFailure, ULONG Priority) {
    PMDL mdl = MemoryDescriptorList;
    if (!mdl || CacheType < MmNonCached || CacheType >= MmMaximumCacheType ||
        (AccessMode != KernelMode && AccessMode != UserMode))
        return nullptr;
    bool user = AccessMode == UserMode;
    if (!user && RequestedAddress)
        return nullptr; // only user mappings take an address
    if (!user && (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA))
        KeBugCheckEx(0x1A, 0x1234, reinterpret_cast<ULONG_PTR>(mdl), 0, 0); // mapped twice
    if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PARTIAL)))
        KeBugCheckEx(0x76, reinterpret_cast<ULONG_PTR>(mdl), 0, 0, 0); // pages not locked
    PVOID va = MmGetMdlVirtualAddress(mdl);
    ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, mdl->ByteCount);
    PageKind kind = KindOf(mdl, pages);

    PVOID result = nullptr;
    if (kind == PageKind::Process) {
        // Memory of this process is system memory at its own address already.
        if (!user)
            result = (mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) ? mdl->MappedSystemVa : va;
    } else if (kind == PageKind::Model && !(!user && gFailSystemMappings.load())) {
        result = MapModelPages(mdl, pages, user, RequestedAddress, Priority);
    }
    if (!result) {
        if (BugCheckOnFailure && !user && !(mdl->MdlFlags & MDL_MAPPING_CAN_FAIL))
            KeBugCheckEx(0x3f, pages, 0, 0, 0); // no more system address space
        return nullptr;
    }
    if (!user) {
        mdl->MappedSystemVa = result;
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        if (mdl->MdlFlags & MDL_PARTIAL)
            mdl->MdlFlags |= MDL_PARTIAL_HAS_BEEN_MAPPED;
    }
    return result;
}

extern "C" VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    if (!BaseAddress || !mdl)
        KeBugCheckEx(0x50, reinterpret_cast<ULONG_PTR>(BaseAddress), 0, 0, 0);
    ULONG_PTR base = reinterpret_cast<ULONG_PTR>(PAGE_ALIGN(BaseAddress));
    Mapping found{};
    bool known = MmVaInReservation(reinterpret_cast<PVOID>(base)) && UnmapModelPages(base, mdl, &found);
    if (!known && (!(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) || mdl->MappedSystemVa != BaseAddress))
        KeBugCheckEx(0x50, reinterpret_cast<ULONG_PTR>(BaseAddress), 0, 0, 0); // not a mapping of this MDL
    if (!found.User && (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && mdl->MappedSystemVa == BaseAddress) {
        mdl->MdlFlags &= ~(MDL_MAPPED_TO_SYSTEM_VA | MDL_PARTIAL_HAS_BEEN_MAPPED);
        if (!(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL))
            mdl->MappedSystemVa = nullptr;
    }
}
