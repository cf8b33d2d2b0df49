#include "list.h"

#include "final_count.h"
#include "lookaside.h"

namespace {

class ListLock {
public:
    explicit ListLock(PxList *list) : list_(list) { irql_ = KeAcquireSpinLockRaiseToDpc(&list_->lock); }
    ~ListLock() { KeReleaseSpinLock(&list_->lock, irql_); }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    PxList *list_;
    KIRQL irql_;
};

// A reference on a node reached through the list, unless its count already went to 0
// (it is on its way out and waits for the lock to be unlinked). Called under the lock.
bool TryReference(PxListNode *node) {
    return PxReferenceUnlessZero(&node->refCount);
}

// The first node after 'from' (the head for the first node) that can be referenced, or null.
PxListNode *ReferenceNext(PxList *list, PLIST_ENTRY from) {
    for (PLIST_ENTRY entry = from->Flink; entry != &list->head; entry = entry->Flink) {
        PxListNode *node = CONTAINING_RECORD(entry, PxListNode, links);
        if (TryReference(node)) {
            return node;
        }
    }
    return nullptr;
}

} // namespace

NTSTATUS PxListCreate(PxList **out, PX_LIST_RELEASE_ROUTINE release, PVOID owner) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *list = static_cast<PxList *>(PxAllocHook(sizeof(PxList), PX_TAG_LIST, NonPagedPoolNx));
    if (list == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    InitializeListHead(&list->head);
    KeInitializeSpinLock(&list->lock);
    list->release = release;
    list->owner = owner;
    *out = list;
    return STATUS_SUCCESS;
}

NTSTATUS PxListAppend(PxList *list, PVOID data, ULONG size, PxListNode **node) {
    if (list == nullptr || node == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *payload = static_cast<PxPayload *>(PxLookasideAlloc(PxLookasideVld));
    if (payload == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    payload->size = size;
    payload->data = data;
    auto *created = static_cast<PxListNode *>(PxAllocHook(sizeof(PxListNode), PX_TAG_LIST_NODE, NonPagedPoolNx));
    if (created == nullptr) {
        PVOID entry = payload;
        PxLookasideFree(PxLookasideVld, &entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    created->refCount = 2;
    created->payload = payload;
    created->list = list;
    created->flags = PX_NODE_LOOKASIDE_DESCRIPTOR;
    {
        ListLock hold(list);
        InsertTailList(&list->head, &created->links); // checks the neighbours
        InterlockedIncrement64(&list->count);
    }
    *node = created;
    return STATUS_SUCCESS;
}

ULONG64 PxListCount(PxList *list) {
    if (list == nullptr) {
        return 0;
    }
    return static_cast<ULONG64>(InterlockedCompareExchange64(&list->count, 0, 0));
}

void PxListDestroyNode(PxListNode *node) {
    PxList *list = node->list;
    if ((node->flags & PX_NODE_CALL_RELEASE) && list->release != nullptr) {
        list->release(list->owner, node);
    }
    if (node->flags & PX_NODE_LOOKASIDE_DESCRIPTOR) {
        PVOID entry = node->payload;
        PxLookasideFree(PxLookasideVld, &entry);
    } else {
        PxFree(node->payload);
    }
    PxFree(node);
}

BOOLEAN PxListReleaseNode(PxListNode **node) {
    if (node == nullptr || *node == nullptr) {
        return FALSE;
    }
    PxListNode *released = *node;
    // The caller's reference is gone either way; so is its right to the pointer.
    *node = nullptr;
    if (InterlockedDecrement64(&released->refCount) != 0) {
        return FALSE;
    }
    {
        ListLock hold(released->list);
        RemoveEntryList(&released->links); // checks the neighbours
    }
    PxListDestroyNode(released);
    return TRUE;
}

NTSTATUS PxListDeleteNode(PxListNode **node, BOOLEAN callRelease) {
    if (node == nullptr || *node == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PxListNode *deleted = *node;
    {
        ListLock hold(deleted->list);
        if (deleted->flags & PX_NODE_DELETED) {
            return STATUS_DELETE_PENDING;
        }
        deleted->flags |= PX_NODE_DELETED;
        if (callRelease) {
            deleted->flags |= PX_NODE_CALL_RELEASE;
        }
        InterlockedDecrement64(&deleted->list->count);
    }
    // Drop the list's own reference; the caller keeps its pointer only if others hold one.
    PxListNode *listReference = deleted;
    if (PxListReleaseNode(&listReference)) {
        *node = nullptr;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PxTableEnumerate(PxList *list, PX_LIST_VISITOR visitor, PVOID context, PULONG outFlag) {
    if (list == nullptr || visitor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PxListNode *current;
    {
        ListLock hold(list);
        current = ReferenceNext(list, &list->head);
    }
    while (current != nullptr) {
        PxListNode *next = nullptr;
        bool deleted;
        {
            ListLock hold(list);
            // The walk's reference keeps 'current' linked, so its forward link is sound.
            next = ReferenceNext(list, &current->links);
            deleted = (current->flags & PX_NODE_DELETED) != 0;
        }
        bool stop = false;
        if (!deleted) {
            stop = visitor(context, list, current, current->payload->data, current->payload->size, outFlag) == 0;
        }
        PxListReleaseNode(&current);
        if (stop) {
            PxListReleaseNode(&next);
            break;
        }
        current = next;
    }
    return STATUS_SUCCESS;
}

LONG PxListDeleteVisitor(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                         PULONG outFlag) {
    auto *state = static_cast<PxListDeleteContext *>(context);
    PxListNode *slot = node;
    NTSTATUS status = PxListDeleteNode(&slot, state->callRelease);
    if (!NT_SUCCESS(status)) {
        state->status = status;
        return 0;
    }
    return 1;
}

NTSTATUS PxListDestroy(PxList **list, BOOLEAN callRelease) {
    if (list == nullptr || *list == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PxListDeleteContext state = {callRelease, STATUS_SUCCESS};
    PxTableEnumerate(*list, PxListDeleteVisitor, &state, nullptr);
    if (!NT_SUCCESS(state.status)) {
        return state.status;
    }
    // Nodes that others still hold stay linked to this header until they are released;
    // freeing it now would leave them pointing into freed pool.
    bool empty;
    {
        ListLock hold(*list);
        empty = IsListEmpty(&(*list)->head);
    }
    if (!empty) {
        return STATUS_DEVICE_BUSY;
    }
    PxFree(*list);
    return STATUS_SUCCESS;
}
