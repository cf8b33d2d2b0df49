// VolCsqQueue: the per-volume cancel-safe IRP queue on a PxList. The volume device's
// dispatcher parks requests here for the volume thread; each parked request stays
// cancellable, and the platform cancel spin lock orders a taking consumer against a running
// cancel routine, so every request is completed exactly once.
#pragma once

#include <ntddk.h>

#include "list.h"

#define TV_TAG_IRP_QUEUE PxTag("Xiqh")
#define TV_TAG_QUEUE_ENTRY PxTag("Xiqe")

// Entry flags (under the queue's spin lock).
#define CSQ_ARMED 0x1u   // the cancel routine is installed and holds a reference
#define CSQ_IN_LIST 0x2u // the entry's node is in the queue's list
#define CSQ_TAKEN 0x4u   // a consumer took it (counted in the queue's taken count)

// Cancel flags.
#define CSQ_CANCELLED 0x1u        // the request was cancelled
#define CSQ_CANCEL_COMPLETES 0x2u // the cancel routine owns its completion

// Owner cancel callback events and answers.
#define CSQ_OWNER_CANCEL 1u  // the request is being cancelled: answer 1 or 2
#define CSQ_OWNER_CLEANUP 2u // the entry is being freed (answer ignored)
#define CSQ_OWNER_COMPLETE_HERE 1
#define CSQ_OWNER_COMPLETES 2

typedef LONG (*CSQ_OWNER_CALLBACK)(PVOID context, PIRP irp, ULONG event);

typedef struct _VolCsqQueue VolCsqQueue;

typedef struct _VolCsqEntry {
    volatile LONG64 refCount; // 1 for the list, 1 while armed, 1 per consumer holding it
    VolCsqQueue *queue;
    PxListNode *node; // cleared when it leaves the list
    ULONG flags;
    CSQ_OWNER_CALLBACK ownerCallback;
    PVOID ownerContext;
    PIRP irp;
    PVOID object;      // referenced for the entry's lifetime
    PETHREAD thread;   // referenced, or null when parked at DISPATCH_LEVEL
    PEPROCESS process; // referenced with the thread
    PIRP matchKey;
    PVOID ownerData;
    ULONG cancelFlags; // under the queue's lock
} VolCsqEntry;

struct _VolCsqQueue {
    PxList *list; // release routine VolCsqReleaseEntry
    LONG64 taken;
    KSPIN_LOCK lock; // the list membership, the taken count and the entry flags
};

NTSTATUS VolCsqQueueCreate(VolCsqQueue **out);
// Completes requests still parked with STATUS_DEVICE_REMOVED and frees the queue.
// STATUS_DEVICE_BUSY (queue kept) while someone still holds an entry.
NTSTATUS VolCsqQueueDestroy(VolCsqQueue **queue);

// Parks the request (marked pending, cancellable). object is referenced while the entry
// lives. On failure the request is untouched and still the caller's.
NTSTATUS VolCsqInsertIrp(VolCsqQueue *queue, PIRP irp, PVOID object);
NTSTATUS VolCsqInsertIrpWithOwner(VolCsqQueue *queue, PIRP irp, PVOID object, CSQ_OWNER_CALLBACK callback,
                                  PVOID context);

// Takes the oldest parked request the caller now owns: STATUS_SUCCESS with *irp, and
// *cancelled TRUE when it was cancelled while parked (complete it with STATUS_CANCELLED);
// STATUS_NO_MORE_ENTRIES when none is left. Requests whose cancel routine already runs are
// skipped (that routine completes them).
NTSTATUS VolCsqRemoveNextIrp(VolCsqQueue *queue, PIRP *irp, BOOLEAN *cancelled);

// Takes an entry out of the queue and back from its cancel routine. STATUS_CANCELLED when
// the cancel routine runs and completes the request; success when the caller owns it.
NTSTATUS VolCsqDisarmCancel(VolCsqQueue *queue, VolCsqEntry *entry);
VOID VolCsqCancelRoutine(PDEVICE_OBJECT device, PIRP irp);
void VolCsqReleaseEntry(PVOID owner, PxListNode *node);
// Drops one reference; frees the entry at the last.
void VolCsqReleaseReference(VolCsqEntry **entry);
void VolCsqFreeEntry(VolCsqEntry **entry);
// Entries in the list not yet taken; 0 for no queue.
ULONG64 VolCsqPendingCount(VolCsqQueue *queue);
[[noreturn]] void VolCsqBugCheck(VolCsqEntry *entry, LONG answer);

// Queue-list visitor. Mode 1: stops at the entry of irp; mode 2: at the first entry not yet
// taken, which it marks taken. The found entry comes back referenced in entry (drop it with
// VolCsqReleaseReference).
#define PX_MATCH_IRP 1u
#define PX_MATCH_UNTAKEN 2u
typedef struct _PxTableMatchContext {
    ULONG mode;
    PIRP irp;
    VolCsqEntry *entry; // out
} PxTableMatchContext;
LONG PxTableMatchCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                          PULONG outFlag);
