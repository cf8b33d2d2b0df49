/*
 * Allocates physical pages as an array of MDLs, maps and unmaps MDLs in user address space, and
 * locks or unlocks MDL pages. PxAllocatePages splits a size into pieces, fills the array piece by
 * piece and records it in a PxPageSet from PxLookasideMdh, so that list must exist first.
 * PxUnlockMdlChain is for MDLs whose pages were locked, PxFreePageMdls for MDLs whose pages were
 * allocated here.
 */
#include "pages.h"

#include "lookaside.h"

namespace {

typedef PMDL (*PX_NODE_PAGES_ROUTINE)(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T, MEMORY_CACHING_TYPE,
                                      ULONG, ULONG);

PX_NODE_PAGES_ROUTINE LookUpNodeRoutine() {
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"MmAllocateNodePagesForMdlEx");
    return reinterpret_cast<PX_NODE_PAGES_ROUTINE>(MmGetSystemRoutineAddress(&name));
}

// MmFreePagesFromMdl gives back the pages but not the MDL, so the MDL itself goes back to pool
// afterwards.
void FreeMdl(PMDL *slot) {
    if (*slot != nullptr) {
        MmFreePagesFromMdl(*slot);
        ExFreePoolWithTag(*slot, 0);
        *slot = nullptr;
    }
}

} // namespace

NTSTATUS PxLockPages(PMDL mdl) {
    if (mdl == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // This kernel raises no exception here: an inaccessible range is a bug check.
    MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
    return STATUS_SUCCESS;
}

void PxUnlockMdlChain(PMDL *head) {
    if (head == nullptr || *head == nullptr) {
        return;
    }
    for (PMDL mdl = *head; mdl != nullptr; mdl = mdl->Next) {
        MmUnlockPages(mdl);
    }
    // Next is read before IoFreeMdl, because the MDL cannot be touched once freed.
    for (PMDL mdl = *head; mdl != nullptr;) {
        PMDL next = mdl->Next;
        IoFreeMdl(mdl);
        mdl = next;
    }
    *head = nullptr;
}

void PxFreePageMdls(PMDL **mdls, ULONG count) {
    if (mdls == nullptr || *mdls == nullptr) {
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        FreeMdl(&(*mdls)[i]);
    }
    PxFree(*mdls);
}

PxPageSet *PxAllocatePages(ULONG64 size, ULONG flags, ULONG node) {
    if (size == 0) {
        return nullptr;
    }
    PX_NODE_PAGES_ROUTINE nodeRoutine = LookUpNodeRoutine();
    // Rounds up without adding to size, which could overflow. 4 GiB (0x100000000) is one full
    // piece plus 0x2000 bytes, so two pieces.
    ULONG64 pieces = size / PX_MAX_MDL_BYTES + (size % PX_MAX_MDL_BYTES != 0);
    // At this limit the pointer array still fits 32 bits: 0x1FFFFFFF slots of 8 bytes take
    // 0xFFFFFFF8 bytes.
    if (pieces > PX_MAX_PAGE_PIECES) {
        return nullptr;
    }
    auto *mdls =
        static_cast<PMDL *>(PxAllocHook(static_cast<SIZE_T>(pieces) * sizeof(PMDL), PX_TAG_COPY, NonPagedPoolNx));
    if (mdls == nullptr) {
        return nullptr;
    }
    // The node routine zeroes pages unless told not to, so the flag's sense is inverted here.
    ULONG allocationFlags = (flags & PX_PAGES_ZEROED) ? 0 : MM_DONT_ZERO_ALLOCATION;
    if (flags & PX_PAGES_ALL_OR_NOTHING) {
        allocationFlags |= MM_ALLOCATE_FULLY_REQUIRED;
    }
    if (flags & PX_PAGES_LOCAL_NODE_ONLY) {
        allocationFlags |= MM_ALLOCATE_FROM_LOCAL_NODE_ONLY;
    }
    PHYSICAL_ADDRESS low, high, skip;
    low.QuadPart = 0;
    high.QuadPart = -1;
    skip.QuadPart = 0;

    ULONG count = 0;
    ULONG64 total = 0;
    bool failed = false;
    for (ULONG64 piece = 0; piece < pieces; ++piece) {
        ULONG64 want = piece + 1 < pieces ? PX_MAX_MDL_BYTES : size - piece * PX_MAX_MDL_BYTES;
        PMDL mdl = nodeRoutine != nullptr
                       ? nodeRoutine(low, high, skip, static_cast<SIZE_T>(want), MmCached, node, allocationFlags)
                       : MmAllocatePagesForMdl(low, high, skip, static_cast<SIZE_T>(want));
        if (mdl == nullptr) {
            failed = true;
            break;
        }
        // Stored and counted before the length check, so a short MDL is freed with the others when
        // the set fails.
        mdls[count++] = mdl;
        total += MmGetMdlByteCount(mdl);
        if (MmGetMdlByteCount(mdl) < want) {
            // Short: all-or-nothing fails; otherwise keep what came and stop asking.
            failed = (flags & PX_PAGES_ALL_OR_NOTHING) != 0;
            break;
        }
    }
    // A set with nothing in it is no set, whatever the flags.
    if (count == 0) {
        failed = true;
    }
    PxPageSet *set = nullptr;
    if (!failed) {
        set = static_cast<PxPageSet *>(PxLookasideAlloc(PxLookasideMdh));
    }
    // Reached when the pages failed and also when no record could be had; either way the MDLs
    // gathered so far are released.
    if (set == nullptr) {
        PxFreePageMdls(&mdls, count);
        return nullptr;
    }
    set->state = 0;
    set->mdls = mdls;
    set->mdlCount = count;
    set->totalBytes = total;
    set->user[0] = set->user[1] = nullptr;
    return set;
}

NTSTATUS PxMapMdl(PMDL mdl, PVOID *address) {
    if (mdl == nullptr || address == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // *address is an input too: the base address asked for, or null to let the system choose. The
    // mapping lands in the current process.
    PVOID mapped = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, *address, FALSE,
                                                NormalPagePriority | MdlMappingNoExecute);
    if (mapped == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *address = mapped;
    return STATUS_SUCCESS;
}

void PxUnmapMdl(PEPROCESS process, PMDL mdl, PVOID address) {
    KAPC_STATE state;
    bool attached = false;
    // A user mapping exists only in the process it was made in, so the unmap has to run attached
    // to that process. Attaching is skipped when already there.
    if (process != nullptr && process != PsGetCurrentProcess()) {
        KeStackAttachProcess(process, &state);
        attached = true;
    }
    if (mdl != nullptr && address != nullptr) {
        MmUnmapLockedPages(address, mdl);
    }
    if (attached) {
        KeUnstackDetachProcess(&state);
    }
}

ULONG PxGetAvailablePages() {
    SYSTEM_PERFORMANCE_INFORMATION information;
    if (!NT_SUCCESS(
            ZwQuerySystemInformation(SystemPerformanceInformation, &information, sizeof(information), nullptr))) {
        return 0;
    }
    return information.AvailablePages;
}
