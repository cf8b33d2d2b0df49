/*
 * Turns the bit stream of one image level into pixels in two stages that share a single bit
 * reader. ReadPrefixCodeGroups runs first: on the main level it may read and renumber a group
 * image, then it reads five prefix codes per group and keeps their lookup tables in the level's
 * meta. Each code is read as a list of lengths into a common scratch, turned into a table by
 * BuildPrefixTable and copied out at its exact size. DecodeEntropyPixels then walks the pixels in
 * row order, picks the group for the position and writes literals, copies of earlier pixels or
 * colour-cache hits. A false result from either stage can leave its output partly filled.
 */
#include "webp_lossless_prefix_codes.h"
#include "webp_lossless.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zendra {

namespace {

constexpr int kMaxCodeLength = 15;
constexpr int kCodeLengthCodes = 19;
// The position at which each 3-bit length is stored, in stream order. At least four are read, so a
// count of 4 sets only symbols 17, 18, 0 and 1 and the rest stay 0.
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                        7,  8,  9, 10, 11, 12, 13, 14, 15};
constexpr int kLiteralAlphabet = 256, kLengthPrefixes = 24, kDistanceAlphabet = 40;
// 256 + 24 + 2048 = 2328 symbols. It sizes CodeLengths and the sorted array, so cacheBits above 11
// would write past both.
constexpr int kMaxAlphabet = kLiteralAlphabet + kLengthPrefixes + (1 << 11);
// Table entries one level may keep at least, whatever its size.
constexpr int64_t kMinTableBudget = int64_t(1) << 22;

// The next code in bit-reversed order: canonical codes count upwards from the most significant
// bit, and the tables are indexed from the least significant one.
uint32_t NextReversedKey(uint32_t key, int length) {
    uint32_t step = 1u << (length - 1);
    // Adding one to a reversed number carries downwards: the run of ones at the top is cleared and
    // the next zero becomes one. For length 3, key 110 (code 011) becomes 001 (code 100). A key of
    // all ones has no successor and is returned unchanged.
    while (key & step)
        step >>= 1;
    return step ? (key & (step - 1)) + step : key;
}

// Writes entry at index, index + step, ... below end.
void Replicate(TPrefixTableEntry *table, uint32_t index, uint32_t step, uint32_t end, TPrefixTableEntry entry) {
    for (uint32_t i = index; i < end; i += step)
        table[i] = entry;
}

// Index bits of the second-level table that starts with a code of this length: the fewest that the
// codes still to place (counts, by length) fill.
int SecondLevelBits(const int *counts, int length, int rootBits) {
    // left is the number of free slots at the current length; it doubles with each further bit.
    // With 8 root bits, one code of length 9 and two of length 10, it goes 2 - 1 = 1, then 2 - 2 =
    // 0, so the table takes 2 bits.
    int left = 1 << (length - rootBits);
    while (length < kMaxCodeLength) {
        left -= counts[length];
        if (left <= 0)
            break;
        ++length;
        left <<= 1;
    }
    return length - rootBits;
}

// Distance codes 1 to 120: the (x, y) offsets of the neighbourhood, nearest first.
constexpr int8_t kDistanceMap[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1}, {2, 2}, {-2, 2},
    {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3}, {3, 2},  {-3, 2}, {0, 4}, {4, 0},
    {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3}, {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5}, {3, 4},
    {-3, 4}, {4, 3},  {-4, 3}, {5, 0},  {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2}, {-5, 2},
    {4, 4},  {-4, 4}, {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1}, {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6}, {6, 3}, {-6, 3},
    {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1}, {4, 6},  {-4, 6}, {6, 4}, {-6, 4},
    {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7}, {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5}, {-6, 5},
    {8, 0},  {4, 7},  {-4, 7}, {7, 4},  {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7}, {-5, 7},
    {7, 5},  {-7, 5}, {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6}, {8, 7}};

// Copy lengths and distances: prefix symbols below 4 are the value less one; above, the prefix
// gives the high bits and extra bits follow.
uint32_t PrefixValue(uint32_t prefix, TLosslessBitReader &reader) {
    if (prefix < 4)
        return prefix + 1;
    // Prefix 5 has one extra bit and offset (2 + 1) << 1 = 6, so it stands for 7 or 8. Each pair
    // of prefixes doubles the span of the pair before it.
    int extra = int(prefix - 2) >> 1;
    uint32_t offset = (2 + (prefix & 1)) << extra;
    return offset + reader.ReadBits(extra) + 1;
}

// The scratch shared by all codes of a level.
struct TPrefixScratch {
    uint8_t CodeLengths[kMaxAlphabet];
    TPrefixTableEntry Table[kPrefixScratchEntries];
};

bool ReadCodeLengths(const uint8_t *codeLengthCodeLengths, int alphabetSize, TLosslessBitReader &reader,
                     TPrefixScratch &scratch) {
    TPrefixTableEntry table[1 << kPrefixRootBits] = {};
    // These lengths come from 3-bit fields, so none exceeds 7 and the 256 root entries are enough
    // without a second level.
    if (BuildPrefixTable(table, 1 << kPrefixRootBits, kPrefixRootBits, codeLengthCodeLengths, kCodeLengthCodes) == 0)
        return false;
    int codesLeft = alphabetSize;
    // An optional limit on how many codes are read, not on how many symbols they cover: a repeat
    // uses up one of them. Symbols not reached keep the length 0 that ReadPrefixCode set
    // beforehand.
    if (reader.ReadBits(1)) {
        int bits = 2 + 2 * int(reader.ReadBits(3));
        codesLeft = 2 + int(reader.ReadBits(bits));
        if (codesLeft > alphabetSize)
            return false;
    }
    // The length that code 16 repeats when no nonzero length has come before it. Zeros do not
    // replace it, so after 5, 0 a code 16 repeats 5.
    uint8_t previous = 8;
    int symbol = 0;
    while (symbol < alphabetSize && codesLeft-- > 0) {
        uint32_t code = ReadSymbol(table, reader);
        if (code < 16) {
            scratch.CodeLengths[symbol++] = uint8_t(code);
            if (code != 0)
                previous = uint8_t(code);
            continue;
        }
        // Code 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and 18 writes
        // 11 to 138.
        static constexpr int kExtraBits[3] = {2, 3, 7}, kBase[3] = {3, 3, 11};
        int repeat = kBase[code - 16] + int(reader.ReadBits(kExtraBits[code - 16]));
        if (symbol + repeat > alphabetSize)
            return false;
        std::memset(scratch.CodeLengths + symbol, code == 16 ? previous : 0, size_t(repeat));
        symbol += repeat;
    }
    return true;
}

// One code into table; false on any fault of the code.
bool ReadPrefixCode(int alphabetSize, TPrefixScratch &scratch, TLosslessBitReader &reader, TPrefixTable &table) {
    // The scratch still holds the lengths of the code read before, and both branches below write
    // only some of the entries.
    std::memset(scratch.CodeLengths, 0, size_t(alphabetSize));
    if (reader.ReadBits(1)) {
        int symbols = 1 + int(reader.ReadBits(1));
        for (int i = 0; i < symbols; ++i) {
            // The inner read happens first: the first symbol is preceded by a flag that selects 1
            // or 8 bits, while a second symbol takes 8 without a flag. If both symbols are equal,
            // one length is set and the code becomes a single-symbol one.
            uint32_t symbol = reader.ReadBits(i == 0 && reader.ReadBits(1) == 0 ? 1 : 8);
            if (int(symbol) >= alphabetSize)
                return false;
            scratch.CodeLengths[symbol] = 1;
        }
    } else {
        uint8_t codeLengthCodeLengths[kCodeLengthCodes] = {};
        int count = 4 + int(reader.ReadBits(4));
        for (int i = 0; i < count; ++i)
            codeLengthCodeLengths[kCodeLengthOrder[i]] = uint8_t(reader.ReadBits(3));
        if (!ReadCodeLengths(codeLengthCodeLengths, alphabetSize, reader, scratch))
            return false;
    }
    int size =
        BuildPrefixTable(scratch.Table, kPrefixScratchEntries, kPrefixRootBits, scratch.CodeLengths, alphabetSize);
    if (size == 0)
        return false;
    // The table is built at full capacity in the scratch and only the used entries are copied,
    // which keeps the memory of many groups in proportion to their codes.
    table.assign(scratch.Table, scratch.Table + size);
    return true;
}

int AlphabetSize(int code, int32_t cacheBits) {
    switch (code) {
    case kGreenCode:
        return kLiteralAlphabet + kLengthPrefixes + (cacheBits > 0 ? 1 << cacheBits : 0);
    case kDistanceCode:
        return kDistanceAlphabet;
    default:
        return kLiteralAlphabet;
    }
}

} // namespace

int BuildPrefixTable(TPrefixTableEntry *table, int capacity, int rootBits, const uint8_t *codeLengths, int count) {
    int counts[kMaxCodeLength + 1] = {};
    for (int i = 0; i < count; ++i) {
        if (codeLengths[i] > kMaxCodeLength)
            return 0;
        ++counts[codeLengths[i]];
    }
    if (counts[0] == count)
        return 0;
    // Length 15 needs no such check, as the alphabet is far smaller than 2^15. Totals across
    // lengths are checked through open below.
    for (int length = 1; length < kMaxCodeLength; ++length)
        if (counts[length] > (1 << length))
            return 0;
    // Symbols sorted by length, then by value.
    int offsets[kMaxCodeLength + 2] = {};
    for (int length = 1; length <= kMaxCodeLength; ++length)
        offsets[length + 1] = offsets[length] + counts[length];
    uint16_t sorted[kMaxAlphabet];
    for (int i = 0; i < count; ++i)
        if (codeLengths[i] > 0)
            sorted[offsets[codeLengths[i]]++] = uint16_t(i);
    const int coded = count - counts[0];
    const int rootSize = 1 << rootBits;
    if (capacity < rootSize)
        return 0;
    // A lone symbol takes no bits whatever length it was given: with Length 0 in every root entry,
    // ReadSymbol returns it and drops nothing.
    if (coded == 1) {
        Replicate(table, 0, 1, uint32_t(rootSize), {0, sorted[0]});
        return rootSize;
    }
    std::fill(table, table + rootSize, TPrefixTableEntry{0, 0});
    uint32_t key = 0;
    // open counts the codes still unassigned at the current length. Lengths 1, 2, 2 give 2 - 1 =
    // 1, then 2 - 2 = 0, a complete code; a negative value means too many codes.
    int open = 1, next = 0;
    for (int length = 1; length <= rootBits; ++length) {
        open = (open << 1) - counts[length];
        if (open < 0)
            return 0;
        for (; counts[length] > 0; --counts[length]) {
            // A code shorter than the root index fills every entry whose low bits match it: a
            // 3-bit code takes 32 of 256 entries, 8 apart. The key carries over to the next length
            // unchanged, because the zero appended to the code is a high bit in reversed order.
            Replicate(table, key, 1u << length, uint32_t(rootSize), {uint8_t(length), sorted[next++]});
            key = NextReversedKey(key, length);
        }
    }
    int total = rootSize;
    // No masked key can equal this value, so the first long code opens a second-level table.
    // Canonical order keeps codes with the same root bits together, so comparing with the last one
    // is enough.
    uint32_t low = ~0u;
    TPrefixTableEntry *second = nullptr;
    int secondSize = 0;
    for (int length = rootBits + 1; length <= kMaxCodeLength; ++length) {
        open = (open << 1) - counts[length];
        if (open < 0)
            return 0;
        for (; counts[length] > 0; --counts[length]) {
            if ((key & uint32_t(rootSize - 1)) != low) {
                // counts is lowered as codes are placed, so it still includes this code and those
                // after it, as SecondLevelBits expects.
                int bits = SecondLevelBits(counts, length, rootBits);
                secondSize = 1 << bits;
                if (total + secondSize > capacity)
                    return 0;
                second = table + total;
                std::fill(second, second + secondSize, TPrefixTableEntry{0, 0});
                low = key & uint32_t(rootSize - 1);
                // The link is relative to the root entry itself, as ReadSymbol adds it to that
                // entry's address. A first table at 256 reached from root entry 255 gets Value 1.
                // It must be set before total moves on.
                table[low] = {uint8_t(bits + rootBits), uint16_t(total - int(low))};
                total += secondSize;
            }
            Replicate(second, key >> rootBits, 1u << (length - rootBits), uint32_t(secondSize),
                      {uint8_t(length - rootBits), sorted[next++]});
            key = NextReversedKey(key, length);
        }
    }
    return total;
}

bool ReadPrefixCodeGroups(int32_t width, int32_t height, int32_t cacheBits, bool mainLevel, TLosslessDecoder &decoder,
                          TVP8LMeta &meta) {
    TLosslessBitReader &reader = decoder.Reader;
    int32_t groups = 1;
    std::vector<int32_t> slotOfGroup; // group number -> kept group, -1 for groups no pixel names
    // Other levels have no such flag, so the order of the test matters: no bit may be taken for
    // them.
    if (mainLevel && reader.ReadBits(1)) {
        meta.GroupImageBits = 2 + int32_t(reader.ReadBits(3));
        // Rounds up, so a partial block at the edge gets its own entry: width 100 with blocks of 8
        // gives 13.
        int32_t groupWidth = int32_t((int64_t(width) + (1 << meta.GroupImageBits) - 1) >> meta.GroupImageBits);
        int32_t groupHeight = int32_t((int64_t(height) + (1 << meta.GroupImageBits) - 1) >> meta.GroupImageBits);
        if (!decoder.ReadLosslessStream(groupWidth, groupHeight, meta.GroupImage))
            return false;
        meta.GroupImageWidth = groupWidth;
        int32_t largest = 0;
        for (uint32_t &pixel : meta.GroupImage) {
            // The group number is held in the red and green bytes, red being the high one.
            pixel = (pixel >> 8) & 0xffff;
            largest = std::max(largest, int32_t(pixel));
        }
        groups = largest + 1;
        slotOfGroup.assign(size_t(groups), -1);
        int32_t kept = 0;
        // Groups are renumbered in order of first use: 5, 2, 5 becomes 0, 1, 0 with two groups
        // kept, though all six are still read from the stream below.
        for (uint32_t &pixel : meta.GroupImage) {
            if (slotOfGroup[pixel] < 0)
                slotOfGroup[pixel] = kept++;
            pixel = uint32_t(slotOfGroup[pixel]);
        }
        meta.Groups.resize(size_t(kept));
    } else {
        meta.Groups.resize(1);
    }
    auto scratch = std::make_unique<TPrefixScratch>();
    const int64_t budget = std::max(kMinTableBudget, int64_t(width) * height);
    int64_t used = 0;
    TPrefixTable dropped;
    for (int32_t group = 0; group < groups; ++group) {
        int32_t slot = slotOfGroup.empty() ? 0 : slotOfGroup[size_t(group)];
        for (int code = 0; code < kCodesPerGroup; ++code) {
            // A group no pixel names must still be parsed, since the next group's bits follow it
            // directly.
            TPrefixTable &table = slot >= 0 ? meta.Groups[size_t(slot)].Tables[code] : dropped;
            if (!ReadPrefixCode(AlphabetSize(code, cacheBits), *scratch, reader, table))
                return false;
            if (slot >= 0 && (used += int64_t(table.size())) > budget)
                return false;
        }
    }
    return true;
}

namespace {

// Copies length pixels from distance back, in order: the source may overlap what is being
// written, so that a distance below the length repeats the last distance pixels.
void CopyBackward(uint32_t *to, int64_t distance, uint32_t length) {
    const uint32_t *from = to - distance;
    if (distance >= int64_t(length)) {
        std::memcpy(to, from, size_t(length) * sizeof *to);
    } else if (distance == 1) {
        std::fill(to, to + length, from[0]);
    } else {
        // Each run of distance pixels is whole before the next one reads it.
        for (uint32_t done = 0; done < length;) {
            // Source and target of a run lie distance apart, so a run no longer than that never
            // overlaps itself. Distance 3 and length 7 copy 3, 3 and 1 pixels.
            const uint32_t run = std::min(uint32_t(distance), length - done);
            std::memcpy(to + done, from + done, size_t(run) * sizeof *to);
            done += run;
        }
    }
}

} // namespace

bool DecodeEntropyPixels(TLosslessBitReader &reader, TVP8LMeta &meta, uint32_t *pixels, int32_t width, int32_t height,
                         const std::function<void(int32_t)> *rowsDone) {
    const int64_t total = int64_t(width) * height;
    const int cacheShift = 32 - meta.CacheBits;
    uint32_t *cache = meta.Cache.data();
    const uint32_t cacheSize = meta.CacheBits > 0 ? 1u << meta.CacheBits : 0;
    const uint32_t groupMask = meta.GroupImageBits > 0 ? (1u << meta.GroupImageBits) - 1 : 0;
    const THTreeGroup *group = &meta.Groups[0];
    // The colour cache holds every pixel decoded before the one that reads it; pixels go in
    // lazily, in order, all of them at once before a cache index is read.
    int64_t cached = 0;
    // The slot is the top CacheBits bits of the product, and a later pixel replaces an earlier one
    // there. With no cache the shift would be 32, which is undefined, so this may run only after
    // an index has passed the cacheSize check.
    auto catchUp = [&](int64_t upTo) {
        for (; cached < upTo; ++cached)
            cache[(pixels[cached] * 0x1E35A7BDu) >> cacheShift] = pixels[cached];
    };
    int64_t i = 0;
    int32_t x = 0, y = 0;
    while (i < total) {
        // Reads past the data yield zero bits rather than failing, so the state is tested once per
        // symbol here and again after the last pixel.
        if (reader.EndOfStream)
            return false;
        if (groupMask != 0 && (x & groupMask) == 0)
            group = &meta.Groups[meta.GroupImage[size_t(y >> meta.GroupImageBits) * size_t(meta.GroupImageWidth) +
                                                 size_t(x >> meta.GroupImageBits)]];
        uint32_t green = ReadSymbol(group->Tables[kGreenCode].data(), reader);
        if (green < 256) {
            uint32_t red = ReadSymbol(group->Tables[kRedCode].data(), reader);
            uint32_t blue = ReadSymbol(group->Tables[kBlueCode].data(), reader);
            uint32_t alpha = ReadSymbol(group->Tables[kAlphaCode].data(), reader);
            pixels[i++] = alpha << 24 | red << 16 | green << 8 | blue;
            if (++x == width) {
                x = 0;
                ++y;
                if (rowsDone)
                    (*rowsDone)(y);
            }
        } else if (green < 256 + kLengthPrefixes) {
            uint32_t length = PrefixValue(green - 256, reader);
            // The order of reads is fixed: the length's extra bits, the distance symbol, then the
            // distance's extra bits.
            uint32_t distanceCode = PrefixValue(ReadSymbol(group->Tables[kDistanceCode].data(), reader), reader);
            int64_t distance;
            if (distanceCode > 120) {
                distance = int64_t(distanceCode) - 120;
            } else {
                const int8_t *offset = kDistanceMap[distanceCode - 1];
                // With width 100, code 4 is (-1, 1) and gives 99, the pixel above and to the
                // right. In very narrow images the sum can be zero or less, hence the floor of 1.
                distance = std::max<int64_t>(1, int64_t(offset[1]) * width + offset[0]);
            }
            // Must come before the copy: the source may not start before the first pixel, nor the
            // target run past the last.
            if (distance > i || i + length > total)
                return false;
            CopyBackward(pixels + i, distance, length);
            const int32_t rowsBefore = y;
            i += length;
            // x and the remainder are each below width, so one correction is enough. At width 100,
            // x = 60 and length 250 give x = 110 and two rows, then x = 10 and three rows.
            x += int32_t(length % uint32_t(width));
            y += int32_t(length / uint32_t(width));
            if (x >= width) {
                x -= width;
                ++y;
            }
            // A copy across several rows makes a single call with the latest count, so the
            // callback must cope with jumps of more than one row.
            if (rowsDone && y > rowsBefore)
                (*rowsDone)(y);
            // A copy can end in the middle of a block, where the test at the top of the loop would
            // not pick a new group. After the last pixel y equals height, which may lie outside
            // the group image.
            if (groupMask != 0 && i < total)
                group = &meta.Groups[meta.GroupImage[size_t(y >> meta.GroupImageBits) * size_t(meta.GroupImageWidth) +
                                                     size_t(x >> meta.GroupImageBits)]];
        } else {
            uint32_t index = green - 256 - kLengthPrefixes;
            if (index >= cacheSize)
                return false;
            // Pixels from literals and copies are not yet in the cache, and the lookup must see
            // them all. The pixel found here enters in its turn at the next catch-up.
            catchUp(i);
            uint32_t pixel = cache[index];
            pixels[i++] = pixel;
            if (++x == width) {
                x = 0;
                ++y;
                if (rowsDone)
                    (*rowsDone)(y);
            }
        }
    }
    return !reader.EndOfStream && reader.BitCount >= 0;
}

} // namespace zendra
