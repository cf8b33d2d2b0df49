// Lossy WebP ("VP8 " key frames): the boolean entropy decoder, the frame state shared by the
// header reader, the macroblock decoder and the loop filter, and the frame entry.
#pragma once

#include "webp_lossless.h"
#include "webp_lossy_tables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace zendra {

// The boolean decoder over one partition, holding range - 1. Past the end it supplies zero bytes
// and records that it did (once, and again).
struct TVP8BoolReader {
    uint64_t Value = 0;
    uint32_t Range = 254;
    int32_t BitCount = 0; // look-ahead bits beyond the eight in use
    const uint8_t *Next = nullptr, *End = nullptr;
    bool RanOut = false, RanOutAgain = false;

    void Init(const uint8_t *data, size_t length) {
        Value = 0;
        Range = 254;
        BitCount = -8;
        RanOut = RanOutAgain = false;
        Next = data;
        End = data + length;
        if (length != 0)
            Value = *Next++;
        else
            RanOut = true;
        BitCount += 8;
    }
    // Seven bytes at once while eight remain (the value then holds at most 63 bits); byte by byte
    // near the end, where running out is recorded. The rare path works on a copy, so that the
    // reader's own address never leaves the decoding loops and its fields stay in registers.
    __attribute__((always_inline)) void Load() {
        if (__builtin_expect(End - Next >= 8, 1)) {
            uint64_t bytes;
            std::memcpy(&bytes, Next, 8);
            Value = (Value << 56) | (__builtin_bswap64(bytes) >> 8);
            Next += 7;
            BitCount += 56;
            return;
        }
        *this = LoadByte(*this);
    }
    __attribute__((noinline)) static TVP8BoolReader LoadByte(TVP8BoolReader r) {
        if (r.Next < r.End) {
            r.Value = (r.Value << 8) | *r.Next++;
        } else {
            r.RanOutAgain = r.RanOut;
            r.RanOut = true;
            r.Value <<= 8;
        }
        r.BitCount += 8;
        return r;
    }
    // Every bit leaves at least one look-ahead bit loaded (Init too), so none waits for a load.
    __attribute__((always_inline)) int GetBit(uint32_t probability) {
        const uint32_t split = (Range * probability) >> 8;
        const uint32_t value = uint32_t(Value >> BitCount); // at most the range
        const int bit = value > split;
        // The range after the bit (plus one), from which the renormalising shift follows.
        uint32_t range;
        if (bit) {
            range = Range - split;
            Value -= uint64_t(split + 1) << BitCount;
        } else {
            range = split + 1;
        }
        // Doubling until the range is back above 127 takes as many steps as it has leading zeros
        // in its low eight bits (none when it is above 127 already).
        const int shift = __builtin_clz(range) - 24;
        Range = (range << shift) - 1;
        BitCount -= shift;
        if (BitCount < 0)
            Load();
        return bit;
    }
    // v with the sign of an even-odds bit, without a branch: the bit is a coin toss the processor
    // would mispredict half the time.
    __attribute__((always_inline)) int GetSigned(int v) {
        const uint32_t split = Range >> 1;
        const uint32_t value = uint32_t(Value >> BitCount);
        const uint32_t mask = uint32_t(int32_t(split - value) >> 31); // all ones when the bit is 1
        const uint32_t range = (split + 1) + (mask & (Range - 2 * split - 1));
        Value -= uint64_t((split + 1) & mask) << BitCount;
        const int shift = __builtin_clz(range) - 24;
        Range = (range << shift) - 1;
        BitCount -= shift;
        if (BitCount < 0)
            Load();
        return (v ^ int(mask)) - int(mask);
    }
    uint32_t GetValue(int bits) {
        uint32_t v = 0;
        while (bits-- > 0)
            v = (v << 1) | uint32_t(GetBit(128));
        return v;
    }
    int32_t GetSignedValue(int bits) {
        const int32_t magnitude = int32_t(GetValue(bits));
        return GetBit(128) ? -magnitude : magnitude;
    }
    // A flag and, when set, a signed value; 0 otherwise.
    int32_t GetOptionalSigned(int bits) { return GetBit(128) ? GetSignedValue(bits) : 0; }
};

struct TLossyQuantSet {
    int32_t LumaDc = 0, LumaAc = 0, Y2Dc = 0, Y2Ac = 0, ChromaDc = 0, ChromaAc = 0;
};

struct TLossyFilterParams {
    int32_t Limit = 0; // 2 x level + interior; 0: not filtered
    int32_t Interior = 0;
    int32_t HevThreshold = 0;
    bool InnerEdges = false;
};

enum TLossyFilterType { kFilterNone, kFilterSimple, kFilterNormal };

struct TLossyDecoderState {
    TVP8BoolReader FirstPartition;
    TVP8BoolReader TokenPartitions[8];
    int32_t TokenPartitionCount = 1;

    int32_t Width = 0, Height = 0, MbColumns = 0, MbRows = 0;

    bool SegmentsEnabled = false, SegmentMapUpdated = false, SegmentDeltasAbsolute = true;
    int32_t SegmentQuantiser[4] = {}, SegmentFilterLevel[4] = {};
    uint8_t SegmentProbabilities[3] = {255, 255, 255};

    bool SimpleFilter = false, FilterDeltasEnabled = false;
    int32_t FilterLevel = 0, Sharpness = 0;
    int32_t ReferenceDeltas[4] = {}, ModeDeltas[4] = {};
    int32_t FilterType = kFilterNone;

    TLossyQuantSet Quant[4];
    uint8_t TokenProbabilities[kTokenTypes][kTokenBands][kTokenContexts][kTokenNodes] = {};
    bool SkipProbabilityUsed = false;
    uint32_t SkipProbability = 0;

    // Whole-frame planes, 16 x columns by 16 x rows of luma and half that of each chroma plane.
    // Every macroblock writes its whole area, so they are allocated without being cleared.
    std::unique_ptr<uint8_t[]> Luma, ChromaU, ChromaV;
    int32_t LumaStride = 0, ChromaStride = 0;
    std::vector<TLossyFilterParams> FilterParams; // one per macroblock
};

// The width and height in the key-frame header of a "VP8 " payload; false when it has none.
bool ReadLossyFrameSize(const uint8_t *payload, size_t size, int32_t &width, int32_t &height);
// Reads the frame tag, the key-frame header and the first partition's headers and sets up every
// partition's reader.
bool ReadLossyHeaders(TLossyDecoderState &state, const uint8_t *payload, size_t size);
// Decodes every macroblock into the planes, calling rowDone with each macroblock row once it is
// in them; false when a partition ran short (see the reader).
bool ReconstructLossyFrame(TLossyDecoderState &state, const std::function<void(int32_t)> &rowDone);
// The loop filter's parameters of one macroblock.
TLossyFilterParams ComputeFilterParams(const TLossyDecoderState &state, int segment, bool subblockPredicted,
                                       bool hasNoNonZeroCode);
// Adds the inverse DCT of a block's coefficients to the 4 x 4 prediction at dst (rows stride
// bytes apart), each pixel clipped to 0..255.
void AddInverseDct(const int16_t *in, uint8_t *dst, int stride);
// Filters one macroblock row, the rows above it filtered already. The filter of a row changes the
// last three pixel rows of the row above, which are final only then.
void FilterLossyRow(TLossyDecoderState &state, int32_t mbY);

// Turns the planes into pixels of the layout band by band, as the filter finishes their rows:
// chroma upsampled, alpha from the plane given (width x height bytes) or 255.
class TLossyRowConverter {
public:
    TLossyRowConverter(const TLossyDecoderState &state, TWebPPixelLayout layout, const uint8_t *alpha, uint8_t *out);
    // Converts the pixel rows from the last call's end to end, which is odd (a row pair is
    // converted together) or the height. The planes' rows up to end and their chroma rows up to
    // (end + 1) / 2 must be final.
    void ConvertRowsTo(int32_t end);

private:
    using TStoreRow = void (*)(const uint8_t *y, const uint8_t *u, const uint8_t *v, const uint8_t *alpha,
                               int32_t width, uint8_t *out);
    void Upsample(int32_t above, int32_t current);
    void StoreRow(int32_t row, const uint8_t *u, const uint8_t *v);

    const TLossyDecoderState &State;
    const uint8_t *Alpha;
    uint8_t *Out;
    size_t RowBytes;
    TStoreRow Store;
    std::vector<uint8_t> Scratch; // upsampled U and V of the upper and the lower row of a pair
    int32_t Done = 0;
};

// A "VP8 " payload to pixels of the layout, alpha from the plane given (width x height bytes, or
// null: opaque); false (and pixels empty) on failure. Width and height are written once the
// headers are read.
bool DecodeLossyFrame(const uint8_t *payload, size_t size, TWebPPixelLayout layout, const uint8_t *alpha,
                      std::vector<uint8_t> &pixels, int32_t &width, int32_t &height);

} // namespace zendra
