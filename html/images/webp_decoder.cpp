/*
 * Turns a WebP file held in memory into packed pixels. The chunk list is searched for one image
 * chunk, and the kind found decides whether its payload goes to the lossless or the lossy decoder.
 * For a lossy image the alpha plane is decoded first and passed in with the frame. Chunk records
 * point into the caller's buffer and own nothing, so that buffer must outlive them.
 */
#include "webp_decoder.h"
#include "webp_alpha.h"
#include "webp_lossy.h"

#include <cstring>
#include <new>

namespace zendra {

namespace {

// RIFF header: "RIFF", size (not read), "WEBP"; chunks follow from byte 12.
constexpr size_t kRiffHeaderSize = 12;
// A chunk: tag (4), payload size (4, little-endian), payload padded to an even length.
constexpr size_t kChunkHeaderSize = 8;
// VP8X payload: flags at 0; the alpha bit.
constexpr size_t kVp8xMinPayload = 10;
constexpr uint8_t kVp8xAlphaFlag = 0x10;

uint32_t ReadU32LE(const uint8_t *p) {
    // Each byte is widened before its shift: a top byte of 0x80 or more shifted by 24 as a plain
    // int would reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The alpha plane of an extended lossy image whose "ALPH" chunk decodes, at the frame's size;
// empty otherwise (the image is then opaque).
std::vector<uint8_t> ReadAlphaPlane(const TWebPRiffInfo &info, const uint8_t *data, size_t size,
                                    TWebPPixelLayout layout) {
    std::vector<uint8_t> plane;
    TRiffChunk alpha;
    int32_t width = 0, height = 0;
    // The size test must precede the search, whose length would otherwise wrap below zero.
    // Three-byte layouts have no room for alpha, so they skip the work.
    if (!info.AlphaFlag || WebPBytesPerPixel(layout) != 4 || size <= kRiffHeaderSize ||
        !FindRiffChunk(data + kRiffHeaderSize, size - kRiffHeaderSize, "ALPH", alpha) ||
        !ReadLossyFrameSize(info.Image.Payload, info.Image.Size, width, height))
        return plane;
    DecodeAlphaChunk(alpha.Payload, alpha.Size, width, height, plane);
    return plane;
}

} // namespace

bool FindRiffChunk(const uint8_t *start, size_t length, const char (&fourcc)[5], TRiffChunk &chunk) {
    size_t at = 0;
    // The step check below keeps at <= length, so this unsigned subtraction cannot wrap.
    while (length - at >= kChunkHeaderSize) {
        const uint8_t *header = start + at;
        const uint64_t size = ReadU32LE(header + 4);
        const uint64_t remaining = length - at - kChunkHeaderSize;
        if (std::memcmp(header, fourcc, 4) == 0) {
            // A truncated match ends the search; no later chunk with the same tag is tried.
            if (size > remaining)
                return false;
            std::memcpy(chunk.FourCC, header, 4);
            chunk.Size = uint32_t(size);
            chunk.Payload = header + kChunkHeaderSize;
            return true;
        }
        // A 5-byte payload steps 8 + 5 + 1 = 14 bytes. The sum is 64-bit because a size near
        // 0xffffffff would wrap 32 bits.
        const uint64_t step = kChunkHeaderSize + size + (size & 1);
        if (step > length - at)
            return false;
        at += size_t(step);
    }
    return false;
}

TWebPRiffInfo ParseWebPRiff(const uint8_t *data, size_t size) {
    TWebPRiffInfo info;
    if (!data || size < kRiffHeaderSize || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return info;
    const uint8_t *chunks = data + kRiffHeaderSize;
    const size_t length = size - kRiffHeaderSize;
    TRiffChunk extended;
    if (FindRiffChunk(chunks, length, "VP8X", extended) && extended.Size >= kVp8xMinPayload)
        info.AlphaFlag = (extended.Payload[0] & kVp8xAlphaFlag) != 0;
    // A failed search leaves info.Image untouched, so both searches can share it.
    if (FindRiffChunk(chunks, length, "VP8L", info.Image))
        info.Kind = TWebPImageKind::Lossless;
    else if (FindRiffChunk(chunks, length, "VP8 ", info.Image))
        info.Kind = TWebPImageKind::Lossy;
    return info;
}

std::vector<uint8_t> WebPDecodeAs(const uint8_t *data, size_t size, TWebPPixelLayout layout, int32_t &width,
                                  int32_t &height) {
    width = height = 0;
    std::vector<uint8_t> pixels;
    // The layout later indexes a five-row shift table, so other values must stop here.
    if (int(layout) < 0 || int(layout) > 4)
        return pixels;
    const TWebPRiffInfo info = ParseWebPRiff(data, size);
    int32_t w = 0, h = 0;
    try {
        if (info.Kind == TWebPImageKind::Lossless) {
            if (!DecodeLosslessChunk(info.Image.Payload, info.Image.Size, layout, pixels, w, h))
                return {};
        } else if (info.Kind == TWebPImageKind::Lossy) {
            const std::vector<uint8_t> alpha = ReadAlphaPlane(info, data, size, layout);
            if (!DecodeLossyFrame(info.Image.Payload, info.Image.Size, layout, alpha.empty() ? nullptr : alpha.data(),
                                  pixels, w, h))
                return {};
        } else {
            return pixels;
        }
    } catch (const std::bad_alloc &) {
        return {};
    }
    width = w;
    height = h;
    return pixels;
}

} // namespace zendra
