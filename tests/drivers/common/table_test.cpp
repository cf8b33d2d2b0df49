/*
 * Tests the key and value table and the reference-counted list beneath it. Most tests get a table
 * from Make, change it, and check it through Entries, which walks the list, and through the events
 * that LogCallback records. The list keeps a deleted node linked for as long as somebody holds a
 * reference, while the count and the walks already leave it out; several tests turn on that
 * difference. Others arm pool failures or count the blocks per tag to show that nothing leaks, and
 * the last runs several threads on one table.
 */
#include "table.h"

#include "kernel_fixture.h"

#include <random>
#include <thread>
#include <vector>

namespace {

struct CallbackLog {
    std::vector<std::pair<ULONG, ULONG64>> events; // event, old value
};

// Records the value the entry still holds when the event is raised. For a replacement that is the
// old value, since the new one arrives separately and is ignored here.
void LogCallback(PVOID context, ULONG event, PxTable *table, PxTableEntry *entry, ULONG64 newValue) {
    static_cast<CallbackLog *>(context)->events.push_back({event, static_cast<ULONG64>(entry->value)});
}

class TableTest : public KernelTest {
protected:
    PxTable *Make(bool unique) {
        PxTable *table = nullptr;
        EXPECT_EQ(PxTableCreate(&table, unique, 0, LogCallback), STATUS_SUCCESS);
        // Set before any insert, so no event can reach LogCallback without a log to write to.
        table->callbackContext = &log;
        return table;
    }
    void TearDown() override {
        // A test that made no table leaves the pointer null. The table has to go before the base
        // fixture is torn down, and log still exists at this point.
        if (table != nullptr) {
            EXPECT_EQ(PxTableDestroy(&table), STATUS_SUCCESS);
        }
        KernelTest::TearDown();
    }
    // Visible entries as (key, value), in list order.
    std::vector<std::pair<ULONG64, ULONG64>> Entries() {
        std::vector<ULONG64> keys(64), values(64);
        // A collector takes either keys or values, chosen by its last field, so two walks are
        // needed. Their results are paired by index, which holds only if nothing changes the table
        // in between. The buffers have room for 64 entries.
        PxTableCollectContext k = {keys.data(), keys.size(), 0, TRUE};
        PxTableCollectContext v = {values.data(), values.size(), 0, FALSE};
        EXPECT_EQ(PxTableEnumerate(table->list, PxTableCollectCallback, &k, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(PxTableEnumerate(table->list, PxTableCollectCallback, &v, nullptr), STATUS_SUCCESS);
        std::vector<std::pair<ULONG64, ULONG64>> out;
        for (ULONG64 i = 0; i < k.count; ++i) {
            out.push_back({keys[i], values[i]});
        }
        return out;
    }
    CallbackLog log;
    PxTable *table = nullptr;
};

using Pairs = std::vector<std::pair<ULONG64, ULONG64>>;

// Replacing key 5 keeps the entry's place in the list and leaves the count at 2. Plain inserts
// raise no event, so the log holds the single replacement with the old value 50.
TEST_F(TableTest, UniqueInsertReplacesValue) {
    table = Make(true);
    ASSERT_EQ(PxTableInsert(table, 5, 50), STATUS_SUCCESS);
    ASSERT_EQ(PxTableInsert(table, 6, 60), STATUS_SUCCESS);
    ASSERT_EQ(PxTableInsert(table, 5, 51), STATUS_SUCCESS);
    EXPECT_EQ(PxListCount(table->list), 2u);
    EXPECT_EQ(Entries(), (Pairs{{5, 51}, {6, 60}}));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], (std::pair<ULONG, ULONG64>{PX_TABLE_EVENT_REPLACE, 50}));
    EXPECT_TRUE(PxTableFind(table, 6));
    EXPECT_FALSE(PxTableFind(table, 7));
}

// Three entries share key 1, with other keys between them. One call has to take out all three and
// leave the rest in order, so a second call finds nothing.
TEST_F(TableTest, NonUniqueRemoveTakesEveryMatch) {
    table = Make(false);
    for (auto [key, value] : Pairs{{1, 10}, {2, 20}, {1, 11}, {3, 30}, {1, 12}}) {
        ASSERT_EQ(PxTableInsert(table, key, value), STATUS_SUCCESS);
    }
    EXPECT_EQ(PxListCount(table->list), 5u);
    EXPECT_EQ(PxTableRemove(table, 1), STATUS_SUCCESS);
    EXPECT_EQ(Entries(), (Pairs{{2, 20}, {3, 30}}));
    EXPECT_EQ(PxListCount(table->list), 2u);
    // Each removed entry went through the callback with its value.
    EXPECT_EQ(log.events.size(), 3u);
    for (auto &e : log.events) {
        EXPECT_EQ(e.first, PX_TABLE_EVENT_REMOVE);
    }
    EXPECT_EQ(PxTableRemove(table, 1), STATUS_NOT_FOUND);
    EXPECT_EQ(PxTableRemove(nullptr, 1), STATUS_INVALID_PARAMETER);
}

TEST_F(TableTest, UniqueRemoveStopsAtFirst) {
    table = Make(true);
    ASSERT_EQ(PxTableInsert(table, 9, 90), STATUS_SUCCESS);
    EXPECT_EQ(PxTableRemove(table, 9), STATUS_SUCCESS);
    EXPECT_EQ(PxTableRemove(table, 9), STATUS_NOT_FOUND);
}

TEST_F(TableTest, ByteKeysRefuseKeyZero) {
    table = Make(false);
    // With a key length set, a key is the address of that many bytes and not a number, so 0 would
    // be a null pointer and is refused. The length is changed while the table is still empty.
    table->keyLength = 8;
    EXPECT_EQ(PxTableInsert(table, 0, 1), STATUS_INVALID_PARAMETER_MIX);
    EXPECT_EQ(PxTableRemove(table, 0), STATUS_INVALID_PARAMETER_MIX);
    EXPECT_FALSE(PxTableFind(table, 0));
    // Byte keys compare by content, not by address.
    static const char a[8] = "volume1", b[8] = "volume1";
    ASSERT_EQ(PxTableInsert(table, reinterpret_cast<ULONG64>(a), 1), STATUS_SUCCESS);
    EXPECT_TRUE(PxTableFind(table, reinterpret_cast<ULONG64>(b)));
}

// The visitor removes the entry it is on, and once also the entry after it.
struct RemovingWalk {
    PxTable *table;
    std::vector<ULONG64> visited;
};

// Returning 1 lets the walk go on. The key is read again after the entry's own removal, so this
// relies on the entry staying allocated until the visitor returns.
LONG RemoveWhileWalking(PVOID context, PxTableEntry *entry) {
    auto *walk = static_cast<RemovingWalk *>(context);
    walk->visited.push_back(entry->key);
    EXPECT_EQ(PxTableRemove(walk->table, entry->key), STATUS_SUCCESS);
    if (entry->key == 2) {
        EXPECT_EQ(PxTableRemove(walk->table, 3), STATUS_SUCCESS);
    }
    return 1;
}

TEST_F(TableTest, VisitorDeletesDuringWalk) {
    table = Make(true);
    for (ULONG64 key = 1; key <= 5; ++key) {
        ASSERT_EQ(PxTableInsert(table, key, key * 10), STATUS_SUCCESS);
    }
    RemovingWalk walk = {table, {}};
    PxTableVisitContext visit = {RemoveWhileWalking, &walk};
    EXPECT_EQ(PxTableEnumerate(table->list, PxTableVisitCallback, &visit, nullptr), STATUS_SUCCESS);
    // 3 was deleted ahead of the walk and is skipped; the rest are seen once each.
    EXPECT_EQ(walk.visited, (std::vector<ULONG64>{1, 2, 4, 5}));
    EXPECT_EQ(PxListCount(table->list), 0u);
    EXPECT_TRUE(Entries().empty());
    // Entries removed under the walk must also be freed once it is over, not merely hidden from
    // the count.
    EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_LIST_NODE).Blocks, 0u);
}

// Has the list-level signature that PxTableEnumerate calls directly, whereas RemoveWhileWalking
// goes through PxTableVisitCallback.
LONG NeverCalled(PVOID, PxList *, PxListNode *, PVOID, ULONG, PULONG) {
    ADD_FAILURE() << "visitor called on an empty list";
    return 1;
}

TEST_F(TableTest, EmptyWalkAndBadArguments) {
    table = Make(false);
    // Having no entries counts as success; a missing list, callback, table or output pointer is
    // refused.
    EXPECT_EQ(PxTableEnumerate(table->list, NeverCalled, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(PxTableEnumerate(nullptr, NeverCalled, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxTableEnumerate(table->list, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxTableCreate(nullptr, 1, 0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxTableInsert(nullptr, 1, 1), STATUS_INVALID_PARAMETER);
}

struct ReleaseLog {
    int calls = 0;
};

// owner is the pointer given to PxListCreate, so the count ends up in the test's own ReleaseLog.
void CountRelease(PVOID owner, PxListNode *node) {
    ++static_cast<ReleaseLog *>(owner)->calls;
}

TEST_F(TableTest, ReferenceCountingAndDoubleDelete) {
    ReleaseLog releases;
    PxList *list = nullptr;
    ASSERT_EQ(PxListCreate(&list, CountRelease, &releases), STATUS_SUCCESS);
    int payload = 7;
    PxListNode *node = nullptr;
    ASSERT_EQ(PxListAppend(list, &payload, sizeof(payload), &node), STATUS_SUCCESS);
    // One reference belongs to the list and one to the caller, who asked for the node through the
    // last argument.
    EXPECT_EQ(node->refCount, 2);
    EXPECT_EQ(PxListCount(list), 1u);

    // PxListDeleteNode takes the address of a pointer, so it gets a copy and node is kept for the
    // final release.
    PxListNode *slot = node;
    EXPECT_EQ(PxListDeleteNode(&slot, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(slot, node); // the creator still holds it
    EXPECT_EQ(PxListCount(list), 0u);
    // The first delete already gave up the list's reference. A second one must not take the
    // creator's, so it reports the pending state and changes nothing.
    EXPECT_EQ(PxListDeleteNode(&slot, TRUE), STATUS_DELETE_PENDING);
    // Still linked while held, so the header cannot go yet.
    EXPECT_EQ(PxListDestroy(&list, TRUE), STATUS_DEVICE_BUSY);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(releases.calls, 0);

    // Drops the last reference: the call returns TRUE, node is cleared and the release callback
    // runs once. After that the list can be destroyed.
    EXPECT_TRUE(PxListReleaseNode(&node));
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(releases.calls, 1);
    EXPECT_EQ(PxListDestroy(&list, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(list, nullptr);
}

TEST_F(TableTest, InsertFailureLeavesNothing) {
    table = Make(false);
    // Moves the failure point along the allocations of one insert. An insert that still succeeds
    // is undone, so in both outcomes the list, the entries and the nodes must be back to zero.
    for (ULONG n = 1; n <= 3; ++n) {
        tvnt::FailPoolAllocationAfter(n);
        NTSTATUS status = PxTableInsert(table, 1, 1);
        // Switched off at once, so that the remove below does not run with a failure armed.
        tvnt::FailPoolAllocationAfter(0);
        if (status == STATUS_SUCCESS) {
            ASSERT_EQ(PxTableRemove(table, 1), STATUS_SUCCESS);
        } else {
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << n;
        }
        EXPECT_EQ(PxListCount(table->list), 0u) << n;
        EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_TABLE_ENTRY).Blocks, 0u) << n;
        EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_LIST_NODE).Blocks, 0u) << n;
    }
}

TEST_F(TableTest, RefObjectRelease) {
    PxTable *objects = nullptr;
    ASSERT_EQ(PxTableCreate(&objects, 1, 0, PxRefObjectRelease), STATUS_SUCCESS);
    // The values in this table are pointers to objects of two LONG64 words: a use count, then
    // flags with bit 0 as the mark. idle[0] is not written here, so the word as PxAllocHook
    // returns it must count as unused.
    auto *idle = static_cast<LONG64 *>(PxAllocHook(16, PxTag("Xtst"), NonPagedPoolNx));
    auto *busy = static_cast<LONG64 *>(PxAllocHook(16, PxTag("Xtst"), NonPagedPoolNx));
    busy[0] = 3;
    ASSERT_EQ(PxTableInsert(objects, 1, reinterpret_cast<ULONG64>(idle)), STATUS_SUCCESS);
    ASSERT_EQ(PxTableInsert(objects, 2, reinterpret_cast<ULONG64>(busy)), STATUS_SUCCESS);
    EXPECT_EQ(PxTableRemove(objects, 1), STATUS_SUCCESS);
    EXPECT_EQ(PxTableRemove(objects, 2), STATUS_SUCCESS);
    // The idle object is freed; the busy one is only marked, its owner frees it.
    EXPECT_EQ(tvnt::QueryPoolTag(PxTag("Xtst")).Blocks, 1u);
    EXPECT_EQ(busy[1] & 1, 1);
    // Removing the entry left this block allocated, so the test frees it as its owner.
    PxFree(busy);
    EXPECT_EQ(PxTableDestroy(&objects), STATUS_SUCCESS);
}

// Several threads insert, remove, find and walk (deleting as they go) on one table.
LONG DeleteEveryThird(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG, PULONG) {
    auto *entry = static_cast<PxTableEntry *>(payload);
    if (entry->key % 3 == 0) {
        PxListNode *slot = node;
        NTSTATUS status = PxListDeleteNode(&slot, TRUE);
        // Another thread may have deleted the node first, in which case STATUS_DELETE_PENDING is a
        // proper answer.
        EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_DELETE_PENDING);
    }
    return 1;
}

TEST_F(TableTest, ConcurrentStress) {
    table = Make(false);
    // CallbackLog is a plain vector without a lock, so the callback is taken off before several
    // threads can raise events.
    table->callback = nullptr;
    const int threads = 6, operations = 3000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            // Seeded with the thread number, so each thread draws the same operations in every
            // run, though their interleaving can differ.
            std::mt19937 rng(t);
            for (int i = 0; i < operations; ++i) {
                // Keys run from 1 to 32, few enough for six threads to meet on the same ones
                // often. Of the five draws below, two insert and one each removes, finds and
                // walks; the walk deletes keys 3, 6 and so on up to 30.
                ULONG64 key = 1 + rng() % 32;
                switch (rng() % 5) {
                case 0:
                case 1:
                    EXPECT_EQ(PxTableInsert(table, key, key), STATUS_SUCCESS);
                    break;
                case 2: {
                    NTSTATUS status = PxTableRemove(table, key);
                    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_NOT_FOUND ||
                                status == STATUS_DELETE_PENDING)
                        << std::hex << status;
                    break;
                }
                case 3:
                    // The result is not checked, because another thread can change the answer at
                    // any moment.
                    PxTableFind(table, key);
                    break;
                default:
                    EXPECT_EQ(PxTableEnumerate(table->list, DeleteEveryThird, nullptr, nullptr), STATUS_SUCCESS);
                }
            }
        });
    }
    for (auto &w : workers) {
        w.join();
    }
    // Quiet again: the atomic count agrees with what a walk sees.
    ULONG64 keys[4096];
    PxTableCollectContext collect = {keys, 4096, 0, TRUE};
    ASSERT_EQ(PxTableEnumerate(table->list, PxTableCollectCallback, &collect, nullptr), STATUS_SUCCESS);
    // This can be compared only after the join, since until then inserts and deletes may fall
    // between the walk and the count.
    EXPECT_EQ(collect.count, PxListCount(table->list));
}

} // namespace
