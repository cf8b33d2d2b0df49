#include "mm/physical_memory.h"

#include "mm/huge_page_file.h"

#include <fcntl.h>
#include <linux/mempolicy.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tvnt::internal {
namespace {

// One file of a node's pages.
struct Region {
    int Fd = -1;
    ULONG_PTR Capacity = 0;                  // pages
    std::map<ULONG_PTR, ULONG_PTR> FreeRuns; // first page -> count
    std::vector<bool> Held;                  // catches double frees
};

struct Node {
    Region Small;
    Region Huge;        // Fd -1 when the process cannot have huge pages; used in whole blocks only
    ULONG_PTR Free = 0; // pages the node can still give, from either file
};

std::mutex gLock;
std::vector<Node> gNodes;
ULONGLONG gInUse = 0;
ULONGLONG gBootLimit = 0; // pages Windows would hand out: the available pages at boot
ULONGLONG gTestLimit = ~0ull;

// Prefer the Linux node for the file's pages; only where that node exists.
void BindToLinuxNode(int fd, ULONG_PTR bytes, ULONG node) {
    std::string path = "/sys/devices/system/node/node" + std::to_string(node);
    struct stat st;
    if (node >= 64 || stat(path.c_str(), &st) != 0)
        return;
    void *view = mmap(nullptr, bytes, PROT_NONE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (view == MAP_FAILED)
        return;
    unsigned long mask = 1ul << node;
    // The policy is the file's (shared policy), so it holds for every later mapping.
    syscall(SYS_mbind, view, bytes, MPOL_PREFERRED, &mask, 64ul, 0u);
    munmap(view, bytes);
}

PFN_NUMBER PfnOf(ULONG nodeIndex, bool huge, ULONG_PTR page) {
    return kModelPfnBase | (huge ? kModelHugeFile : 0) | (PFN_NUMBER(nodeIndex) << kModelNodeShift) | page;
}

// Takes `take` pages at `first` out of the free run `run`, which holds them.
void TakeRun(Region &r, std::map<ULONG_PTR, ULONG_PTR>::iterator run, ULONG_PTR first, ULONG_PTR take) {
    ULONG_PTR runFirst = run->first, runEnd = run->first + run->second;
    r.FreeRuns.erase(run);
    if (first > runFirst)
        r.FreeRuns.emplace(runFirst, first - runFirst);
    if (first + take < runEnd)
        r.FreeRuns.emplace(first + take, runEnd - (first + take));
    std::fill(r.Held.begin() + first, r.Held.begin() + first + take, true);
}

// A run of consecutive pages taken from one file.
struct TakenRun {
    ULONG NodeIndex;
    bool Huge;
    ULONG_PTR First;
    ULONG_PTR Count;
};

// The runs of large page arrays filled whole, by array: walking such an array page by page
// to find its runs again (to map it, say) would read megabytes. Under gLock.
struct KnownArray {
    ULONG_PTR Count;
    std::vector<TakenRun> Runs;
};
std::map<const PFN_NUMBER *, KnownArray> gKnownArrays;

// Small pages, lowest first.
ULONG_PTR TakeSmall(Region &r, ULONG nodeIndex, ULONG_PTR pages, std::vector<TakenRun> &runs) {
    ULONG_PTR got = 0;
    while (got < pages && !r.FreeRuns.empty()) {
        auto run = r.FreeRuns.begin();
        ULONG_PTR first = run->first, take = std::min(run->second, pages - got);
        TakeRun(r, run, first, take);
        runs.push_back({nodeIndex, false, first, take});
        got += take;
    }
    return got;
}

// Whole blocks of huge pages, as long runs as the free space has, lowest first.
ULONG_PTR TakeHuge(Region &r, ULONG nodeIndex, ULONG_PTR blocks, std::vector<TakenRun> &runs) {
    ULONG_PTR got = 0;
    for (auto run = r.FreeRuns.begin(); got < blocks * kHugePagePages && run != r.FreeRuns.end();) {
        ULONG_PTR count = std::min(run->second / kHugePagePages, blocks - got / kHugePagePages) * kHugePagePages;
        if (count == 0) {
            ++run;
            continue;
        }
        ULONG_PTR first = run->first;
        TakeRun(r, run, first, count);
        runs.push_back({nodeIndex, true, first, count});
        got += count;
        run = r.FreeRuns.lower_bound(first + count);
    }
    return got;
}

ULONG_PTR TakeFrom(Node &n, ULONG nodeIndex, ULONG_PTR pages, std::vector<TakenRun> &runs) {
    pages = std::min(pages, n.Free);
    ULONG_PTR got = n.Huge.Fd >= 0 ? TakeHuge(n.Huge, nodeIndex, pages / kHugePagePages, runs) : 0;
    got += TakeSmall(n.Small, nodeIndex, pages - got, runs);
    n.Free -= got;
    return got;
}

void GiveBack(Region &n, ULONG_PTR first, ULONG_PTR count) {
    fallocate(n.Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(first) * PAGE_SIZE, off_t(count) * PAGE_SIZE);
    auto next = n.FreeRuns.lower_bound(first);
    if (next != n.FreeRuns.end() && first + count == next->first) {
        count += next->second;
        next = n.FreeRuns.erase(next);
    }
    if (next != n.FreeRuns.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == first) {
            prev->second += count;
            return;
        }
    }
    n.FreeRuns.emplace(first, count);
}

// The file a model PFN names, and its page there; null for a node that does not exist.
// Called under the lock.
Region *RegionOf(PFN_NUMBER pfn, ULONG_PTR &page, Node **owner = nullptr) {
    ULONG node = static_cast<ULONG>((pfn >> kModelNodeShift) & 0xff);
    page = pfn & 0xffffffffu;
    if (node >= gNodes.size())
        return nullptr;
    if (owner)
        *owner = &gNodes[node];
    Region &r = (pfn & kModelHugeFile) ? gNodes[node].Huge : gNodes[node].Small;
    return r.Fd >= 0 ? &r : nullptr;
}

bool SizeRegion(Region &r, ULONG_PTR pages) {
    if (pages == 0 || ftruncate(r.Fd, off_t(pages) * PAGE_SIZE) != 0)
        return false;
    r.Capacity = pages;
    r.FreeRuns.emplace(0, pages);
    r.Held.assign(pages, false);
    return true;
}

void CloseNode(Node &n) {
    for (Region *r : {&n.Small, &n.Huge})
        if (r->Fd >= 0)
            close(r->Fd);
}

} // namespace

NTSTATUS MmPhysStart(const MemoryFigures &figures, ULONG nodeCount, bool bindToLinuxNodes) {
    std::lock_guard guard(gLock);
    gNodes.clear();
    gInUse = 0;
    gTestLimit = ~0ull;
    gBootLimit = figures.AvailablePages;
    ULONGLONG perNode = (figures.TotalPhysicalPages + nodeCount - 1) / nodeCount;
    perNode = std::min<ULONGLONG>(std::max<ULONGLONG>(perNode, 1), 0xffffffffull);
    for (ULONG i = 0; i < nodeCount; ++i) {
        Node n;
        std::string name = "tvnt-node" + std::to_string(i);
        n.Small.Fd = memfd_create(name.c_str(), MFD_CLOEXEC);
        if (n.Small.Fd < 0 || !SizeRegion(n.Small, perNode)) {
            std::fprintf(stderr, "tvnt: cannot make the physical memory of node %u: %s\n", i, std::strerror(errno));
            CloseNode(n);
            for (Node &made : gNodes)
                CloseNode(made);
            gNodes.clear();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        n.Free = perNode;
        n.Huge.Fd = MmOpenHugePageFile();
        if (n.Huge.Fd >= 0 && !SizeRegion(n.Huge, perNode / kHugePagePages * kHugePagePages)) {
            close(n.Huge.Fd);
            n.Huge = Region{};
        }
        if (bindToLinuxNodes)
            for (Region *r : {&n.Small, &n.Huge})
                if (r->Fd >= 0)
                    BindToLinuxNode(r->Fd, r->Capacity * PAGE_SIZE, i);
        gNodes.push_back(std::move(n));
    }
    return STATUS_SUCCESS;
}

void MmPhysStop() {
    std::lock_guard guard(gLock);
    if (gInUse)
        std::fprintf(stderr, "tvnt: %llu physical pages still held at shutdown\n",
                     static_cast<unsigned long long>(gInUse));
    for (Node &n : gNodes)
        CloseNode(n);
    gNodes.clear();
    gKnownArrays.clear();
    gInUse = 0;
}

namespace {

// Books up to `pages` pages as runs; the pages are held from here.
ULONG_PTR Take(ULONG_PTR pages, ULONG node, bool localOnly, std::vector<TakenRun> &runs) {
    std::lock_guard guard(gLock);
    if (node >= gNodes.size())
        return 0;
    ULONGLONG limit = std::min(gBootLimit, gTestLimit);
    ULONGLONG room = limit > gInUse ? limit - gInUse : 0;
    pages = static_cast<ULONG_PTR>(std::min<ULONGLONG>(pages, room));
    ULONG_PTR got = TakeFrom(gNodes[node], node, pages, runs);
    for (ULONG other = 0; !localOnly && got < pages && other < gNodes.size(); ++other)
        if (other != node)
            got += TakeFrom(gNodes[other], other, pages - got, runs);
    gInUse += got;
    return got;
}

// The file of a run, under gLock; the files live until the model stops.
int FdOfLocked(const TakenRun &run) {
    Node &n = gNodes[run.NodeIndex];
    return (run.Huge ? n.Huge : n.Small).Fd;
}

int FdOf(const TakenRun &run) {
    std::lock_guard guard(gLock);
    return FdOfLocked(run);
}

// Gives taken pages real memory, run by run. Returns how many of the first pages have it;
// Linux running short ends the count there.
// Huge pages come where Linux has them at hand: fallocate never waits for compaction, which
// under memory pressure cost seconds for a gigabyte, and falls back to small pages instead.
ULONG_PTR Commit(const std::vector<TakenRun> &runs) {
    ULONG_PTR done = 0;
    for (const TakenRun &run : runs) {
        if (fallocate(FdOf(run), 0, off_t(run.First) * PAGE_SIZE, off_t(run.Count) * PAGE_SIZE) != 0)
            break;
        done += run.Count;
    }
    return done;
}

void FillPfns(const std::vector<TakenRun> &runs, PFN_NUMBER *out) {
    for (const TakenRun &run : runs) {
        PFN_NUMBER first = PfnOf(run.NodeIndex, run.Huge, run.First);
        for (ULONG_PTR i = 0; i < run.Count; ++i)
            *out++ = first + i;
    }
}

// Below this many pages everything runs on the calling thread; above, the caller's thread
// gives the memory (the longer task, begun at once) while a thread of its own prepares the
// array (its memory, the page numbers).
constexpr ULONG_PTR kCommitAsidePages = 16384; // 64 MiB

} // namespace

ULONG_PTR MmPhysAllocate(ULONG_PTR pages, ULONG node, bool localOnly, PFN_NUMBER *out, void (*prepare)(void *),
                         void *context) {
    std::vector<TakenRun> runs;
    ULONG_PTR got = Take(pages, node, localOnly, runs);
    auto fill = [&] {
        if (prepare)
            prepare(context);
        FillPfns(runs, out);
    };
    std::thread aside;
    if (got >= kCommitAsidePages) {
        try {
            aside = std::thread(fill);
        } catch (const std::system_error &) {
            // No thread to spare: the array is filled on this one below.
        }
    }
    ULONG_PTR committed = Commit(runs);
    if (aside.joinable())
        aside.join();
    else
        fill();
    if (committed < got) {
        MmPhysFree(out + committed, got - committed);
    } else if (got >= kCommitAsidePages) {
        std::lock_guard guard(gLock);
        gKnownArrays[out] = KnownArray{got, std::move(runs)};
    }
    return committed;
}

namespace {

// The known runs of pfns[0, count), or null; under gLock. Arrays shorter than
// kCommitAsidePages are never known: the callers look at count before they take the lock.
const KnownArray *FindKnownLocked(const PFN_NUMBER *pfns, ULONG_PTR count) {
    auto it = gKnownArrays.find(pfns);
    return it != gKnownArrays.end() && it->second.Count == count ? &it->second : nullptr;
}

} // namespace

bool MmPhysIsKnownArray(const PFN_NUMBER *pfns, ULONG_PTR count) {
    if (count < kCommitAsidePages)
        return false;
    std::lock_guard guard(gLock);
    return FindKnownLocked(pfns, count) != nullptr;
}

bool MmPhysKnownRuns(const PFN_NUMBER *pfns, ULONG_PTR count, std::vector<MmPhysRun> &runs) {
    if (count < kCommitAsidePages)
        return false;
    std::lock_guard guard(gLock);
    const KnownArray *known = FindKnownLocked(pfns, count);
    if (known == nullptr)
        return false;
    ULONG_PTR first = 0;
    for (const TakenRun &run : known->Runs) {
        runs.push_back({FdOfLocked(run), off_t(run.First) * PAGE_SIZE, first, run.Count});
        first += run.Count;
    }
    return true;
}

void MmPhysFree(const PFN_NUMBER *pfns, ULONG_PTR count) {
    if (count >= kCommitAsidePages) {
        std::lock_guard guard(gLock);
        gKnownArrays.erase(pfns);
    }
    std::vector<PFN_NUMBER> sorted;
    for (ULONG_PTR i = 0; i < count; ++i)
        if (MmIsModelPfn(pfns[i]))
            sorted.push_back(pfns[i]);
    // Arrays this model filled are in order already, run by run.
    if (!std::is_sorted(sorted.begin(), sorted.end()))
        std::sort(sorted.begin(), sorted.end());
    std::lock_guard guard(gLock);
    for (size_t i = 0; i < sorted.size();) {
        ULONG_PTR first = 0;
        Node *n = nullptr;
        Region *r = RegionOf(sorted[i], first, &n);
        size_t j = MmPhysRunEnd(sorted.data(), i, sorted.size());
        ULONG_PTR run = j - i;
        for (ULONG_PTR k = 0; k < run; ++k) {
            if (!r || first + k >= r->Capacity || !r->Held[first + k])
                KeBugCheckEx(0x4E, 0x9A, sorted[i + k], 0, 0); // freeing a page nobody holds
            r->Held[first + k] = false;
        }
        GiveBack(*r, first, run);
        n->Free += run;
        gInUse -= run;
        i = j;
    }
}

ULONG_PTR MmPhysRunEnd(const PFN_NUMBER *pfns, ULONG_PTR i, ULONG_PTR count) {
    // Eight at a time while a whole group continues the run (the arrays of large MDLs hold
    // hundreds of thousands of pages in a few runs), then one at a time.
    constexpr ULONG_PTR kGroup = 8;
    PFN_NUMBER first = pfns[i];
    ULONG_PTR j = i + 1;
    while (j + kGroup <= count) {
        PFN_NUMBER expected = first + (j - i);
        bool whole = true;
        for (ULONG_PTR k = 0; k < kGroup; ++k)
            whole &= pfns[j + k] == expected + k;
        if (!whole)
            break;
        j += kGroup;
    }
    while (j < count && pfns[j] == pfns[j - 1] + 1)
        ++j;
    return j;
}

bool MmPhysLocate(PFN_NUMBER pfn, int &fd, off_t &offset) {
    if (!MmIsModelPfn(pfn))
        return false;
    std::lock_guard guard(gLock);
    ULONG_PTR page;
    Region *r = RegionOf(pfn, page);
    if (!r || page >= r->Capacity)
        return false;
    fd = r->Fd;
    offset = off_t(page) * PAGE_SIZE;
    return true;
}

ULONGLONG MmPagesInUse() {
    std::lock_guard guard(gLock);
    return gInUse;
}

ULONG MmPhysNodeCount() {
    std::lock_guard guard(gLock);
    return static_cast<ULONG>(gNodes.size());
}

} // namespace tvnt::internal

namespace tvnt {

ULONGLONG MmQueryPagesInUse() {
    return internal::MmPagesInUse();
}

void MmSetPageLimit(ULONGLONG pages) {
    std::lock_guard guard(internal::gLock);
    internal::gTestLimit = pages;
}

ULONGLONG MmQueryBackingBytes() {
    std::lock_guard guard(internal::gLock);
    ULONGLONG bytes = 0;
    for (auto &n : internal::gNodes) {
        for (int fd : {n.Small.Fd, n.Huge.Fd}) {
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0)
                bytes += ULONGLONG(st.st_blocks) * 512;
        }
    }
    return bytes;
}

} // namespace tvnt
