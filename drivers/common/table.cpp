/*
 * Implements the keyed table as a list of separately allocated entries. Insert, find and remove
 * each walk the list with a callback that compares keys and returns 0 to stop or 1 to go on,
 * passing results back through a context on the caller's stack. The list is created with
 * PxTableReleaseEntry as its release routine, which reports the removal to the table's callback
 * and frees the entry.
 */
#include "table.h"

#include <string.h>

namespace {

// With a keyLength set, the key is an address that KeyMatches reads through, so 0 would be a null
// pointer. For plain 64-bit keys 0 is an ordinary key.
bool KeyIsValid(const PxTable *table, ULONG64 key) {
    return key != 0 || table->keyLength == 0;
}

bool KeyMatches(const PxTable *table, const PxTableEntry *entry, ULONG64 key) {
    if (table->keyLength == 0) {
        return entry->key == key;
    }
    return memcmp(reinterpret_cast<const void *>(entry->key), reinterpret_cast<const void *>(key),
                  static_cast<SIZE_T>(table->keyLength)) == 0;
}

} // namespace

NTSTATUS PxTableCreate(PxTable **out, UCHAR unique, ULONG unused, PX_TABLE_CALLBACK callback) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *table = static_cast<PxTable *>(PxAllocHook(sizeof(PxTable), PX_TAG_TABLE, NonPagedPoolNx));
    if (table == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(PxListCreate(&table->list, PxTableReleaseEntry, table))) {
        PxFree(table);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    table->unique = unique ? 1 : 0;
    table->callback = callback;
    *out = table;
    return STATUS_SUCCESS;
}

NTSTATUS PxTableDestroy(PxTable **table) {
    if (table == nullptr || *table == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The entries must go first: their release routine still reads the callback from the table. If
    // this fails, the table stays allocated.
    NTSTATUS status = PxListDestroy(&(*table)->list, TRUE);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PxFree(*table);
    return STATUS_SUCCESS;
}

LONG PxTableFindCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                         PULONG outFlag) {
    auto *find = static_cast<PxTableFindContext *>(context);
    auto *entry = static_cast<PxTableEntry *>(payload);
    if (!KeyMatches(find->table, entry, find->key)) {
        return 1;
    }
    find->node = node;
    find->entry = entry;
    // Replaced here, while the walk's reference keeps the entry alive.
    if (find->replace) {
        // The callback runs before the exchange because it finds the old value in the entry; the
        // new one arrives only as an argument.
        if (find->table->callback != nullptr) {
            find->table->callback(find->table->callbackContext, PX_TABLE_EVENT_REPLACE, find->table, entry,
                                  find->newValue);
        }
        InterlockedExchange64(&entry->value, static_cast<LONG64>(find->newValue));
    }
    return 0;
}

NTSTATUS PxTableInsert(PxTable *table, ULONG64 key, ULONG64 value) {
    if (table == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!KeyIsValid(table, key)) {
        return STATUS_INVALID_PARAMETER_MIX;
    }
    // In a unique table the walk itself replaces the value of an existing entry, so a hit needs no
    // new entry. Other tables skip the walk and may hold a key several times.
    if (table->unique) {
        PxTableFindContext find = {table, key, nullptr, nullptr, TRUE, value};
        PxTableEnumerate(table->list, PxTableFindCallback, &find, nullptr);
        if (find.entry != nullptr) {
            return STATUS_SUCCESS;
        }
    }
    auto *entry = static_cast<PxTableEntry *>(PxAllocHook(sizeof(PxTableEntry), PX_TAG_TABLE_ENTRY, NonPagedPoolNx));
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // For pointer keys only the address is stored, so the bytes behind it must stay valid and
    // unchanged while the entry is in the table.
    entry->key = key;
    entry->value = static_cast<LONG64>(value);
    PxListNode *node = nullptr;
    NTSTATUS status = PxListAppend(table->list, entry, sizeof(*entry), &node);
    if (!NT_SUCCESS(status)) {
        // The entry never joined the list, so it is freed without the table callback and the value
        // stays the caller's.
        PxFree(entry);
        return status;
    }
    PxListReleaseNode(&node);
    return STATUS_SUCCESS;
}

BOOLEAN PxTableFind(PxTable *table, ULONG64 key) {
    if (table == nullptr || !KeyIsValid(table, key)) {
        return FALSE;
    }
    PxTableFindContext find = {table, key, nullptr, nullptr, FALSE, 0};
    PxTableEnumerate(table->list, PxTableFindCallback, &find, nullptr);
    // Only presence is reported, since the node and entry may be gone once the walk is over.
    return find.entry != nullptr;
}

LONG PxTableRemoveCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                           PULONG outFlag) {
    auto *remove = static_cast<PxTableRemoveContext *>(context);
    if (!KeyMatches(remove->table, static_cast<PxTableEntry *>(payload), remove->key)) {
        return 1;
    }
    // Matches count even when their deletion fails, so that a failure is not reported as not
    // found. With three entries under one key and a failure on the second, matched ends at 3 and
    // status holds that failure.
    ++remove->matched;
    PxListNode *slot = node;
    NTSTATUS status = PxListDeleteNode(&slot, TRUE);
    if (!NT_SUCCESS(status) && NT_SUCCESS(remove->status)) {
        remove->status = status;
    }
    return remove->table->unique ? 0 : 1;
}

NTSTATUS PxTableRemove(PxTable *table, ULONG64 key) {
    if (table == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!KeyIsValid(table, key)) {
        return STATUS_INVALID_PARAMETER_MIX;
    }
    PxTableRemoveContext remove = {table, key, 0, STATUS_SUCCESS};
    NTSTATUS status = PxTableEnumerate(table->list, PxTableRemoveCallback, &remove, nullptr);
    // A walk that fails midway may already have removed some matches.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (remove.matched == 0) {
        return STATUS_NOT_FOUND;
    }
    return remove.status;
}

void PxTableReleaseEntry(PVOID owner, PxListNode *node) {
    auto *table = static_cast<PxTable *>(owner);
    auto *entry = static_cast<PxTableEntry *>(node->payload->data);
    if (table->callback != nullptr) {
        // For a removal the newValue argument carries the entry's current value.
        table->callback(table->callbackContext, PX_TABLE_EVENT_REMOVE, table, entry,
                        static_cast<ULONG64>(entry->value));
    }
    PxFree(entry);
    // Leaves the node without a pointer to the freed entry.
    node->payload->data = nullptr;
}

LONG PxTableCollectCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                            PULONG outFlag) {
    auto *collect = static_cast<PxTableCollectContext *>(context);
    // Guards a capacity of 0. With capacity 2 the second entry returns 0 and ends the walk, so a
    // full array can mean that entries were left out.
    if (collect->count >= collect->capacity) {
        return 0;
    }
    auto *entry = static_cast<PxTableEntry *>(payload);
    // The compare-exchange of 0 with 0 changes nothing; it serves as an atomic 64-bit read.
    collect->items[collect->count++] =
        collect->keys ? entry->key : static_cast<ULONG64>(InterlockedCompareExchange64(&entry->value, 0, 0));
    return collect->count < collect->capacity ? 1 : 0;
}

LONG PxTableVisitCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                          PULONG outFlag) {
    auto *visit = static_cast<PxTableVisitContext *>(context);
    return visit->routine(visit->context, static_cast<PxTableEntry *>(payload));
}

void PxRefObjectRelease(PVOID context, ULONG event, PxTable *table, PxTableEntry *entry, ULONG64 newValue) {
    // On replace the old object leaves the table just as on removal.
    auto *object = reinterpret_cast<volatile LONG64 *>(InterlockedExchange64(&entry->value, 0));
    if (object == nullptr) {
        return;
    }
    if (InterlockedCompareExchange64(&object[0], 0, 0) == 0) {
        PVOID block = const_cast<LONG64 *>(object);
        PxFreeHook(&block);
    } else {
        // References remain, so the memory must stay; the bit records that the table no longer
        // holds the object.
        InterlockedOr64(&object[1], 1);
    }
}
