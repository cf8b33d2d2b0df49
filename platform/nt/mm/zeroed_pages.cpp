#include "mm/zeroed_pages.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "mm/physical_memory.h"
#include "sys/topology.h"

namespace tvnt::internal {
namespace {

constexpr SIZE_T kBlockBytes = kHugePagePages * PAGE_SIZE;
// Blocks kept per node: enough to meet a burst of new chunks while the thread catches up,
// little enough to cost the machine nothing it would miss.
constexpr size_t kStockBlocks = 8;
// The stock is kept only while the machine has this many pages available besides it (the
// engine refuses new chunks below 1 GiB; the stock goes well before that).
constexpr ULONGLONG kKeepAvailablePages = (1280ull << 20) / PAGE_SIZE;

// Held while the stock changes by a block it holds the pages of (a refill from the take to
// the listing, a give-back from the unlisting to the free), so that a reader under it sees
// the stock's pages and the model's agree.
std::mutex gChangeLock;
std::mutex gStockLock;
std::condition_variable gWake;
std::vector<std::vector<PFN_NUMBER>> gStock; // by node: the first page of each block
std::vector<bool> gWanted;                   // by node: a block was asked for since the last refill
std::thread gThread;
bool gStop = false;
ULONGLONG gStockPages = 0;

// Reading it maps Linux's zero page: a source of zeros that costs no memory and stays in
// the cache.
const void *ZeroSource() {
    static void *zeros = [] {
        void *view = mmap(nullptr, kBlockBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return view == MAP_FAILED ? nullptr : view;
    }();
    return zeros;
}

// Allocates and clears a block by writing zeros over it in its file: Linux gives a hole its
// memory as it is written, and a write that covers a huge page whole clears nothing else.
// A write takes the file's lock, not the process's address space, so the stores' writers
// (who copy into blocks from the stock through their mappings) and their mappings do not
// wait for it.
bool Clear(PFN_NUMBER first) {
    int fd;
    off_t offset;
    const void *zeros = ZeroSource();
    if (zeros == nullptr || !MmPhysLocate(first, fd, offset))
        return false;
    return pwrite(fd, zeros, kBlockBytes, offset) == ssize_t(kBlockBytes);
}

void Release(const std::vector<PFN_NUMBER> &blocks) {
    std::vector<PFN_NUMBER> pfns(kHugePagePages);
    for (PFN_NUMBER first : blocks) {
        for (ULONG_PTR i = 0; i < kHugePagePages; ++i)
            pfns[i] = first + i;
        MmPhysFree(pfns.data(), kHugePagePages);
    }
}

// One block for the node, cleared; false when memory is short or the node has no huge pages.
bool Refill(ULONG node) {
    std::lock_guard change(gChangeLock);
    std::vector<PFN_NUMBER> pfns(kHugePagePages);
    if (!MmPhysTakeHugeBlock(node, kKeepAvailablePages, pfns.data()))
        return false;
    if (!Clear(pfns[0])) {
        MmPhysFree(pfns.data(), kHugePagePages);
        return false;
    }
    MmPhysMarkCleared(pfns[0]);
    {
        std::lock_guard guard(gStockLock);
        if (!gStop) {
            gStock[node].push_back(pfns[0]);
            gStockPages += kHugePagePages;
            return true;
        }
    }
    MmPhysFree(pfns.data(), kHugePagePages);
    return false;
}

void Run() {
    pthread_setname_np(pthread_self(), "tvnt-zero-pages");
    std::unique_lock lock(gStockLock);
    for (;;) {
        gWake.wait(lock, [] {
            if (gStop)
                return true;
            for (bool wanted : gWanted)
                if (wanted)
                    return true;
            return false;
        });
        if (gStop)
            return;
        // Under pressure the stock goes back; it grows again only once the machine has
        // room for all of it besides the margin, so it does not come and go at the edge.
        lock.unlock();
        ULONGLONG available = SysMemoryFigures().AvailablePages;
        if (available < kKeepAvailablePages)
            MmZeroedGiveBack();
        bool room = available >= kKeepAvailablePages + kStockBlocks * kHugePagePages;
        lock.lock();
        for (ULONG node = 0; node < gWanted.size() && !gStop; ++node) {
            gWanted[node] = false;
            while (room && !gStop && gStock[node].size() < kStockBlocks) {
                lock.unlock();
                bool made = Refill(node);
                lock.lock();
                if (!made)
                    break;
            }
        }
    }
}

// Under gStockLock: the thread, started at the first request.
void WakeLocked(ULONG node) {
    if (gStop)
        return;
    if (gStock.size() <= node) {
        gStock.resize(node + 1);
        gWanted.resize(node + 1, false);
    }
    gWanted[node] = true;
    if (!gThread.joinable()) {
        try {
            gThread = std::thread(Run);
        } catch (const std::system_error &) {
            return; // no thread to spare: requests are met by the model directly
        }
    }
    gWake.notify_one();
}

} // namespace

bool MmZeroedTake(ULONG node, PFN_NUMBER *out) {
    std::lock_guard guard(gStockLock);
    WakeLocked(node);
    if (node >= gStock.size() || gStock[node].empty())
        return false;
    PFN_NUMBER first = gStock[node].back();
    gStock[node].pop_back();
    gStockPages -= kHugePagePages;
    for (ULONG_PTR i = 0; i < kHugePagePages; ++i)
        out[i] = first + i;
    return true;
}

ULONG_PTR MmZeroedGiveBack() {
    std::lock_guard change(gChangeLock);
    std::vector<PFN_NUMBER> blocks;
    {
        std::lock_guard guard(gStockLock);
        for (auto &node : gStock) {
            blocks.insert(blocks.end(), node.begin(), node.end());
            node.clear();
        }
        gStockPages = 0;
    }
    Release(blocks);
    return blocks.size() * kHugePagePages;
}

ULONGLONG MmZeroedPages() {
    std::lock_guard guard(gStockLock);
    return gStockPages;
}

std::unique_lock<std::mutex> MmZeroedHoldChanges() {
    return std::unique_lock(gChangeLock);
}

void MmZeroedStop() {
    std::thread thread;
    {
        std::lock_guard guard(gStockLock);
        gStop = true;
        thread = std::move(gThread);
    }
    gWake.notify_all();
    if (thread.joinable())
        thread.join();
    MmZeroedGiveBack();
    std::lock_guard guard(gStockLock);
    gStock.clear();
    gWanted.clear();
    gStop = false;
}

} // namespace tvnt::internal
