// The memory of a tree's nodes: records of one size cut from blocks in the order they are made,
// so that siblings made together lie side by side and a walk over them reads memory in order,
// whatever other trees freed before. Freed records are reused, last freed first; once no record
// is in use the blocks go back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace arbolix {

class TNodePool {
public:
    // A zeroed record of size bytes (a multiple of 8); throws std::bad_alloc.
    void *Allocate(size_t size);
    void Release(void *record);
    size_t LiveRecords() const { return Live; }

private:
    struct TFreeRecord {
        TFreeRecord *Next;
    };
    void Reset();

    std::vector<std::unique_ptr<std::byte[]>> Blocks;
    std::byte *Cursor = nullptr, *BlockEnd = nullptr;
    TFreeRecord *FreeList = nullptr;
    size_t RecordSize = 0, NextBlockRecords = 16, Live = 0;
    // Records of more than one size are in use: a freed one cannot safely serve the next size.
    bool MixedSizes = false;
};

} // namespace arbolix
