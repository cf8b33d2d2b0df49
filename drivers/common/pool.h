// The library's one door to pool memory. Every block the drivers allocate themselves goes
// through PxAllocHook and comes back through PxFreeHook.
#pragma once

#include <ntddk.h>

// A pool tag from its four characters in memory order: the first is the low byte.
constexpr ULONG PxTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

#define PX_TAG_COPY PxTag("X   ")

typedef PVOID (*PX_ALLOC_ROUTINE)(SIZE_T size, ULONG tag, POOL_TYPE type);
typedef void (*PX_FREE_ROUTINE)(PVOID *pointer);

// Set by driver entry; they start out as PxPoolAlloc and PxPoolFree so that nothing can
// run through an empty hook.
extern PX_ALLOC_ROUTINE PxAllocHook;
extern PX_FREE_ROUTINE PxFreeHook;

// A zero-filled block, or null when size is 0 or the pool has none.
PVOID PxPoolAlloc(SIZE_T size, ULONG tag, POOL_TYPE type);
// Frees *pointer (when both are non-null) and clears it.
void PxPoolFree(PVOID *pointer);
// A paged copy of size bytes of data, or null.
PVOID PxAllocCopy(const void *data, SIZE_T size);

// Frees a typed pointer through PxFreeHook and clears it.
template <typename T> inline void PxFree(T *&pointer) {
    PVOID block = const_cast<void *>(static_cast<const void *>(pointer));
    PxFreeHook(&block);
    pointer = nullptr;
}
