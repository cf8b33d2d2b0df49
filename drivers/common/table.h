// PxTable: a keyed table over PxList mapping a 64-bit key to a 64-bit value. Lookups are
// linear; the engine's tables hold its volumes and client threads.
#pragma once

#include "list.h"

#define PX_TAG_TABLE PxTag("Xqlh")
#define PX_TAG_TABLE_ENTRY PxTag("Xqle")

// Table callback events.
#define PX_TABLE_EVENT_REPLACE 1 // an entry's value is about to be replaced by newValue
#define PX_TABLE_EVENT_REMOVE 2  // an entry is being removed

typedef struct _PxTableEntry {
    ULONG64 key;
    volatile LONG64 value;
} PxTableEntry;

typedef struct _PxTable PxTable;

typedef void (*PX_TABLE_CALLBACK)(PVOID context, ULONG event, PxTable *table, PxTableEntry *entry, ULONG64 newValue);

struct _PxTable {
    UCHAR unique;      // 1: one entry per key
    ULONG64 keyLength; // 0: keys are 64-bit values; else a key points at that many bytes
    PxList *list;
    PX_TABLE_CALLBACK callback;
    PVOID callbackContext;
};

NTSTATUS PxTableCreate(PxTable **out, UCHAR unique, ULONG unused, PX_TABLE_CALLBACK callback);
// Deletes every entry (each through the table callback) and frees the table.
NTSTATUS PxTableDestroy(PxTable **table);
NTSTATUS PxTableInsert(PxTable *table, ULONG64 key, ULONG64 value);
BOOLEAN PxTableFind(PxTable *table, ULONG64 key);
NTSTATUS PxTableRemove(PxTable *table, ULONG64 key);
void PxTableReleaseEntry(PVOID owner, PxListNode *node);

// Visitors and their contexts.
typedef struct _PxTableFindContext {
    PxTable *table;
    ULONG64 key;
    PxListNode *node;    // out: the matching node (valid only inside the walk)
    PxTableEntry *entry; // out: its record
    BOOLEAN replace;     // in: replace the value of the match with newValue
    ULONG64 newValue;
} PxTableFindContext;
LONG PxTableFindCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                         PULONG outFlag);

typedef struct _PxTableRemoveContext {
    PxTable *table;
    ULONG64 key;
    ULONG matched;
    NTSTATUS status; // out: the first failed deletion
} PxTableRemoveContext;
LONG PxTableRemoveCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                           PULONG outFlag);

typedef struct _PxTableCollectContext {
    ULONG64 *items;
    ULONG64 capacity;
    ULONG64 count; // out
    BOOLEAN keys;  // collect keys instead of values
} PxTableCollectContext;
LONG PxTableCollectCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                            PULONG outFlag);

// Lets callers walk a table with a plain routine; it returns 0 to stop.
typedef LONG (*PX_TABLE_VISIT_ROUTINE)(PVOID context, PxTableEntry *entry);
typedef struct _PxTableVisitContext {
    PX_TABLE_VISIT_ROUTINE routine;
    PVOID context;
} PxTableVisitContext;
LONG PxTableVisitCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                          PULONG outFlag);

// Table callback of the library's object table: takes the entry's object; frees it when its
// first word (reference count) is 0, else marks it orphaned in bit 0 of its second word.
void PxRefObjectRelease(PVOID context, ULONG event, PxTable *table, PxTableEntry *entry, ULONG64 newValue);
