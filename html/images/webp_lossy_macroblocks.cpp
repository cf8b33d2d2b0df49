/*
 * Rebuilds the frame's planes one macroblock at a time. For each one, the modes come from the
 * first partition and the coefficients from the row's token partition; prediction and residue are
 * then combined in a small work block, which is copied to the planes. The modes must be parsed
 * first, as they decide how the coefficients are read. TContexts carries what later macroblocks
 * need from those above and to the left, including unfiltered bottom pixel rows, so the callback
 * may filter the planes after each row without disturbing prediction.
 */
#include "webp_lossy.h"

#include <cstring>
#include <memory>

namespace zendra {

namespace {

// The work block: rows of 32 bytes; the luma area at row 1, column 8 (its row above at row 0,
// with four above-right bytes at columns 24 to 27), U at row 18, column 8 and V at row 18,
// column 24, each with its row above and its column to the left.
constexpr int kBps = 32;
// 26 rows of 32 bytes: one above luma, 16 of luma, one above chroma and 8 of chroma. The last V
// pixel is at 25 x 32 + 31 = 831.
constexpr int kWorkSize = 832;
constexpr int kLumaOffset = kBps + 8, kUOffset = kLumaOffset + 17 * kBps, kVOffset = kUOffset + 16;

// These values must equal those of the first four subblock modes (DC, TM, vertical, horizontal):
// ParseModes stores a 16 x 16 mode as the context from which neighbouring subblock modes are read.
enum { kModeDc, kModeTm, kModeV, kModeH };
// Subblock modes, in the order of the mode tree and its probability table.
enum { kBDc, kBTm, kBVe, kBHe, kBLd, kBRd, kBVr, kBVl, kBHd, kBHu };

// The subblock-mode tree: positive entries point at the next node pair, others are leaves (minus
// the mode).
constexpr int8_t kSubblockModeTree[18] = {-kBDc, 2,     -kBTm, 4,     -kBVe, 6,     8,  12,    -kBHe,
                                          10,    -kBRd, -kBVr, -kBLd, 14,    -kBVl, 16, -kBHd, -kBHu};

uint8_t Clip255(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One object is reused for the whole frame, so what a macroblock doesn't set is left from an
// earlier one.
struct TMacroblock {
    int Segment = 0;
    bool Skip = false, Subblocks = false;
    uint8_t Modes[16] = {}; // per subblock, or the 16 x 16 mode
    uint8_t ChromaMode = 0;
    // 24 blocks of 16: luma 0 to 15 in raster order, U 16 to 19, V 20 to 23. After a skipped
    // macroblock these are stale, and the zero Codes keep them from being used.
    int16_t Coefficients[384];
    uint8_t Codes[24] = {}; // 2-bit non-zero code per block
};

// Frame-wide contexts carried across macroblocks.
struct TContexts {
    // TopModes has four entries a macroblock, TopNz one byte: bits 0 to 3 for the luma columns, 4
    // and 5 for U, 6 and 7 for V. So 0x21 says that luma column 0 and U column 1 had tokens in
    // their bottom blocks. LeftNz has the same layout by rows.
    std::vector<uint8_t> TopModes, TopNz, TopNzDc, TopY, TopU, TopV;
    uint8_t LeftModes[4] = {}, LeftNz = 0, LeftNzDc = 0;
};

void ParseModes(TLossyDecoderState &s, TContexts &c, int x, TMacroblock &mb) {
    TVP8BoolReader &br = s.FirstPartition;
    mb.Segment = 0;
    // A two-level tree: the first bit picks the pair 0, 1 or 2, 3, and the second picks within it,
    // with a probability of its own for each pair.
    if (s.SegmentMapUpdated)
        mb.Segment = !br.GetBit(s.SegmentProbabilities[0]) ? br.GetBit(s.SegmentProbabilities[1])
                                                           : 2 + br.GetBit(s.SegmentProbabilities[2]);
    mb.Skip = s.SkipProbabilityUsed ? br.GetBit(s.SkipProbability) : false;
    mb.Subblocks = !br.GetBit(145);
    uint8_t *top = &c.TopModes[size_t(4 * x)];
    if (!mb.Subblocks) {
        const int mode = br.GetBit(156) ? (br.GetBit(128) ? kModeTm : kModeH) : (br.GetBit(163) ? kModeV : kModeDc);
        // The mode is spread over the four columns and four rows of context, so that a later
        // macroblock with subblocks finds a mode at each position along its edges.
        std::memset(mb.Modes, mode, 16);
        std::memset(top, mode, 4);
        std::memset(c.LeftModes, mode, 4);
    } else {
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx) {
                const uint8_t *p = kKeyFrameSubblockModeProbabilities[top[bx]][c.LeftModes[by]];
                int i = 0;
                // Each node takes two entries and one probability, hence i >> 1. Bits 1, 0 go
                // through entry 1 (value 2) to entry 2, which is -kBTm. The leaf -kBDc is 0 and
                // also ends the loop, as no entry points back to the root.
                while ((i = kSubblockModeTree[i + br.GetBit(p[i >> 1])]) > 0) {
                }
                const uint8_t mode = uint8_t(-i);
                // Both contexts are updated at once, because the subblocks to the right and below
                // are read with this mode as their neighbour.
                mb.Modes[4 * by + bx] = top[bx] = c.LeftModes[by] = mode;
            }
    }
    mb.ChromaMode = !br.GetBit(142) ? kModeDc : !br.GetBit(114) ? kModeV : br.GetBit(183) ? kModeTm : kModeH;
}

// Values 3 and up: the token tree from its fourth node, then the extra bits of the categories.
__attribute__((always_inline)) inline int ReadLargeValue(TVP8BoolReader &br, const uint8_t *p) {
    // The caller has already read p[2] as 1, so the value is at least 2; this branch gives 2, 3 or
    // 4.
    if (!br.GetBit(p[3]))
        return !br.GetBit(p[4]) ? 2 : 3 + br.GetBit(p[5]);
    if (!br.GetBit(p[6])) {
        if (!br.GetBit(p[7]))
            return 5 + br.GetBit(159);
        // The two bits are read in separate statements because C++ doesn't fix the order in which
        // the operands of + are evaluated, and the high bit comes first in the stream. The result
        // is 7 to 10.
        int v = 7 + 2 * br.GetBit(165);
        return v + br.GetBit(145);
    }
    // One probability for each extra bit, highest bit first; the 0 ends the list for the loop
    // below.
    static constexpr uint8_t kCat3[] = {173, 148, 140, 0}, kCat4[] = {176, 155, 140, 135, 0},
                             kCat5[] = {180, 157, 141, 134, 130, 0},
                             kCat6[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
    static constexpr const uint8_t *kCategories[4] = {kCat3, kCat4, kCat5, kCat6};
    const int high = br.GetBit(p[8]);
    const int category = 2 * high + br.GetBit(p[9 + high]);
    int v = 0;
    for (const uint8_t *q = kCategories[category]; *q; ++q)
        v = 2 * v + br.GetBit(*q);
    // The bases are 11, 19, 35 and 67. With 3, 4, 5 and 11 extra bits the ranges follow on from
    // each other: 11 to 18, 19 to 34, 35 to 66, and 67 to 2114.
    return v + 3 + (8 << category);
}

// Reads one block's tokens from position first, dequantised into out (zigzag order). Answers
// the position after the last token before the end of block: first for an empty block.
// Reads one block's tokens from position first, dequantised into out (zigzag order). Answers
// the position after the last token before the end of block: first for an empty block.
__attribute__((always_inline)) inline int ReadCoefficients(TVP8BoolReader &br,
                                                           const uint8_t (*bands)[kTokenContexts][kTokenNodes],
                                                           int context, const int32_t dq[2], int first, int16_t *out) {
    int n = first;
    const uint8_t *p = bands[kCoefficientBands[n]][context];
    while (n < 16) {
        if (!br.GetBit(p[0]))
            return n;
        // After a zero the end-of-block bit is not read again, since a block can't end right after
        // a zero token; the next position goes straight to p[1] with context 0. A run of zeros
        // that reaches position 16 ends the block.
        while (!br.GetBit(p[1])) {
            if (++n == 16)
                return 16;
            p = bands[kCoefficientBands[n]][0];
        }
        int v, next;
        if (!br.GetBit(p[2])) {
            v = 1;
            next = 1;
        } else {
            v = ReadLargeValue(br, p);
            next = 2;
        }
        // Position 0 takes the DC step dq[0], later positions the AC step dq[1]. Zero tokens write
        // nothing, so the caller must clear the block beforehand.
        out[kZigzag[n]] = int16_t(br.GetSigned(v) * dq[n > 0]);
        ++n;
        // The context is 1 after a value of 1 and 2 after a larger one. This line also runs with n
        // = 16 after the last position, so kCoefficientBands needs an entry there.
        p = bands[kCoefficientBands[n]][next];
    }
    return 16;
}

// When end is at most 1, only the first coefficient can be set, and it is tested directly: with a
// 16 x 16 mode it comes from the Walsh-Hadamard step, so a block without tokens may still get code
// 1. That step must therefore run before the luma blocks are read.
uint8_t NonZeroCode(int end, const int16_t *block) {
    return end > 3 ? 3 : end > 1 ? 2 : block[0] != 0 ? 1 : 0;
}

// The inverse Walsh-Hadamard transform: the first coefficient of each luma block.
void InverseWht(const int16_t *in, int16_t *coefficients) {
    // Columns first, then rows with rounding. The factor 16 in the output index puts each result
    // in the first coefficient of its luma block.
    int tmp[16];
    for (int i = 0; i < 4; ++i) {
        const int a = in[i] + in[12 + i], b = in[4 + i] + in[8 + i];
        const int c = in[4 + i] - in[8 + i], d = in[i] - in[12 + i];
        tmp[i] = a + b;
        tmp[4 + i] = c + d;
        tmp[8 + i] = a - b;
        tmp[12 + i] = d - c;
    }
    for (int i = 0; i < 4; ++i) {
        const int a = tmp[4 * i] + tmp[4 * i + 3], b = tmp[4 * i + 1] + tmp[4 * i + 2];
        const int c = tmp[4 * i + 1] - tmp[4 * i + 2], d = tmp[4 * i] - tmp[4 * i + 3];
        coefficients[16 * (4 * i + 0)] = int16_t((a + b + 3) >> 3);
        coefficients[16 * (4 * i + 1)] = int16_t((c + d + 3) >> 3);
        coefficients[16 * (4 * i + 2)] = int16_t((a - b + 3) >> 3);
        coefficients[16 * (4 * i + 3)] = int16_t((d - c + 3) >> 3);
    }
}

// The reader is worked on in a local copy, which the compiler keeps in registers.
void ParseResidue(TLossyDecoderState &s, TContexts &c, int x, TVP8BoolReader &reader, TMacroblock &mb) {
    std::memset(mb.Codes, 0, sizeof mb.Codes);
    if (mb.Skip) {
        // No block has a code, so no coefficient is read: they are left as they are.
        c.TopNz[size_t(x)] = c.LeftNz = 0;
        // With subblocks there is no separate DC block, so its contexts stay as the last
        // macroblock that had one left them.
        if (!mb.Subblocks)
            c.TopNzDc[size_t(x)] = c.LeftNzDc = 0;
        return;
    }
    std::memset(mb.Coefficients, 0, sizeof mb.Coefficients);
    TVP8BoolReader br = reader;
    const TLossyQuantSet &q = s.Quant[mb.Segment];
    // The type picks the probability set: 3 for luma blocks with their own DC, 0 for luma blocks
    // without it, 1 for the DC block and 2 for chroma.
    int first = 0, type = 3;
    if (!mb.Subblocks) {
        int16_t dc[16] = {};
        const int32_t dq[2] = {q.Y2Dc, q.Y2Ac};
        const int end = ReadCoefficients(br, s.TokenProbabilities[1], c.TopNzDc[size_t(x)] + c.LeftNzDc, dq, 0, dc);
        c.TopNzDc[size_t(x)] = c.LeftNzDc = end > 0;
        if (end > 1) {
            InverseWht(dc, mb.Coefficients);
        } else {
            // The shortcut for a lone DC gives what the full transform would: 80 becomes (80 + 3)
            // >> 3 = 10 in each of the sixteen blocks. An empty block gives 0.
            const int16_t dc0 = int16_t((dc[0] + 3) >> 3);
            for (int i = 0; i < 16; ++i)
                mb.Coefficients[16 * i] = dc0;
        }
        first = 1;
        type = 0;
    }
    uint8_t top = c.TopNz[size_t(x)], left = c.LeftNz;
    uint8_t newTop = 0, newLeft = 0;
    const int32_t lumaDq[2] = {q.LumaDc, q.LumaAc};
    for (int by = 0; by < 4; ++by) {
        int l = (left >> by) & 1;
        for (int bx = 0; bx < 4; ++bx) {
            const int t = (top >> bx) & 1, i = 4 * by + bx;
            int16_t *block = mb.Coefficients + 16 * i;
            const int end = ReadCoefficients(br, s.TokenProbabilities[type], t + l, lumaDq, first, block);
            // Compared with first, not 0: with a 16 x 16 mode an empty block answers 1 and must
            // still count as empty.
            l = end > first;
            // The bit of this column is replaced at once, so the next row of blocks sees the block
            // just above it. After the fourth row the low four bits are the context for the
            // macroblock below.
            top = uint8_t((top & ~(1 << bx)) | (l << bx));
            mb.Codes[i] = NonZeroCode(end, block);
        }
        newLeft |= uint8_t(l << by);
    }
    newTop = top & 0xf;
    const int32_t chromaDq[2] = {q.ChromaDc, q.ChromaAc};
    for (int plane = 0; plane < 2; ++plane) {
        // U has bits 4 and 5, V bits 6 and 7. The old contexts are still intact here, as newTop
        // and newLeft are stored only at the end.
        const int shift = 4 + 2 * plane;
        uint8_t t2 = uint8_t((c.TopNz[size_t(x)] >> shift) & 3), l2 = uint8_t((c.LeftNz >> shift) & 3);
        for (int by = 0; by < 2; ++by) {
            int l = (l2 >> by) & 1;
            for (int bx = 0; bx < 2; ++bx) {
                const int t = (t2 >> bx) & 1, i = 16 + 4 * plane + 2 * by + bx;
                int16_t *block = mb.Coefficients + 16 * i;
                const int end = ReadCoefficients(br, s.TokenProbabilities[2], t + l, chromaDq, 0, block);
                l = end > 0;
                t2 = uint8_t((t2 & ~(1 << bx)) | (l << bx));
                mb.Codes[i] = NonZeroCode(end, block);
            }
            l2 = uint8_t((l2 & ~(1 << by)) | (l << by));
        }
        newTop |= uint8_t(t2 << shift);
        newLeft |= uint8_t(l2 << shift);
    }
    c.TopNz[size_t(x)] = newTop;
    c.LeftNz = newLeft;
    // The position must be written back, or the next macroblock would read the same tokens again.
    reader = br;
}

// The residue of a block by its non-zero code: nothing, its first coefficient alone, or all.
void AddResidue(const int16_t *block, uint8_t code, uint8_t *dst) {
    if (code == 0)
        return;
    if (code == 1) {
        // A lone first coefficient adds the same amount to the whole block: 20 gives (20 + 4) >> 3
        // = 3 for each pixel.
        const int dc = (block[0] + 4) >> 3;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                dst[r * kBps + k] = Clip255(dst[r * kBps + k] + dc);
        return;
    }
    // Codes 2 and 3 are treated alike here.
    AddInverseDct(block, dst, kBps);
}

// 16 x 16 and 8 x 8 prediction of an area of size n.
void PredictArea(uint8_t *dst, int n, int mode, bool hasTop, bool hasLeft) {
    const uint8_t *top = dst - kBps;
    switch (mode) {
    case kModeDc: {
        // The average of the edges that exist, or 128 without any. For n = 16, a row of 100s and a
        // column of 60s sum to 2560, and (2560 + 16) >> 5 is 80; with one edge the shift is 4.
        int sum = 0, shift = n == 16 ? 3 : 2;
        if (hasTop)
            for (int i = 0; i < n; ++i)
                sum += top[i];
        if (hasLeft)
            for (int i = 0; i < n; ++i)
                sum += dst[i * kBps - 1];
        int value = 128;
        if (hasTop && hasLeft)
            value = (sum + n) >> (shift + 2);
        else if (hasTop || hasLeft)
            value = (sum + n / 2) >> (shift + 1);
        for (int r = 0; r < n; ++r)
            std::memset(dst + r * kBps, value, size_t(n));
        break;
    }
    // Unlike DC, the remaining modes don't ask whether the edges exist. At the frame's border they
    // read the 127 and 129 bytes that ReconstructLossyFrame puts around the area.
    case kModeTm:
        for (int r = 0; r < n; ++r) {
            const int left = dst[r * kBps - 1] - top[-1];
            for (int i = 0; i < n; ++i)
                dst[r * kBps + i] = Clip255(left + top[i]);
        }
        break;
    case kModeV:
        for (int r = 0; r < n; ++r)
            std::memcpy(dst + r * kBps, top, size_t(n));
        break;
    default:
        for (int r = 0; r < n; ++r)
            std::memset(dst + r * kBps, dst[r * kBps - 1], size_t(n));
        break;
    }
}

uint8_t Avg2(int a, int b) {
    return uint8_t((a + b + 1) >> 1);
}
uint8_t Avg3(int a, int b, int c) {
    return uint8_t((a + 2 * b + c + 2) >> 2);
}

// Predicts a 4 x 4 block from the 13 pixels around it, which must already be final in the work
// block: four to the left, the corner, four above and four above-right.
void PredictSubblock(uint8_t *dst, int mode) {
    const uint8_t *a = dst - kBps; // a[-1] above-left, a[0..7] above and above-right
    const int l0 = dst[-1], l1 = dst[kBps - 1], l2 = dst[2 * kBps - 1], l3 = dst[3 * kBps - 1], p = a[-1];
    // The edge from the bottom of the left column up to the end of the row above.
    const int e[9] = {l3, l2, l1, l0, p, a[0], a[1], a[2], a[3]};
    uint8_t b[4][4];
    switch (mode) {
    case kBDc: {
        const int v = (a[0] + a[1] + a[2] + a[3] + l0 + l1 + l2 + l3 + 4) >> 3;
        std::memset(b, v, sizeof b);
        break;
    }
    case kBTm: {
        const int left[4] = {l0, l1, l2, l3};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                b[r][k] = Clip255(left[r] + a[k] - p);
        break;
    }
    case kBVe:
        // The smoothing reaches one pixel past each end, to the corner a[-1] and to a[4]
        // above-right.
        for (int k = 0; k < 4; ++k)
            b[0][k] = b[1][k] = b[2][k] = b[3][k] = Avg3(a[k - 1], a[k], a[k + 1]);
        break;
    case kBHe: {
        // There is no pixel below l3, so the last row counts it twice.
        const uint8_t rows[4] = {Avg3(p, l0, l1), Avg3(l0, l1, l2), Avg3(l1, l2, l3), Avg3(l2, l3, l3)};
        for (int r = 0; r < 4; ++r)
            std::memset(b[r], rows[r], 4);
        break;
    }
    case kBLd:
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) {
                // Pixels with the same r + k share a value. For the last corner i is 6 and a[8]
                // would be needed, so a[7] is counted twice.
                const int i = r + k;
                b[r][k] = i == 6 ? Avg3(a[6], a[7], a[7]) : Avg3(a[i], a[i + 1], a[i + 2]);
            }
        break;
    case kBRd:
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) {
                // The index is constant along the diagonals going down and right: the top left
                // pixel has i = 3 and averages l0, the corner and a[0].
                const int i = 3 - r + k; // along the edge
                b[r][k] = Avg3(e[i], e[i + 1], e[i + 2]);
            }
        break;
    case kBVr:
        // A value recurs two rows down and one column to the right, as in b[0][0] and b[2][1]; the
        // first column's lower pixels are drawn from the left edge.
        b[3][0] = Avg3(e[1], e[2], e[3]);
        b[2][0] = Avg3(e[2], e[3], e[4]);
        b[3][1] = b[1][0] = Avg3(e[3], e[4], e[5]);
        b[2][1] = b[0][0] = Avg2(e[4], e[5]);
        b[3][2] = b[1][1] = Avg3(e[4], e[5], e[6]);
        b[2][2] = b[0][1] = Avg2(e[5], e[6]);
        b[3][3] = b[1][2] = Avg3(e[5], e[6], e[7]);
        b[2][3] = b[0][2] = Avg2(e[6], e[7]);
        b[1][3] = Avg3(e[6], e[7], e[8]);
        b[0][3] = Avg2(e[7], e[8]);
        break;
    case kBVl:
        b[0][0] = Avg2(a[0], a[1]);
        b[1][0] = Avg3(a[0], a[1], a[2]);
        b[2][0] = b[0][1] = Avg2(a[1], a[2]);
        b[1][1] = b[3][0] = Avg3(a[1], a[2], a[3]);
        b[2][1] = b[0][2] = Avg2(a[2], a[3]);
        b[3][1] = b[1][2] = Avg3(a[2], a[3], a[4]);
        b[2][2] = b[0][3] = Avg2(a[3], a[4]);
        b[3][2] = b[1][3] = Avg3(a[3], a[4], a[5]);
        // The last two pixels leave the pattern of their rows, by which b[2][3] would be
        // Avg2(a[4], a[5]). The format defines them so; making them regular would break decoding.
        b[2][3] = Avg3(a[4], a[5], a[6]);
        b[3][3] = Avg3(a[5], a[6], a[7]);
        break;
    case kBHd:
        // Here a value recurs one row down and two columns to the right, as in b[0][0] and
        // b[1][2].
        b[3][0] = Avg2(e[0], e[1]);
        b[3][1] = Avg3(e[0], e[1], e[2]);
        b[2][0] = b[3][2] = Avg2(e[1], e[2]);
        b[2][1] = b[3][3] = Avg3(e[1], e[2], e[3]);
        b[2][2] = b[1][0] = Avg2(e[2], e[3]);
        b[2][3] = b[1][1] = Avg3(e[2], e[3], e[4]);
        b[1][2] = b[0][0] = Avg2(e[3], e[4]);
        b[1][3] = b[0][1] = Avg3(e[3], e[4], e[5]);
        b[0][2] = Avg3(e[4], e[5], e[6]);
        b[0][3] = Avg3(e[5], e[6], e[7]);
        break;
    default: // kBHu
        b[0][0] = Avg2(l0, l1);
        b[0][1] = Avg3(l0, l1, l2);
        b[0][2] = b[1][0] = Avg2(l1, l2);
        b[0][3] = b[1][1] = Avg3(l1, l2, l3);
        b[1][2] = b[2][0] = Avg2(l2, l3);
        b[1][3] = b[2][1] = Avg3(l2, l3, l3);
        // Past the end of the left column its last pixel is repeated.
        b[2][2] = b[2][3] = b[3][0] = b[3][1] = b[3][2] = b[3][3] = uint8_t(l3);
        break;
    }
    for (int r = 0; r < 4; ++r)
        std::memcpy(dst + r * kBps, b[r], 4);
}

void Reconstruct(const TMacroblock &mb, uint8_t *work, bool hasTop, bool hasLeft) {
    uint8_t *y = work + kLumaOffset;
    if (mb.Subblocks) {
        // Prediction and residue must alternate: each subblock is predicted from the finished
        // pixels of those before it, so adding the residues afterwards would give wrong
        // predictions.
        for (int i = 0; i < 16; ++i) {
            uint8_t *dst = y + (i / 4) * 4 * kBps + (i % 4) * 4;
            PredictSubblock(dst, mb.Modes[i]);
            AddResidue(mb.Coefficients + 16 * i, mb.Codes[i], dst);
        }
    } else {
        PredictArea(y, 16, mb.Modes[0], hasTop, hasLeft);
        for (int i = 0; i < 16; ++i)
            AddResidue(mb.Coefficients + 16 * i, mb.Codes[i], y + (i / 4) * 4 * kBps + (i % 4) * 4);
    }
    for (int plane = 0; plane < 2; ++plane) {
        uint8_t *dst = work + (plane == 0 ? kUOffset : kVOffset);
        PredictArea(dst, 8, mb.ChromaMode, hasTop, hasLeft);
        for (int i = 0; i < 4; ++i)
            AddResidue(mb.Coefficients + 16 * (16 + 4 * plane + i), mb.Codes[16 + 4 * plane + i],
                       dst + (i / 2) * 4 * kBps + (i % 2) * 4);
    }
}

void CopyArea(const uint8_t *from, int n, uint8_t *to, int32_t stride) {
    for (int r = 0; r < n; ++r)
        std::memcpy(to + size_t(r) * size_t(stride), from + r * kBps, size_t(n));
}

} // namespace

bool ReconstructLossyFrame(TLossyDecoderState &s, const std::function<void(int32_t)> &rowDone) {
    TContexts c;
    const size_t columns = size_t(s.MbColumns);
    // Mode 0 is DC, so neighbours outside the frame count as DC; the left contexts are reset to it
    // for each row.
    c.TopModes.assign(4 * columns, 0);
    c.TopNz.assign(columns, 0);
    c.TopNzDc.assign(columns, 0);
    c.TopY.assign(16 * columns, 127);
    c.TopU.assign(8 * columns, 127);
    c.TopV.assign(8 * columns, 127);
    uint8_t work[kWorkSize];
    std::memset(work, 128, sizeof work);
    uint8_t *const y = work + kLumaOffset, *const u = work + kUOffset, *const v = work + kVOffset;
    auto mb = std::make_unique<TMacroblock>();
    for (int mbY = 0; mbY < s.MbRows; ++mbY) {
        // The column left of the frame reads as 129. From the second macroblock on, real pixels
        // replace it.
        for (int r = 0; r < 16; ++r)
            y[r * kBps - 1] = 129;
        for (int r = 0; r < 8; ++r)
            u[r * kBps - 1] = v[r * kBps - 1] = 129;
        if (mbY == 0) {
            // 21 bytes are the corner, the 16 above and the four above-right. Nothing is loaded
            // over them in row 0 except by the same 127s.
            std::memset(y - kBps - 1, 127, 21);
            std::memset(u - kBps - 1, 127, 9);
            std::memset(v - kBps - 1, 127, 9);
        } else {
            y[-kBps - 1] = u[-kBps - 1] = v[-kBps - 1] = 129;
        }
        std::memset(c.LeftModes, 0, sizeof c.LeftModes);
        c.LeftNz = c.LeftNzDc = 0;
        // Partitions take the rows in turn: with four of them, row 5 reads from partition 1. Each
        // reader keeps its position between its rows.
        TVP8BoolReader &tokens = s.TokenPartitions[mbY % s.TokenPartitionCount];
        for (int mbX = 0; mbX < s.MbColumns; ++mbX) {
            if (mbX > 0) {
                // Starting at -1 moves the end of the previous macroblock's upper row into the
                // corner. This has to come before the copies below replace that row.
                for (int r = -1; r < 16; ++r)
                    y[r * kBps - 1] = y[r * kBps + 15];
                for (int r = -1; r < 8; ++r) {
                    u[r * kBps - 1] = u[r * kBps + 7];
                    v[r * kBps - 1] = v[r * kBps + 7];
                }
            }
            if (mbY > 0) {
                std::memcpy(y - kBps, &c.TopY[16 * size_t(mbX)], 16);
                std::memcpy(u - kBps, &c.TopU[8 * size_t(mbX)], 8);
                std::memcpy(v - kBps, &c.TopV[8 * size_t(mbX)], 8);
                // The next macroblock's TopY entry still holds the row above, as it is overwritten
                // only once that macroblock is done. The last column has no such neighbour and
                // repeats the final pixel above.
                if (mbX + 1 < s.MbColumns)
                    std::memcpy(y - kBps + 16, &c.TopY[16 * size_t(mbX + 1)], 4);
                else
                    std::memset(y - kBps + 16, c.TopY[16 * size_t(mbX) + 15], 4);
            }
            // The right-hand subblocks of the lower three rows would look into a macroblock that
            // isn't decoded yet, so they get the same four above-right pixels as the top row,
            // placed at rows 3, 7 and 11.
            for (int r = 3; r < 12; r += 4)
                std::memcpy(y + r * kBps + 16, y - kBps + 16, 4);
            ParseModes(s, c, mbX, *mb);
            ParseResidue(s, c, mbX, tokens, *mb);
            Reconstruct(*mb, work, mbY > 0, mbX > 0);
            // Saved from the work block, before the filter can touch these pixels in the planes.
            std::memcpy(&c.TopY[16 * size_t(mbX)], y + 15 * kBps, 16);
            std::memcpy(&c.TopU[8 * size_t(mbX)], u + 7 * kBps, 8);
            std::memcpy(&c.TopV[8 * size_t(mbX)], v + 7 * kBps, 8);
            bool noCode = true;
            for (uint8_t code : mb->Codes)
                noCode = noCode && code == 0;
            // Needs the codes as well as the modes: a 16 x 16 macroblock without any code has its
            // inner edges left unfiltered.
            s.FilterParams[size_t(mbY) * columns + size_t(mbX)] =
                ComputeFilterParams(s, mb->Segment, mb->Subblocks, noCode);
            CopyArea(y, 16, &s.Luma[size_t(16 * mbY) * size_t(s.LumaStride) + 16 * size_t(mbX)], s.LumaStride);
            CopyArea(u, 8, &s.ChromaU[size_t(8 * mbY) * size_t(s.ChromaStride) + 8 * size_t(mbX)], s.ChromaStride);
            CopyArea(v, 8, &s.ChromaV[size_t(8 * mbY) * size_t(s.ChromaStride) + 8 * size_t(mbX)], s.ChromaStride);
        }
        // Tested once a row and before rowDone, so a row read past the end of its data is not
        // passed on. Earlier rows have been by then, and the caller must discard them.
        if (s.FirstPartition.RanOut || tokens.RanOutAgain)
            return false;
        rowDone(mbY);
    }
    return true;
}

} // namespace zendra
