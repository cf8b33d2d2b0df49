/*
 * Hands out equal-sized node records from blocks that double in size, and tracks with bit sets
 * which slots are alive and which are marked. Allocate takes the block on top of Reusable, fills
 * freed slots first and cuts new ones after that. Release and ReleaseBlock put a block with room
 * back on that stack, and Emptied also lists it in Spare, from which runs draw. When the last live
 * record goes, Reset drops all blocks. Block numbers index Blocks and stay valid until then.
 */
#include "node_pool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace arbolix {

namespace {
// Capacities run 16, 32, 64 and so on, so the eleventh block since a reset is the first to hold
// 16,384 records.
constexpr size_t MaxBlockRecords = 16384;
constexpr uint32_t NoBlock = UINT32_MAX;

size_t Words(uint32_t slots) {
    return (slots + 63) / 64;
}
} // namespace

uint32_t TNodePool::BlockOf(const void *record) const {
    const auto *p = static_cast<const std::byte *>(record);
    // Records are mostly released and marked in runs from one block.
    if (LastBlock < Blocks.size() && p >= Blocks[LastBlock].Memory.get() && p < BlockEnd(LastBlock))
        return LastBlock;
    // Finds the first block that starts after p; only the one before it can hold p. An address in
    // the gap behind that block fails the end check and gives NoBlock.
    auto after = std::upper_bound(ByAddress.begin(), ByAddress.end(), p, [this](const std::byte *value, uint32_t b) {
        return value < Blocks[b].Memory.get();
    });
    if (after == ByAddress.begin())
        return NoBlock;
    const uint32_t b = *(after - 1);
    if (p >= BlockEnd(b))
        return NoBlock;
    LastBlock = b;
    return b;
}

const std::byte *TNodePool::BlockEnd(uint32_t block) const {
    const TBlock &b = Blocks[block];
    return b.Memory.get() + b.Capacity * b.RecordSize;
}

uint32_t TNodePool::SlotOf(const TBlock &block, const void *record) const {
    // Divides by the block's own record size, since blocks of an earlier size can still hold live
    // records.
    return static_cast<uint32_t>((static_cast<const std::byte *>(record) - block.Memory.get()) / block.RecordSize);
}

// Must run before Alive is raised: a count of 0 is how the first record of a block is told from
// later ones. Once set, Mixed stays until the block is empty.
void TNodePool::TakeOwner(TBlock &block, const void *owner) {
    if (block.Alive == 0) {
        block.Owner = owner;
        block.Mixed = false;
    } else if (block.Owner != owner) {
        block.Mixed = true;
    }
}

void *TNodePool::Allocate(size_t size, const void *owner) {
    // Rounds up to a multiple of 8: 60 becomes 64, and 65 becomes 72.
    size = (size + 7) / 8 * 8;
    if (size != RecordSize) {
        // Records of another size: the blocks of the old one are no longer cut or reused.
        RecordSize = size;
        for (uint32_t b : Reusable)
            Blocks[b].Reusable = false;
        for (uint32_t b : Spare)
            Blocks[b].Spare = false;
        Reusable.clear();
        Spare.clear();
    }
    uint32_t block = NoBlock;
    // Full blocks stay on the stack until they surface here and are dropped.
    while (!Reusable.empty()) {
        TBlock &top = Blocks[Reusable.back()];
        if (top.Alive < top.Capacity) {
            block = Reusable.back();
            break;
        }
        top.Reusable = false;
        Reusable.pop_back();
    }
    if (block != NoBlock && !Suits(Blocks[block], owner)) {
        // A run takes an emptied block, or a new one, to the top.
        block = NoBlock;
        while (!Spare.empty() && block == NoBlock) {
            const uint32_t spare = Spare.back();
            Spare.pop_back();
            TBlock &b = Blocks[spare];
            b.Spare = false;
            // A spare entry can be out of date, because the block may have been filled again
            // through Reusable since it was listed.
            if (b.Alive == 0 && b.RecordSize == RecordSize) {
                block = spare;
                // Taken out before it is pushed again, so that a block stands on the stack only
                // once.
                if (b.Reusable)
                    Reusable.erase(std::find(Reusable.begin(), Reusable.end(), spare));
                b.Reusable = true;
                Reusable.push_back(spare);
            }
        }
    }
    if (block == NoBlock) {
        TBlock fresh;
        fresh.RecordSize = RecordSize;
        fresh.Capacity = static_cast<uint32_t>(NextBlockRecords);
        fresh.Memory = std::make_unique_for_overwrite<std::byte[]>(fresh.Capacity * RecordSize);
        fresh.LiveBits.assign(Words(fresh.Capacity), 0);
        fresh.MarkBits.assign(Words(fresh.Capacity), 0);
        fresh.Reusable = true;
        NextBlockRecords = std::min(NextBlockRecords * 2, MaxBlockRecords);
        block = static_cast<uint32_t>(Blocks.size());
        Blocks.push_back(std::move(fresh));
        const std::byte *begin = Blocks[block].Memory.get();
        // The search compares through Blocks, so the new block must already be in there. Moving
        // TBlock objects when the vector grows leaves the record memory where it is, so node
        // pointers survive.
        ByAddress.insert(
            std::upper_bound(ByAddress.begin(), ByAddress.end(), begin,
                             [this](const std::byte *value, uint32_t b) { return value < Blocks[b].Memory.get(); }),
            block);
        Reusable.push_back(block);
    }
    TBlock &b = Blocks[block];
    uint32_t slot;
    // Fewer alive than cut means a hole below the cut, so the search ends inside the bit set. No
    // word before FreeHint has a hole. With word 2 ending in bits 1011, the slot is 2 * 64 + 2 =
    // 130.
    if (b.Alive < b.Cut) {
        // A freed record below the cut: the first clear bit from the hint on.
        uint32_t word = b.FreeHint;
        while (b.LiveBits[word] == ~uint64_t(0))
            ++word;
        b.FreeHint = word;
        slot = word * 64 + static_cast<uint32_t>(std::countr_one(b.LiveBits[word]));
    } else {
        slot = b.Cut++;
    }
    TakeOwner(b, owner);
    b.LiveBits[slot / 64] |= uint64_t(1) << (slot % 64);
    ++b.Alive;
    ++Live;
    void *record = b.Memory.get() + slot * b.RecordSize;
    // New block memory is uninitialised and a reused slot holds its former record, so both are
    // zeroed here.
    std::memset(record, 0, b.RecordSize);
    return record;
}

void TNodePool::EndRun() {
    // The run's last block is no place for the next records of others: it would no longer hold
    // the run's alone. It serves again once one of its records is released.
    if (RunOwner && !Reusable.empty()) {
        TBlock &top = Blocks[Reusable.back()];
        if (top.Alive > 0 && top.Owner == RunOwner && !top.Mixed) {
            top.Reusable = false;
            Reusable.pop_back();
        }
    }
    RunOwner = nullptr;
}

bool TNodePool::Suits(const TBlock &block, const void *owner) const {
    // Only the owner of the current run is choosy; outside a run, and for other owners, each block
    // will do.
    return !RunOwner || owner != RunOwner || block.Alive == 0 || (block.Owner == owner && !block.Mixed);
}

bool TNodePool::Locate(const void *record, TPlace &place) const {
    if (!record)
        return false;
    place.Block = BlockOf(record);
    if (place.Block == NoBlock)
        return false;
    place.Slot = SlotOf(Blocks[place.Block], record);
    place.Word = place.Slot / 64;
    place.Bit = uint64_t(1) << (place.Slot % 64);
    return true;
}

// The record must be alive: the counts drop without a look at its live bit. A null pointer or an
// address outside the blocks is ignored.
void TNodePool::Release(void *record) {
    TPlace at;
    if (!Locate(record, at))
        return;
    const uint32_t block = at.Block, slot = at.Slot;
    TBlock &b = Blocks[block];
    b.LiveBits[at.Word] &= ~at.Bit;
    if (b.MarkBits[at.Word] & at.Bit) {
        b.MarkBits[at.Word] &= ~at.Bit;
        --b.Marked;
    }
    --b.Alive;
    // Reset destroys the block that b refers to, so nothing may touch b afterwards.
    if (--Live == 0) {
        Reset();
        return;
    }
    if (b.Alive == 0)
        Emptied(block);
    else
        b.FreeHint = std::min(b.FreeHint, slot / 64);
    if (!b.Reusable && b.RecordSize == RecordSize) {
        b.Reusable = true;
        Reusable.push_back(block);
    }
}

void TNodePool::Mark(const void *record) {
    TPlace at;
    if (!Locate(record, at))
        return;
    TBlock &b = Blocks[at.Block];
    // Marked counts set bits, so a second mark of the same record must not raise it.
    if (!(b.MarkBits[at.Word] & at.Bit)) {
        b.MarkBits[at.Word] |= at.Bit;
        ++b.Marked;
    }
}

void TNodePool::Disown(const void *record) {
    const uint32_t block = BlockOf(record);
    // Mixed keeps the whole block out of FindOwnedBlocks, so its records have to be released
    // singly.
    if (block != NoBlock)
        Blocks[block].Mixed = true;
}

bool TNodePool::FindOwnedBlocks(const void *owner, size_t count, std::vector<uint32_t> &blocks) const {
    blocks.clear();
    size_t total = 0;
    for (uint32_t b = 0; b < Blocks.size(); ++b) {
        const TBlock &block = Blocks[b];
        if (block.Alive > 0 && !block.Mixed && block.Owner == owner) {
            blocks.push_back(b);
            total += block.Alive;
        }
    }
    // With 100 children, 60 in blocks of their own and 40 in a mixed one, the total is 60 and the
    // answer is false. The list still holds the blocks found, so callers must go by the result.
    return total == count && count > 0;
}

// Visit the marked records first, since the mark bits are gone after this.
void TNodePool::ReleaseBlock(uint32_t block) {
    TBlock &b = Blocks[block];
    Live -= b.Alive;
    b.Alive = 0;
    if (Live == 0) {
        Reset();
        return;
    }
    Emptied(block);
    if (!b.Reusable && b.RecordSize == RecordSize) {
        b.Reusable = true;
        Reusable.push_back(block);
    }
}

void TNodePool::Emptied(uint32_t block) {
    // Cut again from the start, so that the next children lie in order.
    TBlock &b = Blocks[block];
    // Slots at or above the cut have no bits set, so clearing the words below it is enough.
    std::fill_n(b.LiveBits.begin(), Words(b.Cut), 0);
    std::fill_n(b.MarkBits.begin(), Words(b.Cut), 0);
    b.Cut = b.Marked = b.FreeHint = 0;
    b.Owner = nullptr;
    b.Mixed = false;
    if (!b.Spare && b.RecordSize == RecordSize) {
        b.Spare = true;
        Spare.push_back(block);
    }
}

// LastBlock may keep an old number, which BlockOf checks against the block count and address range
// before use. RecordSize stays for the next allocation.
void TNodePool::Reset() {
    Blocks.clear();
    ByAddress.clear();
    Reusable.clear();
    Spare.clear();
    NextBlockRecords = 16;
}

} // namespace arbolix
