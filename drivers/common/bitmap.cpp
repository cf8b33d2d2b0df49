/*
 * Keeps a bit array behind a lock chosen at creation: a spin lock with non-paged bits or a fast
 * mutex with paged bits. Searching, checked marking, clearing and growing take that lock through
 * BitmapLock, while PxBitmapSetRange takes none and leaves locking and range checks to its caller.
 * Searches go through Scan, which steps over uniform 32-bit groups. Growing allocates first, then
 * copies and swaps the buffer under the lock, so the buffer and its bit count change together for
 * whoever holds it.
 */
#include "bitmap.h"

#include <string.h>

namespace {

// Rounds up without adding to bits first, so a huge count cannot wrap: 17 bits give 2 + 1 = 3
// bytes.
inline SIZE_T BytesFor(ULONG64 bits) {
    return static_cast<SIZE_T>(bits / 8 + (bits % 8 != 0));
}

// Reads the flags, so they must be set before the bits are allocated. Bits touched under a spin
// lock must be non-paged, because a page fault cannot be served at DISPATCH_LEVEL.
inline POOL_TYPE BitsPool(const PxBitmap *bitmap) {
    return (bitmap->flags & PX_BITMAP_SPIN_LOCK) ? NonPagedPoolNx : PagedPool;
}

// Scoped hold of the bitmap's lock, whichever kind it has.
class BitmapLock {
public:
    // Constructor and destructor both pick the lock kind from the flag, so PX_BITMAP_SPIN_LOCK
    // must not change during the bitmap's life.
    explicit BitmapLock(PxBitmap *bitmap) : bitmap_(bitmap) {
        if (bitmap_->flags & PX_BITMAP_SPIN_LOCK) {
            irql_ = KeAcquireSpinLockRaiseToDpc(&bitmap_->lock.spinLock);
        } else {
            ExAcquireFastMutex(&bitmap_->lock.mutex);
        }
    }
    ~BitmapLock() {
        if (bitmap_->flags & PX_BITMAP_SPIN_LOCK) {
            KeReleaseSpinLock(&bitmap_->lock.spinLock, irql_);
        } else {
            ExReleaseFastMutex(&bitmap_->lock.mutex);
        }
    }
    BitmapLock(const BitmapLock &) = delete;
    BitmapLock &operator=(const BitmapLock &) = delete;

private:
    PxBitmap *bitmap_;
    KIRQL irql_ = PASSIVE_LEVEL;
};

inline bool TestBit(const PxBitmap *bitmap, ULONG64 bit) {
    return (bitmap->bits[bit / 8] >> (bit % 8)) & 1;
}

// Up to 32 bits starting at a multiple of 32, without reading past the buffer.
inline ULONG LoadGroup(const PxBitmap *bitmap, ULONG64 groupFirst) {
    SIZE_T byte = static_cast<SIZE_T>(groupFirst / 8);
    // Bytes beyond the buffer read as zero: with 40 bits, the group at bit 32 starts at byte 4 and
    // has 5 - 4 = 1 byte available.
    SIZE_T available = BytesFor(bitmap->bitCount) - byte;
    ULONG word = 0;
    for (SIZE_T i = 0; i < 4 && i < available; ++i) {
        word |= static_cast<ULONG>(bitmap->bits[byte + i]) << (8 * i);
    }
    return word;
}

// The first bit at or after 'from' whose value is 'value', or bitCount. Whole 32-bit groups
// that cannot hold it are skipped at once.
ULONG64 Scan(const PxBitmap *bitmap, ULONG64 from, bool value) {
    ULONG64 bit = from;
    while (bit < bitmap->bitCount) {
        if (bit % 32 == 0) {
            ULONG group = LoadGroup(bitmap, bit);
            // Only a full group may be skipped. With 40 bits, the group at 32 would end at 64, so
            // bits 32 to 39 are tested singly and the search cannot run past bitCount.
            if (group == (value ? 0u : 0xFFFFFFFFu) && bit + 32 <= bitmap->bitCount) {
                bit += 32;
                continue;
            }
        }
        if (TestBit(bitmap, bit) == value) {
            return bit;
        }
        ++bit;
    }
    return bitmap->bitCount;
}

} // namespace

NTSTATUS PxBitmapCreate(PxBitmap **out, ULONG64 bitCount, ULONG flags) {
    if (out == nullptr || bitCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The header is non-paged for both kinds, since it holds the lock itself.
    auto *bitmap = static_cast<PxBitmap *>(PxAllocHook(sizeof(PxBitmap), PX_TAG_BITMAP, NonPagedPoolNx));
    if (bitmap == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The caller's other flag bits are dropped. BitsPool needs this value in the next step.
    bitmap->flags = (flags & PX_BITMAP_SPIN_LOCK) | PX_BITMAP_OWNS_BITS;
    bitmap->bits = static_cast<PUCHAR>(PxAllocHook(BytesFor(bitCount), PX_TAG_BITMAP_DATA, BitsPool(bitmap)));
    if (bitmap->bits == nullptr) {
        PxFree(bitmap);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    bitmap->bitCount = bitCount;
    if (bitmap->flags & PX_BITMAP_SPIN_LOCK) {
        KeInitializeSpinLock(&bitmap->lock.spinLock);
    } else {
        ExInitializeFastMutex(&bitmap->lock.mutex);
    }
    *out = bitmap;
    return STATUS_SUCCESS;
}

void PxBitmapDestroy(PxBitmap **bitmap) {
    if (bitmap == nullptr || *bitmap == nullptr) {
        return;
    }
    if ((*bitmap)->flags & PX_BITMAP_OWNS_BITS) {
        PxFree((*bitmap)->bits);
    }
    PxFree(*bitmap);
}

NTSTATUS PxBitmapSetRange(PxBitmap *bitmap, ULONG64 first, ULONG64 count) {
    PUCHAR bits = bitmap->bits;
    ULONG64 bit = first;
    ULONG64 end = first + count;
    // Single bits up to a byte boundary, then whole bytes, then the remaining bits. For first 5
    // and count 30, end is 35: bits 5 to 7, then steps of 2 bytes and 1 byte up to bit 32, then
    // bits 32 to 34. The buffer pointer was read once above, so the caller must keep PxBitmapGrow
    // from replacing it meanwhile.
    while (bit < end && bit % 8 != 0) {
        bits[bit / 8] |= static_cast<UCHAR>(1u << (bit % 8));
        ++bit;
    }
    while (end - bit >= 8) {
        ULONG64 wholeBytes = (end - bit) / 8;
        SIZE_T step = wholeBytes >= 4 ? 4 : (wholeBytes >= 2 ? 2 : 1);
        memset(bits + bit / 8, 0xFF, step);
        bit += 8 * step;
    }
    while (bit < end) {
        bits[bit / 8] |= static_cast<UCHAR>(1u << (bit % 8));
        ++bit;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PxBitmapMarkRange(PxBitmap *bitmap, ULONG64 first, ULONG64 count) {
    if (bitmap == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    BitmapLock hold(bitmap);
    // The first test keeps the subtraction from wrapping, and comparing count with the room left
    // avoids overflow in first + count. With 100 bits and first 90, a count of 10 passes and 11 is
    // refused.
    if (first >= bitmap->bitCount || count == 0 || count > bitmap->bitCount - first) {
        return STATUS_INVALID_PARAMETER;
    }
    return PxBitmapSetRange(bitmap, first, count);
}

NTSTATUS PxBitmapFindSet(PxBitmap *bitmap, ULONG64 first, ULONG64 *start, ULONG64 *length) {
    if (bitmap == nullptr || start == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    BitmapLock hold(bitmap);
    if (first >= bitmap->bitCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // Both scans run under one hold, so start and length describe the same state. A run that began
    // before first is reported from first: with bits 10 to 14 set, first 12 gives start 12 and
    // length 3. A run reaching the end stops at bitCount.
    ULONG64 runStart = Scan(bitmap, first, true);
    if (runStart == bitmap->bitCount) {
        return STATUS_RANGE_NOT_FOUND;
    }
    ULONG64 runEnd = Scan(bitmap, runStart, false);
    *start = runStart;
    if (length != nullptr) {
        *length = runEnd - runStart;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PxBitmapClearAll(PxBitmap *bitmap) {
    if (bitmap == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    BitmapLock hold(bitmap);
    memset(bitmap->bits, 0, BytesFor(bitmap->bitCount));
    return STATUS_SUCCESS;
}

NTSTATUS PxBitmapGrow(PxBitmap *bitmap, ULONG64 newBitCount) {
    if (bitmap == nullptr || newBitCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG64 oldBitCount;
    {
        BitmapLock hold(bitmap);
        oldBitCount = bitmap->bitCount;
    }
    if (newBitCount <= oldBitCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // Allocated outside the lock: paged bits cannot be taken while a spin lock is held.
    auto *bits = static_cast<PUCHAR>(PxAllocHook(BytesFor(newBitCount), PX_TAG_BITMAP_DATA, BitsPool(bitmap)));
    if (bits == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_SUCCESS;
    PUCHAR old = nullptr;
    {
        BitmapLock hold(bitmap);
        // The size is tested again because the lock was released for the allocation.
        if (newBitCount <= bitmap->bitCount) {
            // A concurrent grow went past us meanwhile.
            status = STATUS_INVALID_PARAMETER;
            old = bits;
        } else {
            SIZE_T oldBytes = BytesFor(bitmap->bitCount);
            memcpy(bits, bitmap->bits, oldBytes);
            // Bits past the old end may have been set by an unchecked PxBitmapSetRange;
            // the grown map must show them clear.
            if (bitmap->bitCount % 8 != 0) {
                // With 13 old bits, 2 bytes are copied and the second is masked with (1 << 5) - 1
                // = 0x1F, keeping bits 8 to 12.
                bits[oldBytes - 1] &= static_cast<UCHAR>((1u << (bitmap->bitCount % 8)) - 1);
            }
            // Bits the object does not own are left to their owner; the new buffer is always its
            // own, hence the flag set below.
            if (bitmap->flags & PX_BITMAP_OWNS_BITS) {
                old = bitmap->bits;
            }
            bitmap->bits = bits;
            bitmap->bitCount = newBitCount;
            bitmap->flags |= PX_BITMAP_OWNS_BITS;
        }
    }
    // Here old is the replaced buffer, the unused new one after a lost race, or null when the
    // replaced bits were not owned.
    PxFree(old);
    return status;
}
