#include "node_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace arbolix {

namespace {
constexpr size_t MaxBlockRecords = 16384;
}

void *TNodePool::Allocate(size_t size) {
    size = (size + 7) / 8 * 8;
    if (size != RecordSize) {
        if (Live > 0)
            MixedSizes = true;
        RecordSize = size;
        FreeList = nullptr;
        Cursor = BlockEnd = nullptr;
    }
    void *record;
    if (FreeList) {
        record = FreeList;
        FreeList = FreeList->Next;
    } else {
        if (Cursor == BlockEnd) {
            const size_t bytes = NextBlockRecords * RecordSize;
            Blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
            Cursor = Blocks.back().get();
            BlockEnd = Cursor + bytes;
            NextBlockRecords = std::min(NextBlockRecords * 2, MaxBlockRecords);
        }
        record = Cursor;
        Cursor += RecordSize;
    }
    std::memset(record, 0, RecordSize);
    ++Live;
    return record;
}

void TNodePool::Release(void *record) {
    if (!record)
        return;
    if (--Live == 0) {
        Reset();
        return;
    }
    if (MixedSizes)
        return;
    auto *free = static_cast<TFreeRecord *>(record);
    free->Next = FreeList;
    FreeList = free;
}

void TNodePool::Reset() {
    Blocks.clear();
    Cursor = BlockEnd = nullptr;
    FreeList = nullptr;
    NextBlockRecords = 16;
    MixedSizes = false;
}

} // namespace arbolix
