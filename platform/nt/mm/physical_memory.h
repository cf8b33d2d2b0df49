// The physical memory model. Each NUMA node's pages live in two files: small pages in a
// memfd, and whole 2 MiB blocks in a file Linux backs with huge pages (where the process may
// make one). A page frame number names a page of one file, so the same page can be mapped at
// several addresses. Free pages are holes in the file: freeing gives the memory back to
// Linux, and a new page reads as zeros. A held page has its memory allocated. Private to the
// kernel library.
#pragma once

#include <sys/types.h>

#include <vector>

#include "nt/kernel.h"
#include "nt/mm.h"

namespace tvnt::internal {

// PFNs at or above this come from the model: bit 41 set for the huge-page file, bits 32..39
// the node, bits 0..31 the page within the file. Below it a PFN is the page of an address of
// this process (address >> 12), as probing a buffer or describing pool gives.
constexpr PFN_NUMBER kModelPfnBase = PFN_NUMBER(1) << 40;
constexpr PFN_NUMBER kModelHugeFile = PFN_NUMBER(1) << 41;
constexpr int kModelNodeShift = 32;
// Pages of one huge page; requests of whole blocks of them get huge pages.
constexpr ULONG_PTR kHugePagePages = 512;

inline bool MmIsModelPfn(PFN_NUMBER pfn) {
    return pfn >= kModelPfnBase;
}

inline bool MmIsHugePagePfn(PFN_NUMBER pfn) {
    return MmIsModelPfn(pfn) && (pfn & kModelHugeFile) != 0;
}

NTSTATUS MmPhysStart(const MemoryFigures &figures, ULONG nodeCount, bool bindToLinuxNodes);
void MmPhysStop();

// Takes up to `pages` pages into out[], from `node` first and then (unless localOnly) from
// the other nodes, whole 2 MiB blocks as huge pages, aligned and consecutive where the
// model can, each with its memory allocated in Linux as a physical page has it (so
// a later touch never fails). Returns how many it took; less than asked when memory runs
// short, in the model or in Linux. prepare(context), when given, runs before out[] is
// filled, while Linux gives the memory of a large request.
ULONG_PTR MmPhysAllocate(ULONG_PTR pages, ULONG node, bool localOnly, PFN_NUMBER *out,
                         void (*prepare)(void *) = nullptr, void *context = nullptr);
// Returns model pages; non-model PFNs are skipped. A page that is not held is a bug check.
void MmPhysFree(const PFN_NUMBER *pfns, ULONG_PTR count);

// Where a model page lives, to map it.
bool MmPhysLocate(PFN_NUMBER pfn, int &fd, off_t &offset);

// The end of the run of consecutive page numbers that starts at pfns[i], before count.
ULONG_PTR MmPhysRunEnd(const PFN_NUMBER *pfns, ULONG_PTR i, ULONG_PTR count);

// A run of consecutive model pages in its file: first indexes the page array.
struct MmPhysRun {
    int Fd;
    off_t Offset;
    ULONG_PTR First;
    ULONG_PTR Count;
};

// The runs of a large array MmPhysAllocate filled whole, while its pages are held: copied
// into runs, true when pfns[0, count) is such an array. Its pages are all model pages.
bool MmPhysKnownRuns(const PFN_NUMBER *pfns, ULONG_PTR count, std::vector<MmPhysRun> &runs);
// Whether pfns[0, count) is such an array, without copying its runs.
bool MmPhysIsKnownArray(const PFN_NUMBER *pfns, ULONG_PTR count);

// Walks pfns[0, count) in runs of consecutive model pages: run(fd, offset, first, pages)
// for each, where first indexes pfns. Stops at a page that is not a model page or at a run
// that returns false, and returns how many pages the runs before it covered.
template <typename Run> ULONG_PTR MmPhysForEachRun(const PFN_NUMBER *pfns, ULONG_PTR count, Run &&run) {
    std::vector<MmPhysRun> known;
    if (MmPhysKnownRuns(pfns, count, known)) {
        for (const MmPhysRun &r : known)
            if (!run(r.Fd, r.Offset, r.First, r.Count))
                return r.First;
        return count;
    }
    for (ULONG_PTR i = 0; i < count;) {
        int fd;
        off_t offset;
        if (!MmPhysLocate(pfns[i], fd, offset))
            return i;
        ULONG_PTR j = MmPhysRunEnd(pfns, i, count);
        if (!run(fd, offset, i, j - i))
            return i;
        i = j;
    }
    return count;
}

ULONGLONG MmPagesInUse();
ULONG MmPhysNodeCount();

} // namespace tvnt::internal
