// The process heap: malloc with a 16-byte header that keeps the block's size (HeapSize,
// growing HeapReAlloc with HEAP_ZERO_MEMORY) and a mark that catches foreign frees.
#include <cstdlib>
#include <cstring>

#include "errhandlingapi.h"
#include "heapapi.h"

namespace {

// Serves the process heap and the LocalAlloc family from malloc, placing a header in front of each
// block and handing out the address after it. HeapAlloc and LocalAlloc share Allocate, so a block
// from either can be freed by the other's call. The header is found again by stepping back over
// its 16 bytes, and its mark is checked before a block is resized, measured or freed.
constexpr ULONGLONG BlockMark = 0x54764865617042ull; // "TvHeapB"

struct BlockHeader {
    SIZE_T Size;
    ULONGLONG Mark;
};
// Sixteen bytes keep the caller's address on the 16-byte boundary that malloc gives on 64-bit
// Linux.
static_assert(sizeof(BlockHeader) == 16);

int ProcessHeapTag;
HANDLE const ProcessHeap = &ProcessHeapTag;

BlockHeader *HeaderOf(LPCVOID p) {
    return (BlockHeader *)((BYTE *)p - sizeof(BlockHeader));
}

bool CheckHeap(HANDLE heap) {
    if (heap == ProcessHeap)
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

bool CheckBlock(LPCVOID p) {
    if (p && HeaderOf(p)->Mark == BlockMark)
        return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

LPVOID Allocate(SIZE_T bytes, bool zero) {
    // Keeps the sum below from wrapping. A request for 0 bytes still gets a header and so a
    // non-null address.
    if (bytes > (SIZE_T)-1 - sizeof(BlockHeader)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto *header =
        (BlockHeader *)(zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes));
    if (!header) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->Size = bytes;
    header->Mark = BlockMark;
    return header + 1;
}

void Release(LPVOID p) {
    BlockHeader *header = HeaderOf(p);
    header->Mark = 0;
    std::free(header);
}

} // namespace

extern "C" HANDLE GetProcessHeap(void) {
    return ProcessHeap;
}

extern "C" LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (!CheckHeap(hHeap))
        return nullptr;
    return Allocate(dwBytes, dwFlags & HEAP_ZERO_MEMORY);
}

extern "C" LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    if (!CheckHeap(hHeap) || !CheckBlock(lpMem))
        return nullptr;
    SIZE_T old = HeaderOf(lpMem)->Size;
    if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
        // The recorded size is the limit, not the room malloc gave: after shrinking 100 to 40 in
        // place, growing to 60 in place fails.
        if (dwBytes > old) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        HeaderOf(lpMem)->Size = dwBytes;
        return lpMem;
    }
    LPVOID fresh = Allocate(dwBytes, dwFlags & HEAP_ZERO_MEMORY);
    if (!fresh)
        return nullptr; // the old block stays valid
    // The smaller size bounds the copy; with HEAP_ZERO_MEMORY the rest of the new block is already
    // zero from calloc.
    std::memcpy(fresh, lpMem, old < dwBytes ? old : dwBytes);
    Release(lpMem);
    return fresh;
}

extern "C" BOOL HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
    if (!CheckHeap(hHeap))
        return FALSE;
    if (!lpMem)
        return TRUE;
    if (!CheckBlock(lpMem))
        return FALSE;
    Release(lpMem);
    return TRUE;
}

extern "C" SIZE_T HeapSize(HANDLE hHeap, DWORD, LPCVOID lpMem) {
    // The failure value (SIZE_T)-1 cannot be a real size, because Allocate refuses requests that
    // large.
    if (!CheckHeap(hHeap) || !CheckBlock(lpMem))
        return (SIZE_T)-1;
    return HeaderOf(lpMem)->Size;
}

extern "C" HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    return Allocate(uBytes, uFlags & LMEM_ZEROINIT);
}

extern "C" HLOCAL LocalFree(HLOCAL hMem) {
    if (!hMem)
        return nullptr;
    if (!CheckBlock(hMem))
        return hMem;
    Release(hMem);
    return nullptr;
}
