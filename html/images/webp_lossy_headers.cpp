/*
 * Reads the headers of a lossy WebP key frame into TLossyDecoderState and drives the frame's
 * decoding to pixels. The ten fixed bytes are checked first; the remaining fields come from one
 * boolean-coded partition, where each read depends on those before it, so the order of the calls
 * is part of the format. The same reader stays in the state for the macroblock modes that follow.
 * DecodeLossyFrame then sizes the planes and has each reconstructed row filtered and converted
 * through a callback.
 */
#include "webp_lossy.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zendra {

namespace {

// Frame tag (3 bytes), start code (3), width and height (2 each, with 2 scale bits).
constexpr size_t kKeyFrameHeaderSize = 10;
constexpr uint8_t kStartCode[3] = {0x9d, 0x01, 0x2a};

uint32_t ReadU24LE(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

void ReadSegmentHeader(TLossyDecoderState &s, TVP8BoolReader &br) {
    s.SegmentsEnabled = br.GetBit(128);
    if (!s.SegmentsEnabled)
        return;
    s.SegmentMapUpdated = br.GetBit(128);
    if (br.GetBit(128)) { // segment data
        s.SegmentDeltasAbsolute = br.GetBit(128);
        for (int32_t &q : s.SegmentQuantiser)
            q = br.GetOptionalSigned(7);
        for (int32_t &level : s.SegmentFilterLevel)
            level = br.GetOptionalSigned(6);
    }
    // A probability that isn't sent becomes 255; it does not keep an earlier value.
    if (s.SegmentMapUpdated)
        for (uint8_t &p : s.SegmentProbabilities)
            p = br.GetBit(128) ? uint8_t(br.GetValue(8)) : 255;
}

void ReadFilterHeader(TLossyDecoderState &s, TVP8BoolReader &br) {
    s.SimpleFilter = br.GetBit(128);
    s.FilterLevel = int32_t(br.GetValue(6));
    s.Sharpness = int32_t(br.GetValue(3));
    s.FilterDeltasEnabled = br.GetBit(128);
    // Deltas change only where flagged. ComputeFilterParams uses just entry 0 of each array, but
    // the others must still be read to keep the reader in step.
    if (s.FilterDeltasEnabled && br.GetBit(128)) {
        for (int32_t &d : s.ReferenceDeltas)
            if (br.GetBit(128))
                d = br.GetSignedValue(6);
        for (int32_t &d : s.ModeDeltas)
            if (br.GetBit(128))
                d = br.GetSignedValue(6);
    }
}

int QuantIndex(int32_t q) {
    return std::clamp(q, 0, 127);
}

void ReadQuantisers(TLossyDecoderState &s, TVP8BoolReader &br) {
    const int32_t base = int32_t(br.GetValue(7));
    // Declarators of one declaration are initialised left to right, so the deltas are read in
    // stream order.
    const int32_t lumaDcDelta = br.GetOptionalSigned(4), y2DcDelta = br.GetOptionalSigned(4),
                  y2AcDelta = br.GetOptionalSigned(4), chromaDcDelta = br.GetOptionalSigned(4),
                  chromaAcDelta = br.GetOptionalSigned(4);
    for (int segment = 0; segment < 4; ++segment) {
        int32_t q = base;
        // The sum stays unclamped until a delta is added: base 120 and a relative 20 give 140,
        // which with a delta of -15 is index 125, not 112.
        if (s.SegmentsEnabled)
            q = s.SegmentQuantiser[segment] + (s.SegmentDeltasAbsolute ? 0 : base);
        else if (segment > 0) {
            s.Quant[segment] = s.Quant[0];
            continue;
        }
        TLossyQuantSet &set = s.Quant[segment];
        set.LumaDc = kDcQuantSteps[QuantIndex(q + lumaDcDelta)];
        set.LumaAc = kAcQuantSteps[QuantIndex(q)];
        set.Y2Dc = 2 * kDcQuantSteps[QuantIndex(q + y2DcDelta)];
        // 101581 / 65536 is about 1.55: a step of 100 becomes 155, while 4 would become 6 and is
        // raised to 8.
        set.Y2Ac = std::max(8, (kAcQuantSteps[QuantIndex(q + y2AcDelta)] * 101581) >> 16);
        set.ChromaDc = kDcQuantSteps[std::clamp(q + chromaDcDelta, 0, 117)];
        set.ChromaAc = kAcQuantSteps[QuantIndex(q + chromaAcDelta)];
    }
}

void ReadTokenProbabilities(TLossyDecoderState &s, TVP8BoolReader &br) {
    // Updates apply on top of the defaults. The loop reads one flag per entry, whether or not a
    // value follows.
    std::memcpy(s.TokenProbabilities, kDefaultTokenProbabilities, sizeof s.TokenProbabilities);
    for (int t = 0; t < kTokenTypes; ++t)
        for (int b = 0; b < kTokenBands; ++b)
            for (int c = 0; c < kTokenContexts; ++c)
                for (int n = 0; n < kTokenNodes; ++n)
                    if (br.GetBit(kTokenUpdateProbabilities[t][b][c][n]))
                        s.TokenProbabilities[t][b][c][n] = uint8_t(br.GetValue(8));
    s.SkipProbabilityUsed = br.GetBit(128);
    if (s.SkipProbabilityUsed)
        s.SkipProbability = br.GetValue(8);
}

// Token partitions after the first: (count - 1) 3-byte sizes, each cut to what remains; the last
// takes the rest.
bool SetUpTokenPartitions(TLossyDecoderState &s, const uint8_t *data, size_t size) {
    const size_t count = size_t(s.TokenPartitionCount);
    const size_t sizesLength = 3 * (count - 1);
    if (size < sizesLength)
        return false;
    const uint8_t *part = data + sizesLength;
    size_t left = size - sizesLength;
    for (size_t i = 0; i + 1 < count; ++i) {
        // An oversized length is cut, not refused: 5000 with 3000 bytes left takes the 3000 and
        // leaves the later partitions empty. ReconstructLossyFrame tests the run-out flags after
        // each row.
        const size_t length = std::min<size_t>(ReadU24LE(data + 3 * i), left);
        s.TokenPartitions[i].Init(part, length);
        part += length;
        left -= length;
    }
    s.TokenPartitions[count - 1].Init(part, left);
    return true;
}

} // namespace

bool ReadLossyFrameSize(const uint8_t *payload, size_t size, int32_t &width, int32_t &height) {
    if (!payload || size < kKeyFrameHeaderSize)
        return false;
    const uint32_t tag = ReadU24LE(payload);
    if ((tag & 1) != 0 || std::memcmp(payload + 3, kStartCode, 3) != 0)
        return false;
    // The low 14 bits are the size: bytes 0x80 0x42 give 0x4280, cut to 0x0280 = 640. A zero size
    // passes here and is refused in DecodeLossyFrame.
    width = int32_t((payload[6] | payload[7] << 8) & 0x3fff);
    height = int32_t((payload[8] | payload[9] << 8) & 0x3fff);
    return true;
}

bool ReadLossyHeaders(TLossyDecoderState &s, const uint8_t *payload, size_t size) {
    if (!ReadLossyFrameSize(payload, size, s.Width, s.Height))
        return false;
    const size_t firstPartitionSize = ReadU24LE(payload) >> 5;
    s.MbColumns = (s.Width + 15) / 16;
    s.MbRows = (s.Height + 15) / 16;
    // The size is at least 10 once ReadLossyFrameSize has succeeded, so the subtraction can't
    // wrap.
    if (firstPartitionSize > size - kKeyFrameHeaderSize)
        return false;
    // A reference, not a copy: ParseModes goes on reading where the headers end.
    TVP8BoolReader &br = s.FirstPartition;
    br.Init(payload + kKeyFrameHeaderSize, firstPartitionSize);
    if (br.GetBit(128)) // colour space 1
        return false;
    br.GetBit(128); // clamping type: reconstruction always clamps
    ReadSegmentHeader(s, br);
    ReadFilterHeader(s, br);
    s.TokenPartitionCount = 1 << br.GetValue(2);
    ReadQuantisers(s, br);
    br.GetBit(128); // refresh entropy probabilities
    ReadTokenProbabilities(s, br);
    const size_t rest = kKeyFrameHeaderSize + firstPartitionSize;
    return SetUpTokenPartitions(s, payload + rest, size - rest);
}

// Each macroblock row is filtered as soon as it is reconstructed (the prediction of the rows
// below reads the unfiltered samples kept aside), and the pixel rows the filter has finished are
// converted while the planes' rows are still in the cache.
bool DecodeLossyFrame(const uint8_t *payload, size_t size, TWebPPixelLayout layout, const uint8_t *alpha,
                      std::vector<uint8_t> &pixels, int32_t &width, int32_t &height) {
    pixels.clear();
    auto state = std::make_unique<TLossyDecoderState>();
    TLossyDecoderState &s = *state;
    if (!ReadLossyHeaders(s, payload, size))
        return false;
    width = s.Width;
    height = s.Height;
    // Tested before the planes and pixels are allocated, so the pixel limit bounds their memory
    // too. The caller's width and height are already set when this fails.
    if (s.Width == 0 || s.Height == 0 || s.FirstPartition.RanOut || int64_t(s.Width) * s.Height > kMaxWebPPixels)
        return false;
    // A frame level of 0 turns the filter off for the whole frame, whatever levels the segments
    // carry.
    s.FilterType = s.FilterLevel == 0 ? kFilterNone : s.SimpleFilter ? kFilterSimple : kFilterNormal;
    s.LumaStride = 16 * s.MbColumns;
    s.ChromaStride = 8 * s.MbColumns;
    const size_t chromaSize = size_t(s.ChromaStride) * 8 * size_t(s.MbRows);
    // The planes cover whole macroblocks: a width of 17 gives two columns and a stride of 32.
    s.Luma.reset(new uint8_t[size_t(s.LumaStride) * 16 * size_t(s.MbRows)]);
    s.ChromaU.reset(new uint8_t[chromaSize]);
    s.ChromaV.reset(new uint8_t[chromaSize]);
    s.FilterParams.assign(size_t(s.MbColumns) * size_t(s.MbRows), {});
    pixels.resize(size_t(s.Width) * size_t(s.Height) * size_t(WebPBytesPerPixel(layout)));
    // The converter is given the buffer's address, so pixels must not be resized while it is in
    // use.
    TLossyRowConverter converter(s, layout, alpha, pixels.data());
    const bool decoded = ReconstructLossyFrame(s, [&](int32_t mbY) {
        FilterLossyRow(s, mbY);
        // The next row's filter still changes up to three luma rows above its top edge, so the
        // bottom of this row is held back. With a height of 40 the targets are -1, 15 and 40.
        converter.ConvertRowsTo(mbY + 1 == s.MbRows ? s.Height : std::min(16 * mbY - 1, s.Height));
    });
    if (!decoded) {
        pixels.clear();
        return false;
    }
    return true;
}

} // namespace zendra
