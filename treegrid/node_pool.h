// The memory of a tree's nodes: records of one size cut in order from blocks of up to 16,384, so
// that the children made by one child count lie side by side and a walk over them reads memory in
// order, whatever other trees freed before. Each block knows which of its records are alive, for
// which parent they were all made (while that holds) and which of them were marked as needing a
// release of their own (their data was touched, they were initialised, hidden or filtered); so the
// children of a parent that fill blocks of their own can go a block at a time, without a visit to
// each record. Freed records are reused, the emptied blocks first cut again from their start;
// once no record is in use every block goes back to the system.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace arbolix {

class TNodePool {
public:
    // A zeroed record of size bytes (a multiple of 8) made for owner; throws std::bad_alloc.
    void *Allocate(size_t size, const void *owner);
    void Release(void *record);
    size_t LiveRecords() const { return Live; }
    // Between these, the records made for owner go only into blocks empty or its own, so that a
    // long list of children fills blocks of its own.
    void BeginRun(const void *owner) { RunOwner = owner; }
    void EndRun();
    // The record must be released on its own when its block goes.
    void Mark(const void *record);
    // The record now belongs to another owner than the one it was made for.
    void Disown(const void *record);

    // The blocks whose live records were all made for owner, when together they hold exactly
    // count records (then no record of the owner lies elsewhere); false otherwise.
    bool FindOwnedBlocks(const void *owner, size_t count, std::vector<uint32_t> &blocks) const;
    // A block's address range and its marked live records.
    const std::byte *BlockBegin(uint32_t block) const { return Blocks[block].Memory.get(); }
    const std::byte *BlockEnd(uint32_t block) const;
    template <typename Visit> void ForEachMarked(uint32_t block, Visit &&visit) const {
        const TBlock &b = Blocks[block];
        for (size_t word = 0; b.Marked > 0 && word < (b.Cut + 63) / 64; ++word)
            for (uint64_t bits = b.MarkBits[word] & b.LiveBits[word]; bits != 0; bits &= bits - 1)
                visit(b.Memory.get() + (word * 64 + static_cast<size_t>(std::countr_zero(bits))) * b.RecordSize);
    }
    // Frees every live record of the block at once.
    void ReleaseBlock(uint32_t block);

private:
    struct TBlock {
        std::unique_ptr<std::byte[]> Memory;
        size_t RecordSize = 0;
        uint32_t Capacity = 0, Cut = 0, Alive = 0, Marked = 0, FreeHint = 0;
        const void *Owner = nullptr;
        bool Mixed = false, Reusable = false, Spare = false;
        std::vector<uint64_t> LiveBits, MarkBits;
    };
    uint32_t BlockOf(const void *record) const;
    uint32_t SlotOf(const TBlock &block, const void *record) const;
    // Where a record lives: its block, its slot, and the word and bit of the slot in the
    // block's bit sets. False for a record of no block.
    struct TPlace {
        uint32_t Block = 0, Slot = 0;
        size_t Word = 0;
        uint64_t Bit = 0;
    };
    bool Locate(const void *record, TPlace &place) const;
    void TakeOwner(TBlock &block, const void *owner);
    void Emptied(uint32_t block);
    void Reset();

    std::vector<TBlock> Blocks;
    std::vector<uint32_t> ByAddress; // block numbers in address order
    // Blocks with room: cut ones with freed records, and emptied ones cut again from the start.
    std::vector<uint32_t> Reusable;
    std::vector<uint32_t> Spare; // emptied blocks, for runs
    const void *RunOwner = nullptr;
    mutable uint32_t LastBlock = UINT32_MAX;
    bool Suits(const TBlock &block, const void *owner) const;
    size_t RecordSize = 0, NextBlockRecords = 16, Live = 0;
};

} // namespace arbolix
