// Pool: malloc'd blocks behind a small header that keeps the tag, size and type, so that
// each tag's outstanding bytes and blocks can be counted, a free with the wrong tag or a
// double free is caught, and tests can make allocations fail.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/ke.h"
#include "nt/ex.h"
#include "nt/kernel.h"

namespace {

constexpr ULONG LiveMagic = 0x6c6f6f50;  // "Pool"
constexpr ULONG FreedMagic = 0x65657246; // "Free"

// A tag's counters, split over cache lines that threads update apart. A thread has a
// shard of its own while there are shards to give (it takes one at its first allocation
// and gives it back when it ends) and updates it without locked instructions; threads
// beyond that share the last shard and update it atomically. A block may be freed on
// another shard than it was taken from; only the sum over the shards means anything.
constexpr ULONG Shards = 64;
constexpr ULONG SharedShard = Shards - 1;

struct TagCounters {
    struct alignas(64) Shard {
        std::atomic<LONG64> Bytes{0};
        std::atomic<LONG64> Blocks{0};
        std::atomic<ULONGLONG> Allocations{0};
    };
    explicit TagCounters(ULONG tag) : Tag(tag) {}
    const ULONG Tag;
    Shard Lines[Shards];
};

class ShardOwners {
public:
    ULONG Take() {
        std::lock_guard lock(Lock);
        if (!Free.empty()) {
            ULONG index = Free.back();
            Free.pop_back();
            return index;
        }
        return Next < SharedShard ? Next++ : SharedShard;
    }
    void Give(ULONG index) {
        std::lock_guard lock(Lock);
        if (index != SharedShard)
            Free.push_back(index);
    }

private:
    std::mutex Lock;
    std::vector<ULONG> Free;
    ULONG Next = 0;
};

ShardOwners &Owners() {
    static auto *owners = new ShardOwners; // threads end after static destructors have run
    return *owners;
}

constexpr ULONG Unclaimed = ~0u;
// Never destroyed, so pool calls from other thread-exit code still find a shard: the
// shared one once the claim below has been given back.
thread_local ULONG MyShard = Unclaimed;

struct ShardClaim {
    ~ShardClaim() {
        ULONG index = MyShard;
        MyShard = SharedShard;
        Owners().Give(index);
    }
};

ULONG ShardIndex() {
    if (MyShard == Unclaimed) {
        thread_local ShardClaim claim;
        MyShard = Owners().Take();
    }
    return MyShard;
}

// Adds to a counter of the calling thread's shard.
template <typename T, typename D> void Count(std::atomic<T> &counter, D delta, ULONG shard) {
    if (shard == SharedShard)
        counter.fetch_add((T)delta, std::memory_order_relaxed);
    else
        counter.store(counter.load(std::memory_order_relaxed) + (T)delta, std::memory_order_relaxed);
}

struct PoolHeader {
    ULONG Tag;
    ULONG Magic;
    ULONG Type;
    ULONG Reserved;
    SIZE_T Size;
    TagCounters *Counters; // the tag's, so a free needs no lookup
};
static_assert(sizeof(PoolHeader) % 16 == 0, "blocks stay 16-byte aligned");

// Far more slots than the system has tags; a tag that finds no free slot is still
// counted, only looked up under the lock.
constexpr ULONG IndexSlots = 4096;

struct PoolState {
    std::mutex Lock;                     // adding tags, failure injection, reports
    std::map<ULONG, TagCounters *> Tags; // ordered, so reports are stable; never shrinks
    // Open-addressed index of Tags, read without the lock: allocations of known tags
    // touch only their own counters.
    std::atomic<TagCounters *> Index[IndexSlots] = {};
    std::atomic<bool> Armed{false}; // a failure predicate or countdown is set
    tvnt::PoolFailurePredicate Predicate;
    ULONG FailCountdown = 0;
    ULONG FailTag = 0;
};

PoolState &Pool() {
    static PoolState *state = new PoolState; // used until the very last free
    return *state;
}

ULONG SlotOf(ULONG tag) {
    return (tag * 2654435761u) >> 20;
}

TagCounters *CountersOf(PoolState &pool, ULONG tag) {
    for (ULONG i = 0; i < IndexSlots; i++) {
        TagCounters *counters = pool.Index[(SlotOf(tag) + i) % IndexSlots].load(std::memory_order_acquire);
        if (counters == nullptr)
            break;
        if (counters->Tag == tag)
            return counters;
    }
    std::lock_guard lock(pool.Lock);
    auto [it, added] = pool.Tags.try_emplace(tag, nullptr);
    if (!added)
        return it->second;
    it->second = new TagCounters(tag);
    for (ULONG i = 0; i < IndexSlots; i++) {
        std::atomic<TagCounters *> &slot = pool.Index[(SlotOf(tag) + i) % IndexSlots];
        if (slot.load(std::memory_order_relaxed) == nullptr) {
            slot.store(it->second, std::memory_order_release);
            break;
        }
    }
    return it->second;
}

tvnt::PoolTagUsage UsageOf(const TagCounters &counters) {
    LONG64 bytes = 0, blocks = 0;
    ULONGLONG allocations = 0;
    for (const TagCounters::Shard &shard : counters.Lines) {
        bytes += shard.Bytes.load();
        blocks += shard.Blocks.load();
        allocations += shard.Allocations.load();
    }
    return {(SIZE_T)bytes, (SIZE_T)blocks, allocations};
}

std::string TagText(ULONG tag) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; i++) {
        char c = (char)(tag >> (8 * i));
        text[i] = c >= 0x20 && c < 0x7f ? c : '.';
    }
    return text;
}

// Under the pool lock.
bool ShouldFail(PoolState &pool, POOL_TYPE type, SIZE_T bytes, ULONG tag) {
    if (pool.FailCountdown != 0 && (pool.FailTag == 0 || pool.FailTag == tag) && --pool.FailCountdown == 0) {
        pool.Armed = pool.Predicate != nullptr;
        return true;
    }
    return pool.Predicate && pool.Predicate(type, bytes, tag);
}

void CheckIrql(POOL_TYPE type, const char *routine) {
    KIRQL irql = KeGetCurrentIrql();
    bool paged = (type & 1) != 0;
    if (irql > DISPATCH_LEVEL || (paged && irql > APC_LEVEL)) {
        static thread_local char why[128];
        std::snprintf(why, sizeof why, "%s of %s pool at IRQL %u", routine, paged ? "paged" : "non-paged", irql);
        tvnt::internal::KiBugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, (ULONG_PTR)type, 0, 0, why);
    }
}

PVOID Allocate(POOL_TYPE type, SIZE_T bytes, ULONG tag, bool zero) {
    CheckIrql(type, "allocation");
    if (bytes > ((SIZE_T)1 << 46))
        return nullptr;
    PoolState &pool = Pool();
    if (pool.Armed.load(std::memory_order_acquire)) {
        std::lock_guard lock(pool.Lock);
        if (ShouldFail(pool, type, bytes, tag))
            return nullptr;
    }
    auto *header = static_cast<PoolHeader *>(std::malloc(sizeof(PoolHeader) + bytes));
    if (header == nullptr)
        return nullptr;
    TagCounters *counters = CountersOf(pool, tag);
    header->Tag = tag;
    header->Magic = LiveMagic;
    header->Type = (ULONG)type;
    header->Size = bytes;
    header->Counters = counters;
    ULONG index = ShardIndex();
    TagCounters::Shard &shard = counters->Lines[index];
    Count(shard.Bytes, bytes, index);
    Count(shard.Blocks, 1, index);
    Count(shard.Allocations, 1, index);
    if (zero)
        std::memset(header + 1, 0, bytes);
    return header + 1;
}

void Free(PVOID p, ULONG tag, bool checkTag) {
    if (p == nullptr)
        tvnt::internal::KiBugCheck(BAD_POOL_CALLER, 0x46, 0, 0, 0, "ExFreePool of a NULL pointer");
    auto *header = static_cast<PoolHeader *>(p) - 1;
    if (header->Magic != LiveMagic)
        tvnt::internal::KiBugCheck(BAD_POOL_CALLER, header->Magic == FreedMagic ? 7 : 0x46, (ULONG_PTR)p, header->Magic,
                                   0, "ExFreePool of a block that is not allocated (double free or not pool)");
    // A zero tag frees without a check, as the drivers do for blocks whose tag they don't track.
    if (checkTag && tag != 0 && header->Tag != tag) {
        static thread_local char why[96];
        std::snprintf(why, sizeof why, "ExFreePoolWithTag with tag '%s' of a block tagged '%s'", TagText(tag).c_str(),
                      TagText(header->Tag).c_str());
        tvnt::internal::KiBugCheck(BAD_POOL_CALLER, 0x0A, (ULONG_PTR)p, header->Tag, tag, why);
    }
    CheckIrql((POOL_TYPE)header->Type, "free");
    ULONG index = ShardIndex();
    TagCounters::Shard &shard = header->Counters->Lines[index];
    Count(shard.Bytes, -(LONG64)header->Size, index);
    Count(shard.Blocks, -1, index);
    header->Magic = FreedMagic;
    std::free(header);
}

} // namespace

namespace tvnt {

PoolTagUsage QueryPoolTag(ULONG tag) {
    PoolState &pool = Pool();
    std::lock_guard lock(pool.Lock);
    auto it = pool.Tags.find(tag);
    return it == pool.Tags.end() ? PoolTagUsage{} : UsageOf(*it->second);
}

SIZE_T PoolBlocksOutstanding() {
    PoolState &pool = Pool();
    std::lock_guard lock(pool.Lock);
    SIZE_T blocks = 0;
    for (const auto &[tag, counters] : pool.Tags)
        blocks += UsageOf(*counters).Blocks;
    return blocks;
}

SIZE_T ReportPoolLeaks() {
    PoolState &pool = Pool();
    std::lock_guard lock(pool.Lock);
    SIZE_T blocks = 0;
    for (const auto &[tag, counters] : pool.Tags) {
        PoolTagUsage usage = UsageOf(*counters);
        if (usage.Blocks == 0)
            continue;
        std::fprintf(stderr, "pool leak: tag '%s' %zu blocks %zu bytes\n", TagText(tag).c_str(), usage.Blocks,
                     usage.Bytes);
        blocks += usage.Blocks;
    }
    return blocks;
}

void SetPoolFailurePredicate(PoolFailurePredicate predicate) {
    PoolState &pool = Pool();
    std::lock_guard lock(pool.Lock);
    pool.Predicate = std::move(predicate);
    pool.Armed = pool.Predicate != nullptr || pool.FailCountdown != 0;
}

void FailPoolAllocationAfter(ULONG n, ULONG tag) {
    PoolState &pool = Pool();
    std::lock_guard lock(pool.Lock);
    pool.FailCountdown = n;
    pool.FailTag = tag;
    pool.Armed = pool.Predicate != nullptr || pool.FailCountdown != 0;
}

} // namespace tvnt

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    return Allocate(PoolType, NumberOfBytes, Tag, false);
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    return Allocate(PoolType, NumberOfBytes, tvnt::MakePoolTag("None"), false);
}

PVOID ExAllocatePoolZero(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    return Allocate(PoolType, NumberOfBytes, Tag, true);
}

PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag) {
    constexpr POOL_FLAGS Known = POOL_FLAG_USE_QUOTA | POOL_FLAG_UNINITIALIZED | POOL_FLAG_SESSION |
                                 POOL_FLAG_CACHE_ALIGNED | POOL_FLAG_RAISE_ON_FAILURE | POOL_FLAG_NON_PAGED |
                                 POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED;
    constexpr POOL_FLAGS Kinds = POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED;
    POOL_FLAGS kind = Flags & Kinds;
    // Exactly one kind of pool, and nothing unknown; a zero tag is refused too.
    if ((Flags & ~Known) != 0 || kind == 0 || (kind & (kind - 1)) != 0 || Tag == 0)
        return nullptr;
    POOL_TYPE type = kind == POOL_FLAG_PAGED ? PagedPool : kind == POOL_FLAG_NON_PAGED ? NonPagedPoolNx : NonPagedPool;
    PVOID p = Allocate(type, NumberOfBytes, Tag, (Flags & POOL_FLAG_UNINITIALIZED) == 0);
    if (p == nullptr && (Flags & POOL_FLAG_RAISE_ON_FAILURE))
        ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    return p;
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
    Free(P, Tag, true);
}

VOID ExFreePool(PVOID P) {
    Free(P, 0, false);
}

} // extern "C"
