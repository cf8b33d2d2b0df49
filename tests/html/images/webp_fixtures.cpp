/*
 * Helpers that take WebP files apart into chunks, put edited chunks back together and decode files
 * with libwebp as the reference. SplitWebP and JoinWebP are counterparts: tests split a file,
 * change a tag, payload or order, and join it again with sizes and padding recomputed. The libwebp
 * wrappers copy pixels into vectors and release the library's memory before returning.
 */
#include "webp_fixtures.h"
#include "image_fixtures.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdlib>
#include <cstring>

namespace zendra::test {

namespace {

// Builds the value byte by byte, so the result does not depend on the host's byte order or on
// alignment.
uint32_t U32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// Returns the chunks up to the first one whose size runs past the file, and nothing when the RIFF
// or WEBP mark is missing. The RIFF size itself is not consulted.
std::vector<TWebPChunk> SplitWebP(const std::vector<uint8_t> &file) {
    std::vector<TWebPChunk> chunks;
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
        return chunks;
    for (size_t at = 12; at + 8 <= file.size();) {
        const size_t size = U32(file.data() + at + 4);
        // The loop condition guarantees at + 8 <= file.size(), so this subtraction cannot wrap,
        // whereas adding a huge size to at could on a 32-bit size_t.
        if (size > file.size() - at - 8)
            break;
        chunks.push_back({std::string(reinterpret_cast<const char *>(file.data() + at), 4),
                          std::vector<uint8_t>(file.begin() + long(at + 8), file.begin() + long(at + 8 + size))});
        // Odd payloads are followed by a padding byte that the size does not count: 5 bytes
        // advance by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

std::vector<uint8_t> ChunkBytes(const TWebPChunk &chunk) {
    std::vector<uint8_t> out(chunk.Tag.begin(), chunk.Tag.end());
    // The size written is that of the payload without the padding added below.
    PutU32(out, uint32_t(chunk.Payload.size()));
    out.insert(out.end(), chunk.Payload.begin(), chunk.Payload.end());
    if (chunk.Payload.size() & 1)
        out.push_back(0);
    return out;
}

std::vector<uint8_t> JoinWebP(const std::vector<TWebPChunk> &chunks) {
    std::vector<uint8_t> body;
    for (const TWebPChunk &chunk : chunks) {
        std::vector<uint8_t> bytes = ChunkBytes(chunk);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    // The RIFF size covers the WEBP mark as well, hence the 4.
    PutU32(file, uint32_t(body.size() + 4));
    file.insert(file.end(), {'W', 'E', 'B', 'P'});
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::vector<uint8_t> LibwebpBgra(const std::vector<uint8_t> &file, int32_t &width, int32_t &height) {
    int w = 0, h = 0;
    uint8_t *pixels = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
    width = w;
    height = h;
    if (!pixels)
        return {};
    std::vector<uint8_t> out(pixels, pixels + size_t(w) * size_t(h) * 4);
    WebPFree(pixels);
    return out;
}

// Fills raw with full-canvas frames at offset 0, 0, already composed by libwebp.
bool LibwebpAnimation(const std::vector<uint8_t> &file, TZendraRawAnimation &raw) {
    raw = {};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    // Only points at the caller's bytes, which must stay alive until the decoder is deleted.
    WebPData data = {file.data(), file.size()};
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return false;
    WebPAnimInfo info;
    bool ok = WebPAnimDecoderGetInfo(decoder, &info) != 0;
    raw.Width = int32_t(info.canvas_width);
    raw.Height = int32_t(info.canvas_height);
    raw.LoopCount = int32_t(info.loop_count);
    int previous = 0;
    while (ok && WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t *pixels = nullptr;
        int timestamp = 0;
        ok = WebPAnimDecoderGetNext(decoder, &pixels, &timestamp) != 0;
        // The decoder owns the pixels and reuses the buffer for the next frame, so they are copied
        // at once. Timestamps mark the end of each frame: 70 and then 110 give delays of 70 and
        // 40.
        if (ok)
            raw.Frames.push_back({0, 0, raw.Width, raw.Height,
                                  std::vector<uint8_t>(pixels, pixels + size_t(raw.Width) * size_t(raw.Height) * 4),
                                  timestamp - previous});
        previous = timestamp;
    }
    WebPAnimDecoderDelete(decoder);
    return ok;
}

// Splits the comparison in two by the reference alpha: exact keeps their opaque and clear pixels,
// near keeps the half-transparent ones. Every pixel a buffer does not test is filled from ours, so
// it cannot differ there.
std::string ComposedFrameDifference(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &theirs,
                                    int32_t width) {
    if (ours.size() != theirs.size())
        return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
    std::vector<uint8_t> exact = theirs, near = theirs;
    for (size_t p = 0; p + 3 < ours.size(); p += 4) {
        if (ours[p + 3] == 0 && theirs[p + 3] == 0) { // nothing shows: the colour is dropped when premultiplied
            for (int k = 0; k < 4; ++k)
                exact[p + k] = near[p + k] = ours[p + k];
            continue;
        }
        const bool opaqueOrClear = theirs[p + 3] == 0 || theirs[p + 3] == 255;
        for (int k = 0; k < 4; ++k) {
            // With their alpha at 128, our 101 against their 100 matches in exact and is left for
            // the near comparison.
            exact[p + k] = opaqueOrClear ? theirs[p + k] : ours[p + k];
            near[p + k] = opaqueOrClear ? ours[p + k] : theirs[p + k];
        }
    }
    std::string difference = PixelDifference(ours, exact, width);
    return difference.empty() ? PixelDifference(ours, near, width, 1) : difference;
}

} // namespace zendra::test
