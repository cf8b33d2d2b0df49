/*
 * Walks the chunks of a WebP file held in memory and composes its frames on one canvas, handing
 * each composed state to a recorder. The canvas header must precede the frames; each frame is
 * wrapped as a small WebP file of its own, decoded, blended in, recorded and, if its flags ask,
 * cleared afterwards. TAnimationWalk carries the canvas, recorder and header values from chunk to
 * chunk. Frames taken before a malformed chunk are kept, whereas a stream error or lack of memory
 * drops them all. A separate entry point decodes a whole file to premultiplied pixels.
 */
#include "webp_animation.h"
#include "frame_assembly.h"
#include "webp_decoder.h"

#include <cstring>
#include <new>

namespace zendra {

namespace {

// Chunk header: tag, payload size; payloads are padded to an even length.
constexpr size_t kChunkHeader = 8;
// From the start of a chunk: VP8X flags at 8 (animation bit 0x02), canvas width - 1 at 12 and
// height - 1 at 15 (24-bit); ANIM loop count at 12 (16-bit); ANMF x / 2 at 8, y / 2 at 11, width - 1
// at 14, height - 1 at 17, duration at 20 (24-bit), flags at 23 (0x02 no blend, 0x01 dispose), the
// frame's chunks from 24.
constexpr uint8_t kAnimationFlag = 0x02;
// The least ANMF payload, 17, is the 16 bytes of frame fields plus at least one byte of image
// chunks.
constexpr size_t kVp8xPayload = 10, kAnimPayload = 6, kAnmfPayload = 17, kAnmfHeader = 16;
constexpr uint8_t kNoBlend = 0x02, kDispose = 0x01;
constexpr size_t kMaxAnimationFile = 2147483647;
// The wrapper DecodeWebPFrame puts around a frame: RIFF header (12) and a VP8X chunk (18).
constexpr size_t kFrameWrapper = 30;

uint32_t U24(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}
uint32_t U32(const uint8_t *p) {
    return U24(p) | uint32_t(p[3]) << 24;
}
void PutU24(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
}
void PutU32(uint8_t *p, uint32_t v) {
    PutU24(p, v), p[3] = uint8_t(v >> 24);
}

bool ReadRest(TStream &stream, std::vector<uint8_t> &bytes) {
    // Seeking to the end measures the stream, and the position is put back before reading and
    // again after it. More than 20 bytes must remain, which also covers the signature bytes that
    // the caller compares without a length test.
    const uint64_t at = stream.Position(), end = stream.Seek(0, TSeekOrigin::End);
    stream.SetPosition(at);
    if (end <= at || end - at <= 20 || end - at > kMaxAnimationFile)
        return false;
    bytes.resize(size_t(end - at));
    const bool whole = stream.Read(bytes.data(), bytes.size()) == bytes.size();
    stream.SetPosition(at);
    return whole;
}

// The state of one walk. Started tells the first accepted frame, which starts the recorder, from
// later ones; Frame holds the pixels of the image being composed, and Canvas persists between
// frames.
struct TAnimationWalk {
    bool Animated = false, HaveCanvas = false, Started = false;
    int32_t CanvasWidth = 0, CanvasHeight = 0, LoopCount = 0;
    TZendraFrameBuffer Canvas, Frame;
    TZendraFrameRecorder Recorder;
    size_t Budget = kAnimationFrameBudget;
};

// Stop ends the walk but lets the frames recorded so far be delivered; Fail rejects the whole file
// at once.
enum class TStep { Next, Stop, Fail };

TStep TakeFrame(const std::vector<uint8_t> &bytes, size_t chunk, size_t payload, TAnimationWalk &walk) {
    if (!walk.HaveCanvas)
        return TStep::Stop;
    if (!walk.Animated)
        return TStep::Fail;
    if (payload < kAnmfPayload)
        return TStep::Stop;
    const uint8_t *p = bytes.data() + chunk;
    // Offsets are stored halved and sizes less one: a stored x of 5 and width of 99 mean x = 10
    // and w = 100. The largest 24-bit value doubled still fits int32_t.
    const int32_t x = int32_t(U24(p + 8)) * 2, y = int32_t(U24(p + 11)) * 2;
    const int32_t w = int32_t(U24(p + 14)) + 1, h = int32_t(U24(p + 17)) + 1;
    const int32_t duration = int32_t(U24(p + 20));
    const uint8_t flags = p[23];
    // Touching the canvas edge is allowed: x = 10 with w = 90 fits a width of 100, and w = 91 ends
    // the walk.
    if (int64_t(x) + w > walk.CanvasWidth || int64_t(y) + h > walk.CanvasHeight)
        return TStep::Stop;
    if (!walk.Started && !walk.Recorder.Start(walk.Canvas, walk.CanvasWidth, walk.CanvasHeight, walk.Budget))
        return TStep::Stop;
    walk.Started = true;
    // The frame's own chunks begin 24 bytes into the ANMF chunk, after its 8-byte header and 16
    // bytes of fields.
    if (!DecodeWebPFrame(bytes.data(), bytes.size(), chunk + kChunkHeader + kAnmfHeader, payload - kAnmfHeader, w, h,
                         walk.Frame))
        return TStep::Stop;
    CompositeFrame(walk.Canvas, walk.CanvasWidth, walk.Frame.data(), walk.Frame.size(), x, y, w, h,
                   (flags & kNoBlend) == 0);
    // The canvas is recorded after blending and before any disposal, so the frame is stored as it
    // should be shown.
    walk.Recorder.Touch(x, y, w, h);
    if (!walk.Recorder.Add(walk.Canvas, duration))
        return TStep::Stop;
    if (flags & kDispose) {
        // The clearing belongs to the next frame's changes. Touching the rectangle after Add
        // reports it for that frame, even if the next image covers another area.
        walk.Recorder.Touch(x, y, w, h);
        ClearFrameRect(walk.Canvas, walk.CanvasWidth, walk.CanvasHeight, x, y, w, h);
    }
    return TStep::Next;
}

bool WalkAnimation(const std::vector<uint8_t> &bytes, TZendraRawAnimation &raw, size_t budget) {
    TAnimationWalk walk;
    walk.Budget = budget;
    const size_t size = bytes.size();
    // Chunks start after the 12-byte RIFF header. Its size field is not consulted; the buffer's
    // length bounds the walk.
    size_t at = 12;
    // Skipping a missing padding byte can leave at one past size, so at <= size is tested before
    // the unsigned subtraction, which would otherwise wrap.
    while (at <= size && size - at >= kChunkHeader) {
        const uint8_t *header = bytes.data() + at;
        const uint32_t declared = U32(header + 4);
        // A chunk that claims more than the remaining bytes ends the walk, even if part of its
        // payload is there.
        if (declared > 0x7fffffffu || declared > size - at - kChunkHeader)
            break;
        const size_t payload = declared;
        // Just the first usable VP8X chunk sets the canvas; a later one is skipped, so the size
        // cannot change under the frames.
        if (std::memcmp(header, "VP8X", 4) == 0 && !walk.HaveCanvas && payload >= kVp8xPayload) {
            walk.HaveCanvas = true;
            walk.Animated = (header[8] & kAnimationFlag) != 0;
            walk.CanvasWidth = int32_t(U24(header + 12)) + 1;
            walk.CanvasHeight = int32_t(U24(header + 15)) + 1;
        } else if (std::memcmp(header, "ANIM", 4) == 0 && payload >= kAnimPayload) {
            // The last ANIM chunk reached wins, wherever it stands, because the count is used only
            // when the walk finishes.
            walk.LoopCount = int32_t(header[12] | header[13] << 8);
        } else if (std::memcmp(header, "ANMF", 4) == 0) {
            const TStep step = TakeFrame(bytes, at, payload, walk);
            // raw stays as the caller prepared it, so a file whose animation flag is off is
            // reported as NotThisFormat, not Damaged.
            if (step == TStep::Fail)
                return false;
            if (step == TStep::Stop)
                break;
        }
        // The padding byte of an odd payload may be missing at the very end: the walk ends there.
        at += kChunkHeader + payload + (payload & 1);
    }
    // Held in a local because raw is reset below before the reason is stored in it.
    const TZendraFrameFailure failure = walk.Recorder.Failure();
    walk.Recorder.Finish(raw, walk.LoopCount);
    if (!walk.Animated || raw.Frames.empty() || failure != TZendraFrameFailure::None) {
        raw = {};
        raw.Failure = failure != TZendraFrameFailure::None ? failure : TZendraFrameFailure::Damaged;
        return false;
    }
    return true;
}

} // namespace

bool IsAnimatedWebPData(TStream *stream) {
    if (!stream)
        return false;
    try {
        const uint64_t at = stream->Position();
        uint8_t head[24];
        const bool whole = stream->Read(head, sizeof head) == sizeof head;
        stream->SetPosition(at);
        // The flags are at byte 20, after the 12-byte RIFF header and the 8-byte chunk header.
        return whole && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0 &&
               std::memcmp(head + 12, "VP8X", 4) == 0 && (head[20] & kAnimationFlag) != 0;
    } catch (const EStreamError &) {
        return false;
    }
}

bool DecodeAnimatedWebPFrames(TStream *stream, TZendraRawAnimation &raw, size_t budget) {
    raw = {};
    // Set in advance so that the early returns below already carry their reason.
    raw.Failure = TZendraFrameFailure::NotThisFormat;
    std::vector<uint8_t> bytes;
    try {
        if (!stream || !ReadRest(*stream, bytes))
            return false;
        if (std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
            return false;
        return WalkAnimation(bytes, raw, budget);
    } catch (const EStreamError &) {
    } catch (const std::bad_alloc &) {
    }
    // Reached only from the two handlers; raw may be partly filled by then, so it is reset.
    raw = {};
    raw.Failure = TZendraFrameFailure::Damaged;
    return false;
}

bool DecodeWebPFrame(const uint8_t *bytes, size_t size, size_t offset, size_t length, int32_t width, int32_t height,
                     std::vector<uint8_t> &pixels) {
    pixels.clear();
    // offset is checked before size - offset is formed, so that cannot wrap. The length limit
    // keeps the wrapped file, 30 bytes longer, below 2^31 bytes.
    if (width < 1 || height < 1 || length < 1 || offset > size || length > size - offset || length >= 2147483618u)
        return false;
    std::vector<uint8_t> file(length + kFrameWrapper, 0);
    uint8_t *p = file.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size counts from byte 8 on: length + 30 - 8 = length + 22.
    PutU32(p + 4, uint32_t(length + 22));
    std::memcpy(p + 8, "WEBPVP8X", 8);
    PutU32(p + 16, 10);
    p[20] = 0x10; // alpha present
    PutU24(p + 24, uint32_t(width - 1));
    PutU24(p + 27, uint32_t(height - 1));
    std::memcpy(p + kFrameWrapper, bytes + offset, length);
    int32_t w = 0, h = 0;
    pixels = WebPDecode(file.data(), file.size(), w, h);
    // The decoded size must match the frame's fields, since the caller composes the pixels with
    // that width and height.
    if (pixels.empty() || w != width || h != height) {
        pixels.clear();
        return false;
    }
    return true;
}

bool DecodeWebPPremultiplied(const uint8_t *data, size_t length, int32_t &width, int32_t &height,
                             std::vector<uint8_t> &pixels) {
    pixels = length < 1 ? std::vector<uint8_t>() : WebPDecode(data, length, width, height);
    if (pixels.empty()) {
        width = height = 0;
        return false;
    }
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        // Scaling by 255 / 255 changes nothing, so opaque pixels are skipped.
        if (a == 255)
            continue;
        // Adding 127 rounds to the nearest value: 100 at alpha 129 gives (12900 + 127) / 255 = 51,
        // where plain division would give 50.
        for (int k = 0; k < 3; ++k)
            pixels[i + k] = a == 0 ? 0 : uint8_t((pixels[i + k] * a + 127) / 255);
    }
    return true;
}

} // namespace zendra
