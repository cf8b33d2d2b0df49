/*
 * Hands out zero-filled pool blocks and takes them back through two replaceable hooks; copies are
 * allocated through the hook too, so they must go back through PxFreeHook to reach the matching
 * allocator.
 */
#include "pool.h"

#include <string.h>

PX_ALLOC_ROUTINE PxAllocHook = PxPoolAlloc;
PX_FREE_ROUTINE PxFreeHook = PxPoolFree;

PVOID PxPoolAlloc(SIZE_T size, ULONG tag, POOL_TYPE type) {
    if (size == 0) {
        return nullptr;
    }
    PVOID block = ExAllocatePoolWithTag(type, size, tag);
    if (block != nullptr) {
        memset(block, 0, size);
    }
    return block;
}

void PxPoolFree(PVOID *pointer) {
    if (pointer == nullptr || *pointer == nullptr) {
        return;
    }
    // Tag 0 frees the block without naming the tag it was allocated with.
    ExFreePoolWithTag(*pointer, 0);
    *pointer = nullptr;
}

PVOID PxAllocCopy(const void *data, SIZE_T size) {
    if (data == nullptr || size == 0) {
        return nullptr;
    }
    PVOID copy = PxAllocHook(size, PX_TAG_COPY, PagedPool);
    if (copy != nullptr) {
        memcpy(copy, data, size);
    }
    return copy;
}
