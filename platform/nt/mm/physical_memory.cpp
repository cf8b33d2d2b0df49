#include "mm/physical_memory.h"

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
#include <vector>

namespace tvnt::internal {
namespace {

struct Node {
    int Fd = -1;
    ULONG_PTR Capacity = 0;                  // pages
    std::map<ULONG_PTR, ULONG_PTR> FreeRuns; // first page -> count
    std::vector<bool> Held;                  // catches double frees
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

ULONG_PTR TakeFrom(Node &n, ULONG nodeIndex, ULONG_PTR pages, PFN_NUMBER *out) {
    ULONG_PTR got = 0;
    while (got < pages && !n.FreeRuns.empty()) {
        auto run = n.FreeRuns.begin();
        ULONG_PTR first = run->first, count = run->second;
        ULONG_PTR take = std::min(count, pages - got);
        n.FreeRuns.erase(run);
        if (take < count)
            n.FreeRuns.emplace(first + take, count - take);
        for (ULONG_PTR i = 0; i < take; ++i) {
            n.Held[first + i] = true;
            out[got++] = kModelPfnBase | (PFN_NUMBER(nodeIndex) << kModelNodeShift) | (first + i);
        }
    }
    return got;
}

void GiveBack(Node &n, ULONG_PTR first, ULONG_PTR count) {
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
        n.Fd = memfd_create(name.c_str(), MFD_CLOEXEC);
        if (n.Fd < 0 || ftruncate(n.Fd, off_t(perNode) * PAGE_SIZE) != 0) {
            std::fprintf(stderr, "tvnt: cannot make the physical memory of node %u: %s\n", i, std::strerror(errno));
            if (n.Fd >= 0)
                close(n.Fd);
            for (Node &made : gNodes)
                close(made.Fd);
            gNodes.clear();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        n.Capacity = perNode;
        n.FreeRuns.emplace(0, perNode);
        n.Held.assign(perNode, false);
        if (bindToLinuxNodes)
            BindToLinuxNode(n.Fd, perNode * PAGE_SIZE, i);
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
        close(n.Fd);
    gNodes.clear();
    gInUse = 0;
}

namespace {

ULONG_PTR Take(ULONG_PTR pages, ULONG node, bool localOnly, PFN_NUMBER *out) {
    std::lock_guard guard(gLock);
    if (node >= gNodes.size())
        return 0;
    ULONGLONG limit = std::min(gBootLimit, gTestLimit);
    ULONGLONG room = limit > gInUse ? limit - gInUse : 0;
    pages = static_cast<ULONG_PTR>(std::min<ULONGLONG>(pages, room));
    ULONG_PTR got = TakeFrom(gNodes[node], node, pages, out);
    for (ULONG other = 0; !localOnly && got < pages && other < gNodes.size(); ++other)
        if (other != node)
            got += TakeFrom(gNodes[other], other, pages - got, out + got);
    gInUse += got;
    return got;
}

// Gives taken pages real memory, run by run, outside the lock. Returns how many of the
// first pages have it; Linux running short ends the count there.
ULONG_PTR Commit(const PFN_NUMBER *pfns, ULONG_PTR count) {
    return MmPhysForEachRun(pfns, count, [](int fd, off_t offset, ULONG_PTR, ULONG_PTR pages) {
        return fallocate(fd, 0, offset, off_t(pages) * PAGE_SIZE) == 0;
    });
}

} // namespace

ULONG_PTR MmPhysAllocate(ULONG_PTR pages, ULONG node, bool localOnly, PFN_NUMBER *out) {
    ULONG_PTR got = Take(pages, node, localOnly, out);
    ULONG_PTR committed = Commit(out, got);
    if (committed < got)
        MmPhysFree(out + committed, got - committed);
    return committed;
}

void MmPhysFree(const PFN_NUMBER *pfns, ULONG_PTR count) {
    std::vector<PFN_NUMBER> sorted;
    for (ULONG_PTR i = 0; i < count; ++i)
        if (MmIsModelPfn(pfns[i]))
            sorted.push_back(pfns[i]);
    std::sort(sorted.begin(), sorted.end());
    std::lock_guard guard(gLock);
    for (size_t i = 0; i < sorted.size();) {
        ULONG node = static_cast<ULONG>((sorted[i] - kModelPfnBase) >> kModelNodeShift);
        ULONG_PTR first = sorted[i] & 0xffffffffu;
        if (node >= gNodes.size() || first >= gNodes[node].Capacity || !gNodes[node].Held[first])
            KeBugCheckEx(0x4E, 0x9A, sorted[i], 0, 0); // freeing a page nobody holds
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j] == sorted[j - 1] + 1)
            ++j;
        ULONG_PTR run = j - i;
        for (ULONG_PTR k = 0; k < run; ++k) {
            if (!gNodes[node].Held[first + k])
                KeBugCheckEx(0x4E, 0x9A, sorted[i + k], 0, 0);
            gNodes[node].Held[first + k] = false;
        }
        GiveBack(gNodes[node], first, run);
        gInUse -= run;
        i = j;
    }
}

bool MmPhysLocate(PFN_NUMBER pfn, int &fd, off_t &offset) {
    if (!MmIsModelPfn(pfn))
        return false;
    ULONG node = static_cast<ULONG>((pfn - kModelPfnBase) >> kModelNodeShift);
    ULONG_PTR page = pfn & 0xffffffffu;
    std::lock_guard guard(gLock);
    if (node >= gNodes.size() || page >= gNodes[node].Capacity)
        return false;
    fd = gNodes[node].Fd;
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
        struct stat st;
        if (fstat(n.Fd, &st) == 0)
            bytes += ULONGLONG(st.st_blocks) * 512;
    }
    return bytes;
}

} // namespace tvnt
