// MDLs that describe buffers: IoAllocateMdl, IoFreeMdl, IoBuildPartialMdl,
// MmBuildMdlForNonPagedPool, MmProbeAndLockPages, MmUnlockPages, MmSizeOfMdl and
// MmIsAddressValid.
#include "nt/ex.h"
#include "mm/address_space.h"
#include "mm/mapping.h"
#include "mm/physical_memory.h"
#include "mm/probe.h"

using namespace tvnt::internal;

namespace {

constexpr ULONG kMdlTag = 'M' | ('d' << 8) | ('l' << 16) | (ULONG(' ') << 24); // "Mdl "

// An address inside a live mapping yields the PFN recorded for that page in the mapped MDL, so a
// second MDL built over the mapping names the same pages. Any other address is its own PFN after
// the shift: 0x7F0000005000 gives 0x7F0000005.
PFN_NUMBER PfnOf(PVOID page) {
    PFN_NUMBER pfn;
    if (MmMappedPfn(page, pfn))
        return pfn;
    return reinterpret_cast<ULONG_PTR>(page) >> PAGE_SHIFT;
}

} // namespace

namespace tvnt::internal {
// The I/O manager's slot for an IRP's MDL chain; absent until the I/O manager is linked in.
__attribute__((weak)) PMDL *IoIrpMdlAddressSlot(struct _IRP *irp);
} // namespace tvnt::internal

extern "C" {

// The offset of Base within its page counts: two bytes starting at offset 0xFFF span two pages and
// need two PFN entries.
SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length) {
    return sizeof(MDL) + sizeof(PFN_NUMBER) * ADDRESS_AND_SIZE_TO_SPAN_PAGES(Base, Length);
}

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, struct _IRP *Irp) {
    if (Length == 0)
        return nullptr;
    // The weak symbol is null when nothing defines it. Checking before the allocation means there
    // is no MDL to give back.
    if (Irp && !IoIrpMdlAddressSlot)
        return nullptr;
    auto mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPoolNx, MmSizeOfMdl(VirtualAddress, Length), kMdlTag));
    if (!mdl)
        return nullptr;
    MmInitializeMdl(mdl, VirtualAddress, Length);
    if (Irp) {
        // The first buffer is the IRP's; a secondary one goes to the end of its chain.
        PMDL *slot = IoIrpMdlAddressSlot(Irp);
        if (SecondaryBuffer)
            while (*slot)
                slot = &(*slot)->Next;
        *slot = mdl;
    }
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl) {
    if (!Mdl)
        return;
    // A partial MDL may still hold the system mapping it was given.
    if (Mdl->MdlFlags & MDL_PARTIAL_HAS_BEEN_MAPPED)
        MmForgetMdlMappings(Mdl);
    // The unmap above has to come first, because the mapping table keeps this MDL's pointer and
    // reads PFNs from its array.
    ExFreePool(Mdl);
}

// Describes part of the source by copying its PFN entries, without probing or locking anything.
// The target's array must have room for every page the part spans.
VOID IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length) {
    ULONG_PTR sourceStart = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(SourceMdl));
    ULONG_PTR sourceEnd = sourceStart + SourceMdl->ByteCount;
    ULONG_PTR at = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    if (at < sourceStart || at > sourceEnd)
        KeBugCheckEx(0x1A, 0x3451, reinterpret_cast<ULONG_PTR>(SourceMdl), at, 0);
    // Zero means the rest of the source. For a source of 0x3000 bytes at 0x10800 and an address of
    // 0x11000, Length becomes 0x2800, firstPage is 1 and three entries are copied.
    if (Length == 0)
        Length = static_cast<ULONG>(sourceEnd - at);
    if (at + Length > sourceEnd)
        KeBugCheckEx(0x1A, 0x3452, reinterpret_cast<ULONG_PTR>(SourceMdl), at, Length);
    ULONG firstPage = static_cast<ULONG>(
        (reinterpret_cast<ULONG_PTR>(PAGE_ALIGN(at)) - reinterpret_cast<ULONG_PTR>(SourceMdl->StartVa)) >> PAGE_SHIFT);
    ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(VirtualAddress, Length);
    TargetMdl->Process = SourceMdl->Process;
    TargetMdl->StartVa = PAGE_ALIGN(VirtualAddress);
    TargetMdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    TargetMdl->ByteCount = Length;
    // MDL_ALLOCATED_FIXED_SIZE is kept because it belongs to the target's own allocation.
    // MDL_PAGES_LOCKED is not inherited: MmMapLockedPagesSpecifyCache accepts MDL_PARTIAL in its
    // place, and MmUnlockPages stops on a partial MDL.
    TargetMdl->MdlFlags = static_cast<CSHORT>(
        (TargetMdl->MdlFlags & MDL_ALLOCATED_FIXED_SIZE) | MDL_PARTIAL |
        (SourceMdl->MdlFlags & (MDL_IO_PAGE_READ | MDL_WRITE_OPERATION | MDL_IO_SPACE | MDL_SOURCE_IS_NONPAGED_POOL)));
    TargetMdl->MappedSystemVa = nullptr;
    if (SourceMdl->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA)) {
        // The target borrows the source's mapping at the same distance from its start.
        // MDL_MAPPED_TO_SYSTEM_VA stays clear, so freeing the target does not unmap the source.
        TargetMdl->MappedSystemVa = static_cast<PCHAR>(SourceMdl->MappedSystemVa) + (at - sourceStart);
        if (!(SourceMdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL))
            TargetMdl->MdlFlags |= MDL_PARENT_MAPPED_SYSTEM_VA;
    }
    PPFN_NUMBER from = MmGetMdlPfnArray(SourceMdl) + firstPage;
    PPFN_NUMBER to = MmGetMdlPfnArray(TargetMdl);
    for (ULONG i = 0; i < pages; ++i)
        to[i] = from[i];
}

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    for (ULONG i = 0; i < pages; ++i)
        pfns[i] = PfnOf(static_cast<PCHAR>(mdl->StartVa) + SIZE_T(i) * PAGE_SIZE);
    // The buffer's own address serves as its system address. With the flag below, mapping the MDL
    // returns this address when the pages are process memory, and MmForgetMdlMappings leaves it
    // alone.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation) {
    PMDL mdl = MemoryDescriptorList;
    PVOID va = MmGetMdlVirtualAddress(mdl);
    ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, mdl->ByteCount);
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    const void *failed = nullptr;
    // The whole range is probed before a PFN is written, so a bad buffer stops here with the
    // failing address. After that, locking amounts to filling the array and setting flags.
    if (!MmProbePages(va, pages, &failed))
        KeBugCheckEx(0x50, reinterpret_cast<ULONG_PTR>(failed), Operation, 0, 0); // access violation
    // A buffer that neither starts nor ends in the mapping windows is process memory
    // throughout: no range of 4 GiB can hold the whole reservation.
    bool process = pages != 0 && !MmVaInReservation(mdl->StartVa) &&
                   !MmVaInReservation(static_cast<PCHAR>(mdl->StartVa) + SIZE_T(pages - 1) * PAGE_SIZE);
    for (ULONG i = 0; i < pages; ++i) {
        PCHAR page = static_cast<PCHAR>(mdl->StartVa) + SIZE_T(i) * PAGE_SIZE;
        // Outside the reservation PfnOf would give the same value, so the shortcut only saves a
        // call for each page.
        pfns[i] = process ? reinterpret_cast<ULONG_PTR>(page) >> PAGE_SHIFT : PfnOf(page);
    }
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    if (Operation != IoReadAccess)
        mdl->MdlFlags |= MDL_WRITE_OPERATION;
}

VOID MmUnlockPages(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
        KeBugCheckEx(0x76, reinterpret_cast<ULONG_PTR>(mdl), 0, 0, 0);
    // Takes down a system mapping that is still in place. User mappings do not set
    // MDL_MAPPED_TO_SYSTEM_VA, so they are not undone here.
    MmForgetMdlMappings(mdl);
    mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_WRITE_OPERATION);
}

// The answer holds only for the moment of the call, since another thread may unmap the page right
// after.
BOOLEAN MmIsAddressValid(PVOID VirtualAddress) {
    return MmProbeByte(VirtualAddress) ? TRUE : FALSE;
}

} // extern "C"
