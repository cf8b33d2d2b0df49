// The entropy layer of lossless WebP: the little-endian bit reader, two-level lookup tables built
// from prefix-code lengths, simple and normal prefix codes, the code groups of one image level and
// the pixels decoded from literals, backward references and colour-cache hits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace zendra {

struct TLosslessBitReader {
    uint64_t Value = 0;
    int32_t BitCount = 0; // valid bits in Value; negative once bits were taken past the data
    const uint8_t *Next = nullptr, *End = nullptr;
    bool EndOfStream = false;

    void Init(const uint8_t *data, size_t length) {
        Value = 0;
        BitCount = 0;
        Next = data;
        End = data + length;
        EndOfStream = length == 0;
        Load();
    }
    // Keeps at least 33 bits while data remains, so a read of up to 32 bits never waits. Away from
    // the end of the data the bytes that fit are taken with one load.
    void Load() {
        if (BitCount >= 0 && End - Next >= 8) {
            uint64_t bytes;
            std::memcpy(&bytes, Next, sizeof bytes);
            if constexpr (std::endian::native == std::endian::big)
                bytes = __builtin_bswap64(bytes);
            const int taken = (64 - BitCount) >> 3;
            if (taken < 8)
                bytes &= (uint64_t(1) << (taken * 8)) - 1;
            Value |= bytes << BitCount;
            Next += taken;
            BitCount += taken * 8;
            return;
        }
        while (BitCount <= 56 && Next < End) {
            Value |= uint64_t(*Next++) << BitCount;
            BitCount += 8;
        }
        if (Next == End && BitCount < 0)
            EndOfStream = true;
    }
    uint32_t ReadBits(int n) {
        uint32_t bits = uint32_t(Value & ((uint64_t(1) << n) - 1));
        Drop(n);
        return bits;
    }
    void Drop(int n) {
        Value >>= n;
        BitCount -= n;
        if (BitCount <= 32)
            Load();
    }
};

// A root entry longer than 8 links to a second-level table (Length - 8 index bits, Value entries on
// from the root entry); every other entry holds a symbol and the bits its code takes at this level.
struct TPrefixTableEntry {
    uint8_t Length;
    uint16_t Value;
};
using TPrefixTable = std::vector<TPrefixTableEntry>;

constexpr int kPrefixRootBits = 8;
// The scratch every table is built in; a code needing more entries is refused.
constexpr int kPrefixScratchEntries = 4096;

inline uint32_t ReadSymbol(const TPrefixTableEntry *table, TLosslessBitReader &reader) {
    const TPrefixTableEntry *entry = table + (reader.Value & 0xff);
    if (entry->Length > kPrefixRootBits) {
        reader.Drop(kPrefixRootBits);
        entry += entry->Value + (reader.Value & ((1u << (entry->Length - kPrefixRootBits)) - 1));
    }
    reader.Drop(entry->Length);
    return entry->Value;
}

// Builds the canonical code of the lengths into table (room for capacity entries): the root table
// of 2^rootBits entries and the second-level tables after it. Answers the
// entries used, 0 for lengths that describe no code, an over-subscribed code or one that needs more
// than capacity entries. Lengths that leave codes unassigned are accepted; entries no code reaches
// stay (0, 0).
int BuildPrefixTable(TPrefixTableEntry *table, int capacity, int rootBits, const uint8_t *codeLengths, int count);

// The five codes of one group: green (with length prefixes and cache indices), red, blue, alpha,
// distance.
enum { kGreenCode, kRedCode, kBlueCode, kAlphaCode, kDistanceCode, kCodesPerGroup };
struct THTreeGroup {
    TPrefixTable Tables[kCodesPerGroup];
};

struct TVP8LMeta {
    std::vector<uint32_t> GroupImage; // group numbers, compacted to the groups in use
    int32_t GroupImageWidth = 0, GroupImageBits = 0;
    std::vector<THTreeGroup> Groups;
    int32_t CacheBits = 0;
    std::vector<uint32_t> Cache;
};

class TLosslessDecoder;

// Reads the code groups of one level (with the group image on the main level). Groups that no
// pixel of the group image names are read and dropped; the tables kept for one level may hold at
// most max(2^22, width x height) entries (4 bytes each).
bool ReadPrefixCodeGroups(int32_t width, int32_t height, int32_t cacheBits, bool mainLevel, TLosslessDecoder &decoder,
                          TVP8LMeta &meta);
// Decodes width x height pixels; rowsDone, when given, is called with the count of whole rows
// each time it grows.
bool DecodeEntropyPixels(TLosslessBitReader &reader, TVP8LMeta &meta, uint32_t *pixels, int32_t width, int32_t height,
                         const std::function<void(int32_t)> *rowsDone = nullptr);

} // namespace zendra
