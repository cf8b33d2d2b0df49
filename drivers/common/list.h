// PxList: a doubly linked list of reference-counted nodes under a spin lock. Walks hold a
// reference on the node they visit, so visitors and other threads may insert and delete
// while a walk runs; a deleted node stays linked until its last reference goes.
#pragma once

#include "pool.h"

#define PX_TAG_LIST PxTag("Xlhd")
#define PX_TAG_LIST_NODE PxTag("Xlel")

// Node flags.
#define PX_NODE_LOOKASIDE_DESCRIPTOR 0x1 // the payload descriptor returns to the "Xvld" list
#define PX_NODE_DELETED 0x2              // no longer visited
#define PX_NODE_CALL_RELEASE 0x4         // call the list's release routine at destruction

typedef struct _PxList PxList;
typedef struct _PxListNode PxListNode;

typedef struct _PxPayload {
    ULONG size;
    PVOID data;
} PxPayload;

// Called for a node that leaves the list with PX_NODE_CALL_RELEASE, before it is freed.
typedef void (*PX_LIST_RELEASE_ROUTINE)(PVOID owner, PxListNode *node);

// Returns 0 to end the walk after this node.
typedef LONG (*PX_LIST_VISITOR)(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                                PULONG outFlag);

struct _PxList {
    LIST_ENTRY head;
    KSPIN_LOCK lock;
    volatile LONG64 count;
    PX_LIST_RELEASE_ROUTINE release;
    PVOID owner;
};

struct _PxListNode {
    LIST_ENTRY links;
    volatile LONG64 refCount; // one for the list, one per holder
    PxPayload *payload;
    PxList *list;
    UCHAR flags; // changed under the list's lock
};

NTSTATUS PxListCreate(PxList **out, PX_LIST_RELEASE_ROUTINE release, PVOID owner);
// Appends a node for the payload (descriptor from the "Xvld" list). The node comes back
// with the creator's reference in *node; drop it with PxListReleaseNode.
NTSTATUS PxListAppend(PxList *list, PVOID data, ULONG size, PxListNode **node);
// The entry count, read atomically.
ULONG64 PxListCount(PxList *list);

BOOLEAN PxListReleaseNode(PxListNode **node);
NTSTATUS PxListDeleteNode(PxListNode **node, BOOLEAN callRelease);
void PxListDestroyNode(PxListNode *node);
// Deletes every node and frees the header. STATUS_DEVICE_BUSY (header kept) while nodes
// that others hold are still linked.
NTSTATUS PxListDestroy(PxList **list, BOOLEAN callRelease);

NTSTATUS PxTableEnumerate(PxList *list, PX_LIST_VISITOR visitor, PVOID context, PULONG outFlag);

// Context of PxListDeleteVisitor: the release choice in, the first failure out.
typedef struct _PxListDeleteContext {
    BOOLEAN callRelease;
    NTSTATUS status;
} PxListDeleteContext;
LONG PxListDeleteVisitor(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                         PULONG outFlag);
