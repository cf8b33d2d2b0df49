/*
 * Decodes an animated PNG chunk by chunk, drawing its frames one after another on a single canvas.
 * DecodeApngFrames() reads the chunks, and TChunkLoop keeps the state between them, gathering a
 * frame's compressed data until the next fcTL or IEND has it drawn. A drawn frame is held back as
 * composed and goes to the recorder only when its successor is about to be drawn, or at the end.
 * Its disposal follows the recording, so the recorder sees the frame as shown and the successor
 * starts from the disposed canvas.
 */
#include "apng_decoder.h"

#include "frame_assembly.h"
#include "png_image_data.h"
#include "png_stream_reading.h"

#include <algorithm>

namespace zendra {

namespace {

// Bounds the search in IsApngData() when neither acTL nor image data turns up.
constexpr int kProbeChunks = 32;
// 256 MB. It caps only what is reserved ahead; a larger frame still grows the buffer.
constexpr uint64_t kMaxImageDataReserve = uint64_t(256) << 20;
// Any other dispose value leaves the canvas as the frame left it.
constexpr uint8_t kDisposeBackground = 1, kDisposePrevious = 2;
constexpr uint8_t kBlendOver = 1;

struct TFrameControl {
    int32_t Width = 0, Height = 0, XOffset = 0, YOffset = 0;
    int32_t Delay = 0; // milliseconds
    uint8_t DisposeOp = 0, BlendOp = 0;
};

// The state of one decode, shared by the chunk loop and the drawing functions.
struct TZendraApngContext {
    TZendraPngFormat Format;
    bool HeaderSeen = false;
    bool FrameLimitReached = false;
    TZendraFrameBuffer Canvas, SavedCanvas;
    TZendraFrameRecorder Recorder;
    // Must be set before IHDR is read, since ReadHeader() passes it to Recorder.Start().
    size_t Budget = kAnimationFrameBudget;
    std::vector<uint8_t> Row; // one blended row
    // The last frame drawn on the canvas, not yet appended nor disposed: appended as a copy when
    // another frame follows, and with the canvas itself when none does.
    bool Composed = false;
    TFrameControl ComposedControl;
    uint8_t ComposedDispose = 0;
};

// Stop ends the reading and goes on to finish the frames recorded so far; Fail abandons the whole
// decode.
enum class TStep { Continue, Stop, Fail };

// The chunk's header: a length PNG allows and the type.
bool ReadChunkHeader(TStream &stream, uint32_t &length, uint8_t (&type)[4]) {
    return ReadU32BE(stream, length) && length <= kMaxPngChunkLength && stream.Read(type, 4) == 4;
}

// IHDR: the canvas and the pixel format; one header per file.
bool ReadHeader(TZendraApngContext &png, const std::vector<uint8_t> &data) {
    if (png.HeaderSeen || data.size() < 13)
        return false;
    TZendraPngFormat &f = png.Format;
    f.CanvasWidth = int32_t(GetU32BE(data, 0));
    f.CanvasHeight = int32_t(GetU32BE(data, 4));
    f.BitDepth = data[8];
    f.ColorType = data[9];
    f.InterlaceMethod = data[12];
    png.HeaderSeen = true;
    // The recorder starts only with a header that passed the check.
    return PngHeaderValid(f) && png.Recorder.Start(png.Canvas, f.CanvasWidth, f.CanvasHeight, png.Budget);
}

void ReadPalette(TZendraPngFormat &f, const std::vector<uint8_t> &data) {
    // Three bytes an entry, at most 256 entries; a cut-off last entry is dropped.
    f.PaletteCount = int32_t(std::min<size_t>(data.size() / 3, 256));
    for (int32_t i = 0; i < f.PaletteCount; ++i) {
        std::copy_n(data.begin() + i * 3, 3, f.Palette.begin() + i * 4);
        // Opaque until tRNS says otherwise. A PLTE after the tRNS would reset the alphas, so the
        // order of the chunks matters.
        f.Palette[size_t(i) * 4 + 3] = 255;
    }
    f.HasPalette = true;
}

// The colour type decides how the bytes are read, so IHDR must have come before. Data too short
// for a grey or RGB key is ignored.
void ReadTransparency(TZendraPngFormat &f, const std::vector<uint8_t> &data) {
    if (f.ColorType == pctGrey && data.size() >= 2) {
        f.HasGreyKey = true;
        f.GreyKey = GetU16BE(data, 0);
    } else if (f.ColorType == pctRgb && data.size() >= 6) {
        f.HasColorKey = true;
        f.RedKey = GetU16BE(data, 0);
        f.GreenKey = GetU16BE(data, 2);
        f.BlueKey = GetU16BE(data, 4);
    } else if (f.ColorType == pctPalette) {
        // Limited by both counts: with 16 colours and 4 alpha bytes, entries 4 to 15 stay opaque.
        // Before PLTE the count is 0 and nothing is applied.
        size_t entries = std::min<size_t>(size_t(f.PaletteCount), data.size());
        for (size_t i = 0; i < entries; ++i)
            f.Palette[i * 4 + 3] = data[i];
    }
}

bool ReadFrameControl(const std::vector<uint8_t> &data, TFrameControl &fc) {
    if (data.size() < 26)
        return false;
    // Bytes 0 to 3 hold the sequence number, which is not read.
    fc.Width = int32_t(GetU32BE(data, 4));
    fc.Height = int32_t(GetU32BE(data, 8));
    fc.XOffset = int32_t(GetU32BE(data, 12));
    fc.YOffset = int32_t(GetU32BE(data, 16));
    int32_t numerator = GetU16BE(data, 20), denominator = GetU16BE(data, 22);
    // A fraction of a second in whole milliseconds: 1/30 gives 33. A zero denominator counts as
    // 100, so 5/0 gives 50. The largest product, 65,535,000, fits 32 bits.
    fc.Delay = numerator * 1000 / (denominator == 0 ? 100 : denominator);
    fc.DisposeOp = data[24];
    fc.BlendOp = data[25];
    // A size above 2,147,483,647 turns negative in the cast and is refused here; such an offset is
    // refused by DecodePendingFrame().
    return fc.Width > 0 && fc.Height > 0;
}

// Appends the composed frame, copied, and disposes of it; false when the frame limit refused it.
bool AppendComposed(TZendraApngContext &png) {
    // Nothing is waiting before the first frame, which is no error.
    if (!png.Composed)
        return true;
    png.Composed = false;
    // Recorded before the disposal below, which would wipe the frame from the canvas.
    if (!png.Recorder.Add(png.Canvas, png.ComposedControl.Delay)) {
        png.FrameLimitReached = true;
        return false;
    }
    const TFrameControl &fc = png.ComposedControl;
    // Disposal changes these pixels too, so they are reported as touched for the frame that
    // follows.
    if (png.ComposedDispose == kDisposeBackground || png.ComposedDispose == kDisposePrevious)
        png.Recorder.Touch(fc.XOffset, fc.YOffset, fc.Width, fc.Height);
    if (png.ComposedDispose == kDisposeBackground)
        ClearFrameRect(png.Canvas, png.Format.CanvasWidth, png.Format.CanvasHeight, fc.XOffset, fc.YOffset, fc.Width,
                       fc.Height);
    else if (png.ComposedDispose == kDisposePrevious)
        RestoreFrameBytes(png.Canvas, png.SavedCanvas);
    return true;
}

// Appends the last composed frame with the canvas itself; nothing is disposed after it.
void AppendLastComposed(TZendraApngContext &png) {
    if (png.Composed && !png.Recorder.Add(png.Canvas, png.ComposedControl.Delay))
        png.FrameLimitReached = true;
    png.Composed = false;
}

// Decodes the frame's rows straight onto the canvas: copied over it, or blended through one row.
bool DrawFrameRows(TZendraApngContext &png, const std::vector<uint8_t> &collected, const TFrameControl &fc) {
    // Writes straight into the canvas, so the caller must have checked that the frame's rectangle
    // lies inside it.
    const TZendraPngFormat &f = png.Format;
    TZendraPngRowDecoder rows;
    if (!rows.Start(f, collected, fc.Width, fc.Height))
        return false;
    bool blend = fc.BlendOp == kBlendOver;
    if (blend)
        png.Row.resize(size_t(fc.Width) * 4);
    for (int32_t y = 0; y < fc.Height; ++y) {
        // Four bytes a pixel: on a canvas 100 wide, a frame at (10, 5) starts its first row at (5
        // * 100 + 10) * 4 = 2040.
        uint8_t *target = png.Canvas.data() + (size_t(fc.YOffset + y) * size_t(f.CanvasWidth) + size_t(fc.XOffset)) * 4;
        if (!rows.NextRow(blend ? png.Row.data() : target))
            return false;
        // The row is composited as a frame of height 1, so blending needs no buffer for the whole
        // frame.
        if (blend)
            CompositeFrame(png.Canvas, f.CanvasWidth, png.Row.data(), png.Row.size(), fc.XOffset, fc.YOffset + y,
                           fc.Width, 1, true);
    }
    return true;
}

// Appends the frame before, then draws the pending frame onto the canvas.
bool DecodePendingFrame(TZendraApngContext &png, const std::vector<uint8_t> &collected, const TFrameControl &fc,
                        bool firstFrame) {
    const TZendraPngFormat &f = png.Format;
    // The offsets are tested first and then subtracted in 64 bits, so no sum can overflow: on a
    // canvas 100 wide, offset 90 allows a width of up to 10. A frame without image data fails as
    // well.
    if (fc.XOffset < 0 || fc.YOffset < 0 || fc.Width > int64_t(f.CanvasWidth) - fc.XOffset ||
        fc.Height > int64_t(f.CanvasHeight) - fc.YOffset || collected.empty())
        return false;
    // A refused frame is not a failure here; FrameLimitReached tells the chunk loop to stop.
    if (!AppendComposed(png))
        return true;
    // Before the first frame there is no earlier picture to go back to, so its rectangle is
    // cleared instead.
    uint8_t dispose = firstFrame && fc.DisposeOp == kDisposePrevious ? kDisposeBackground : fc.DisposeOp;
    // Saved after the frame before was disposed of and before this one is drawn; AppendComposed()
    // restores exactly this state.
    if (dispose == kDisposePrevious)
        CopyFrameBytes(png.Canvas, png.SavedCanvas);
    // Comes after AppendComposed(), so that the rectangle counts for this frame and not for the
    // one before.
    png.Recorder.Touch(fc.XOffset, fc.YOffset, fc.Width, fc.Height);
    if (!DrawFrameRows(png, collected, fc))
        return false;
    png.Composed = true;
    png.ComposedControl = fc;
    png.ComposedDispose = dispose;
    return true;
}

// Follows the chunks in file order. A frame is pending from its fcTL until the next fcTL or IEND,
// which draws it from Collected.
class TChunkLoop {
public:
    explicit TChunkLoop(TZendraApngContext &png) : Png(png) {}

    // One chunk's data by its type.
    TStep Take(const uint8_t (&type)[4], const std::vector<uint8_t> &data) {
        if (ChunkTypeIs(type, "IHDR"))
            return ReadHeader(Png, data) ? TStep::Continue : TStep::Fail;
        if (ChunkTypeIs(type, "PLTE"))
            ReadPalette(Png.Format, data);
        else if (ChunkTypeIs(type, "tRNS"))
            ReadTransparency(Png.Format, data);
        else if (ChunkTypeIs(type, "acTL"))
            return TakeAnimationControl(data);
        else if (ChunkTypeIs(type, "fcTL"))
            return TakeFrameControl(data);
        else if (ChunkTypeIs(type, "IDAT"))
            DefaultImageSeen = true;
        else if (ChunkTypeIs(type, "IEND")) {
            // No fcTL follows the last frame, so IEND draws it; it stays composed for
            // AppendLastComposed().
            if (FramePending && !DecodePendingFrame(Png, Collected, Control, FirstFrame))
                return TStep::Fail;
            return TStep::Stop;
        }
        return TStep::Continue;
    }

    // Where in this chunk the pending frame's image data starts (an IDAT that is the first frame,
    // an fdAT after its sequence number), or -1 when the chunk holds none of it.
    int64_t ImageDataOffset(const uint8_t (&type)[4], uint32_t length) {
        if (ChunkTypeIs(type, "IDAT")) {
            DefaultImageSeen = true;
            // Without an fcTL before it, the default image is not part of the animation, and its
            // data is not gathered.
            return FramePending && DefaultImageIsFrame ? 0 : -1;
        }
        // The first 4 bytes are the sequence number, so at least 5 are needed to hold any image
        // data.
        return ChunkTypeIs(type, "fdAT") && FramePending && length >= 5 ? 4 : -1;
    }

    bool AnimationControlSeen = false;
    uint32_t FrameCount = 0, PlayCount = 0;
    std::vector<uint8_t> Collected; // the pending frame's image data

private:
    TStep TakeAnimationControl(const std::vector<uint8_t> &data) {
        if (data.size() < 8)
            return TStep::Fail;
        AnimationControlSeen = true;
        FrameCount = GetU32BE(data, 0);
        PlayCount = GetU32BE(data, 4);
        return TStep::Continue;
    }

    TStep TakeFrameControl(const std::vector<uint8_t> &data) {
        // The frame before must be drawn first, because its Control and Collected are overwritten
        // below.
        if (FramePending) {
            if (!DecodePendingFrame(Png, Collected, Control, FirstFrame))
                return TStep::Fail;
            if (Png.FrameLimitReached)
                return TStep::Stop;
            FirstFrame = false;
        }
        FramePending = false;
        // Clearing keeps the capacity, so the next frame's data reuses the buffer.
        Collected.clear();
        if (!ReadFrameControl(data, Control))
            return TStep::Fail;
        FramePending = true;
        // An fcTL ahead of any IDAT makes the default image the first frame.
        if (!DefaultImageSeen)
            DefaultImageIsFrame = true;
        return TStep::Continue;
    }

    TZendraApngContext &Png;
    TFrameControl Control;
    bool FirstFrame = true, FramePending = false, DefaultImageSeen = false, DefaultImageIsFrame = false;
};

// Measures by seeking to the end and returns the stream to where it was.
uint64_t BytesLeft(TStream &stream) {
    uint64_t at = stream.Position(), end = stream.Seek(0, TSeekOrigin::End);
    stream.SetPosition(at);
    return end > at ? end - at : 0;
}

// Reads length bytes of image data onto the end of collected. The first growth reserves room for
// the rest of the stream, so a frame spread over many chunks is gathered without reallocating.
bool ReadImageData(TStream &stream, uint32_t length, std::vector<uint8_t> &collected) {
    size_t at = collected.size();
    // The larger of the two, so this chunk fits even where the cap is below its length.
    if (collected.capacity() < at + length)
        collected.reserve(at + std::max<uint64_t>(length, std::min(BytesLeft(stream), kMaxImageDataReserve)));
    collected.resize(at + length);
    return stream.Read(collected.data() + at, length) == length;
}

} // namespace

// An acTL counts only ahead of the first IDAT, so the search ends there. The stream's position is
// restored whatever the answer.
bool IsApngData(TStream *stream) {
    if (!stream)
        return false;
    uint64_t at = stream->Position();
    bool found = false;
    if (ReadPngSignature(*stream)) {
        uint32_t length;
        uint8_t type[4];
        for (int i = 0; i < kProbeChunks && ReadChunkHeader(*stream, length, type); ++i) {
            if (ChunkTypeIs(type, "acTL"))
                found = true;
            if (found || ChunkTypeIs(type, "IDAT") || ChunkTypeIs(type, "IEND"))
                break;
            // Past the data and the 4-byte checksum to the next chunk's header.
            stream->Seek(int64_t(length) + 4, TSeekOrigin::Current);
        }
    }
    stream->SetPosition(at);
    return found;
}

bool DecodeApngFrames(TStream *stream, TZendraRawAnimation &raw, size_t budget) {
    raw = {};
    raw.Failure = TZendraFrameFailure::NotThisFormat;
    if (!stream)
        return false;
    uint64_t at = stream->Position();
    if (!ReadPngSignature(*stream)) {
        // Only a missing signature rewinds the stream; later exits leave it where reading stopped.
        stream->SetPosition(at);
        return false;
    }
    // From here on a failure means damage, unless the recorder gives a reason of its own.
    raw.Failure = TZendraFrameFailure::Damaged;
    TZendraApngContext png;
    png.Budget = budget;
    TChunkLoop loop(png);
    std::vector<uint8_t> data;
    uint32_t length;
    uint8_t type[4];
    for (;;) {
        if (!ReadU32BE(*stream, length))
            break;
        if (length > kMaxPngChunkLength)
            return false;
        // Checked before a buffer is sized by the length. A cut-off stream ends the loop without
        // failing: frames already drawn are kept, the one still being gathered is dropped.
        if (stream->Read(type, 4) != 4 || BytesLeft(*stream) < length)
            break;
        int64_t imageData = loop.ImageDataOffset(type, length);
        if (imageData >= 0) {
            stream->Seek(imageData, TSeekOrigin::Current);
            if (!ReadImageData(*stream, length - uint32_t(imageData), loop.Collected))
                break;
            // The checksum is skipped here because continue bypasses the seek at the loop's end.
            stream->Seek(4, TSeekOrigin::Current);
            continue;
        }
        data.resize(length);
        if (stream->Read(data.data(), length) != length)
            break;
        TStep step = loop.Take(type, data);
        if (step == TStep::Fail) {
            if (png.Recorder.Failure() != TZendraFrameFailure::None)
                raw.Failure = png.Recorder.Failure();
            return false;
        }
        if (step == TStep::Stop)
            break;
        stream->Seek(4, TSeekOrigin::Current); // the checksum
    }
    // Also needed after a cut-off stream, where a drawn frame may still be waiting.
    AppendLastComposed(png);
    const bool overBudget = png.Recorder.OverBudget();
    // The play count is unsigned, so it is capped to fit; 0 stays 0, which repeats forever.
    png.Recorder.Finish(raw, int32_t(std::min<uint32_t>(loop.PlayCount, INT32_MAX)));
    // Frames without an acTL are discarded, as is everything recorded once the budget is exceeded.
    if (!loop.AnimationControlSeen || raw.Frames.empty() || overBudget) {
        raw = {};
        raw.Failure = overBudget ? TZendraFrameFailure::OverBudget : TZendraFrameFailure::Damaged;
        return false;
    }
    // The announced count can only shorten the result: of 5 frames, a count of 3 keeps 3, while 8
    // or 0 keeps all 5.
    if (loop.FrameCount > 0 && loop.FrameCount < raw.Frames.size())
        raw.Frames.resize(loop.FrameCount);
    return true;
}

} // namespace zendra
