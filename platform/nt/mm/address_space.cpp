/*
 * Reserves one inaccessible block of address space and hands out ranges of it for mappings.
 * MmVaStart splits the block into two equal windows, each with a map of free runs. MmVaReserve
 * cuts a range out of a run, and MmVaRelease merges it back. Reserving is bookkeeping only: the
 * range stays PROT_NONE until the caller maps over it with MAP_FIXED. gSpaceLock guards the
 * windows, while MmVaInReservation reads just the two atomics.
 */
#include "mm/address_space.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

extern "C" {
PVOID MmSystemRangeStart = nullptr;
PVOID MmHighestUserAddress = nullptr;
}

namespace tvnt::internal {
namespace {

struct Window {
    ULONG_PTR Base = 0, End = 0;
    std::map<ULONG_PTR, SIZE_T> Free; // start -> bytes
};

constexpr ULONG_PTR kHugePageBytes = 2ull << 20;

std::mutex gSpaceLock;
// Written under the lock, read without it: a mapping can only exist inside the reservation.
std::atomic<ULONG_PTR> gReservation{0};
std::atomic<SIZE_T> gReservationBytes{0};
Window gWindows[2]; // [0] system, [1] user

// Merges with the following run first, so that the preceding one can then absorb both. With free
// runs at 0x1000 and 0x3000 of 0x1000 bytes each, returning 0x1000 bytes at 0x2000 leaves one run
// of 0x3000 bytes at 0x1000. The range must not overlap a free run.
void AddFree(Window &w, ULONG_PTR start, SIZE_T bytes) {
    auto next = w.Free.lower_bound(start);
    if (next != w.Free.end() && start + bytes == next->first) {
        bytes += next->second;
        next = w.Free.erase(next);
    }
    if (next != w.Free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += bytes;
            return;
        }
    }
    w.Free.emplace(start, bytes);
}

bool TakeFree(Window &w, ULONG_PTR start, SIZE_T bytes) {
    // The run that could hold start is the last one beginning at or below it, hence upper_bound
    // and one step back. Taking 0x1000 bytes at 0x2000 from a run 0x1000-0x5000 leaves
    // 0x1000-0x2000 and 0x3000-0x5000.
    auto it = w.Free.upper_bound(start);
    if (it == w.Free.begin())
        return false;
    --it;
    ULONG_PTR runStart = it->first;
    SIZE_T runBytes = it->second;
    if (start + bytes > runStart + runBytes)
        return false;
    w.Free.erase(it);
    if (start > runStart)
        w.Free.emplace(runStart, start - runStart);
    if (start + bytes < runStart + runBytes)
        w.Free.emplace(start + bytes, runStart + runBytes - (start + bytes));
    return true;
}

// The user window sits low, so that pool, stacks and everything else Linux places in the
// process (heap near the program, mappings near the top) are above MmSystemRangeStart.
void *ReserveLow(SIZE_T bytes) {
    const ULONG_PTR hints[] = {0x200000000000ull, 0x300000000000ull, 0x100000000000ull};
    for (ULONG_PTR hint : hints) {
        // MAP_FIXED_NOREPLACE fails where something is already mapped instead of replacing it, so
        // the next hint gets its turn.
        void *p = mmap(reinterpret_cast<void *>(hint), bytes, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != MAP_FAILED)
            return p;
    }
    void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

NTSTATUS MmVaStart(SIZE_T windowBytes) {
    std::lock_guard guard(gSpaceLock);
    // Rounds up to whole GiB: 1.5 GiB becomes 2 GiB per window.
    windowBytes = (windowBytes + (1ull << 30) - 1) & ~((1ull << 30) - 1);
    void *p = ReserveLow(2 * windowBytes);
    if (!p) {
        std::fprintf(stderr, "tvnt: cannot reserve %zu bytes of address space for mappings\n", 2 * windowBytes);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG_PTR base = reinterpret_cast<ULONG_PTR>(p);
    gReservationBytes = 2 * windowBytes;
    gReservation = base;
    gWindows[1] = Window{base, base + windowBytes, {}};
    gWindows[0] = Window{base + windowBytes, base + 2 * windowBytes, {}};
    for (Window &w : gWindows)
        w.Free.emplace(w.Base, w.End - w.Base);
    MmSystemRangeStart = reinterpret_cast<PVOID>(gWindows[0].Base);
    MmHighestUserAddress = reinterpret_cast<PVOID>(gWindows[0].Base - 0x10001);
    return STATUS_SUCCESS;
}

void MmVaStop() {
    std::lock_guard guard(gSpaceLock);
    if (gReservation != 0)
        munmap(reinterpret_cast<void *>(gReservation.load()), gReservationBytes);
    gReservation = 0;
    gReservationBytes = 0;
    gWindows[0] = gWindows[1] = Window{};
}

PVOID MmVaReserve(bool user, SIZE_T bytes, PVOID requested) {
    std::lock_guard guard(gSpaceLock);
    Window &w = gWindows[user ? 1 : 0];
    if (requested) {
        ULONG_PTR at = reinterpret_cast<ULONG_PTR>(requested);
        if ((at & (PAGE_SIZE - 1)) || at < w.Base || at + bytes > w.End || !TakeFree(w, at, bytes))
            return nullptr;
        return requested;
    }
    // Large mappings start on a huge-page boundary, so huge pages map whole.
    ULONG_PTR align = bytes >= kHugePageBytes ? kHugePageBytes : PAGE_SIZE;
    for (auto &[start, runBytes] : w.Free) {
        ULONG_PTR at = (start + align - 1) & ~(align - 1);
        // The bytes skipped for alignment count against the run. For 2 MiB from a 4 MiB run at
        // 0x200000001000, at is 0x200000200000 and 0x1FF000 + 0x200000 still fits.
        if (at - start + bytes <= runBytes) {
            // This erases the map node that start and runBytes refer to, so the loop must not go
            // on after it.
            TakeFree(w, at, bytes);
            return reinterpret_cast<PVOID>(at);
        }
    }
    return nullptr;
}

void MmVaRelease(PVOID base, SIZE_T bytes) {
    // Must come before AddFree: once the range is free, another thread may map there, and this
    // call would wipe its mapping. MAP_FIXED replaces the old pages without opening a gap in the
    // reservation.
    mmap(base, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    std::lock_guard guard(gSpaceLock);
    ULONG_PTR at = reinterpret_cast<ULONG_PTR>(base);
    AddFree(gWindows[at >= gWindows[0].Base ? 0 : 1], at, bytes);
}

bool MmVaContains(bool user, PVOID address) {
    std::lock_guard guard(gSpaceLock);
    const Window &w = gWindows[user ? 1 : 0];
    ULONG_PTR at = reinterpret_cast<ULONG_PTR>(address);
    return at >= w.Base && at < w.End;
}

bool MmVaInReservation(PVOID address) {
    ULONG_PTR at = reinterpret_cast<ULONG_PTR>(address);
    ULONG_PTR base = gReservation.load(std::memory_order_relaxed);
    // Comparing the distance from base avoids a sum that could overflow.
    return base != 0 && at >= base && at - base < gReservationBytes.load(std::memory_order_relaxed);
}

} // namespace tvnt::internal
