/*
 * Turns a GIF stream into composed frames. DecodeGifFrames checks the signature, reads the screen
 * header and global palette, starts the recorder and then walks the blocks: extensions leave their
 * values in the shared context, and an image is unpacked to palette indices, drawn on the canvas
 * and recorded. The order within an image matters, since the frame must be recorded after drawing
 * but before its disposal changes the canvas for the next one. An image that cannot be read ends
 * the walk, and frames recorded before it are kept unless the budget was passed.
 */
#include "gif_decoder.h"

#include "frame_assembly.h"
#include "gif_stream_reading.h"

#include <algorithm>
#include <cstring>

namespace zendra {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21, kImageSeparator = 0x2C;
constexpr uint8_t kGraphicControlLabel = 0xF9, kApplicationLabel = 0xFF;
constexpr int32_t kDisposeBackground = 2, kDisposePrevious = 3;

// Values of a graphic control extension, which hold for the next image only. Transparent is -1
// when no index is transparent, a value no uint8_t index can equal.
struct TGraphicControl {
    int32_t Delay = 0; // milliseconds
    int32_t Disposal = 0;
    int32_t Transparent = -1;
    bool Present = false;
};

// State of one decode, shared by the reading steps. LoopCount stays 1 unless a NETSCAPE2.0 block
// sets it; Indices and SavedCanvas are refilled from image to image.
struct TZendraGifContext {
    TStream &Stream;
    bool HasGlobalPalette = false;
    TZendraGifPalette GlobalPalette{};
    int32_t CanvasWidth = 0, CanvasHeight = 0;
    int32_t LoopCount = 1;
    TZendraFrameBuffer Canvas, SavedCanvas;
    TGraphicControl Pending;
    std::vector<uint8_t> Data, Indices;
    TZendraFrameRecorder Recorder;
    bool ImageTooLarge = false;
};

bool HasGifSignature(const uint8_t (&b)[6]) {
    return std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0;
}

// A sub-block header of the expected size; otherwise the header and what follows are skipped.
bool ExpectBlockSize(TStream &stream, uint8_t expected) {
    uint8_t size;
    if (!ReadStreamByte(stream, size))
        return false;
    if (size == expected)
        return true;
    stream.Seek(size, TSeekOrigin::Current);
    SkipSubBlocks(stream);
    return false;
}

void ReadGraphicControl(TZendraGifContext &gif) {
    if (!ExpectBlockSize(gif.Stream, 4))
        return;
    uint8_t b[5]; // packed, delay low, delay high, transparent index, terminator
    // Four bytes are enough: a stream that ends before the terminator still gives its values.
    if (gif.Stream.Read(b, 5) < 4)
        return;
    gif.Pending.Present = true;
    gif.Pending.Disposal = (b[0] >> 2) & 7;
    // Hundredths of a second, low byte first, to milliseconds: bytes 10 and 0 give 100, and the
    // largest result is 655350.
    gif.Pending.Delay = (b[1] | b[2] << 8) * 10;
    gif.Pending.Transparent = (b[0] & 1) ? b[3] : -1;
}

void ReadApplication(TZendraGifContext &gif) {
    if (!ExpectBlockSize(gif.Stream, 11))
        return;
    char name[11];
    if (gif.Stream.Read(name, 11) != 11)
        return;
    if (std::memcmp(name, "NETSCAPE2.0", 11) != 0) {
        SkipSubBlocks(gif.Stream);
        return;
    }
    uint8_t length, block[255];
    // Reads on to the zero-length terminator, so that the block loop resumes at the next block. A
    // length byte is at most 255, which block can hold.
    while (ReadStreamByte(gif.Stream, length) && length != 0) {
        if (gif.Stream.Read(block, length) != length)
            return;
        if (length == 3 && block[0] == 1)
            gif.LoopCount = block[1] | block[2] << 8;
    }
}

void ReadExtension(TZendraGifContext &gif) {
    uint8_t label;
    if (!ReadStreamByte(gif.Stream, label))
        return;
    if (label == kGraphicControlLabel)
        ReadGraphicControl(gif);
    else if (label == kApplicationLabel)
        ReadApplication(gif);
    else
        SkipSubBlocks(gif.Stream);
}

// Source row i of an image goes to target row map[i] within it.
std::vector<int32_t> RowMap(int32_t height, bool interlaced) {
    std::vector<int32_t> map;
    map.reserve(size_t(height));
    if (!interlaced) {
        for (int32_t row = 0; row < height; ++row)
            map.push_back(row);
        return map;
    }
    // First row and step of the four interlace passes. For height 10 the stored rows go to 0, 8,
    // 4, 2, 6, 1, 3, 5, 7, 9; each row appears once, so the map has height entries.
    static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t row = kStart[pass]; row < height; row += kStep[pass])
            map.push_back(row);
    return map;
}

// Opaque palette colours onto the canvas, clipped to it; the transparent index, and the pixels an
// image ended before, leave the canvas as it was.
void DrawIndices(TZendraGifContext &gif, const TZendraGifPalette &palette, uint16_t left, uint16_t top, int32_t width,
                 int32_t height, bool interlaced, int32_t transparent) {
    std::vector<int32_t> map = RowMap(height, interlaced);
    const size_t decoded = gif.Indices.size();
    for (int32_t i = 0; i < height && size_t(i) * size_t(width) < decoded; ++i) {
        int64_t row = int64_t(map[size_t(i)]) + top;
        if (row < 0 || row >= gif.CanvasHeight)
            continue;
        // Limited by the image width, the canvas's right edge and the indices left: with width 10
        // and 25 indices, row 2 draws at most 5 pixels.
        const int64_t columns =
            std::min<int64_t>({width, int64_t(gif.CanvasWidth) - left, int64_t(decoded - size_t(i) * size_t(width))});
        const uint8_t *index = gif.Indices.data() + size_t(i) * size_t(width);
        uint8_t *d = gif.Canvas.data() + (size_t(row) * size_t(gif.CanvasWidth) + size_t(left)) * 4;
        for (int64_t k = 0; k < columns; ++k) {
            if (index[k] == transparent)
                continue;
            const uint8_t *rgb = palette.data() + size_t(index[k]) * 3;
            uint8_t *px = d + k * 4;
            // The palette holds red, green, blue; the canvas holds blue, green, red, alpha.
            px[0] = rgb[2], px[1] = rgb[1], px[2] = rgb[0], px[3] = 255;
        }
    }
}

// One image after its separator; false stops the block loop.
bool ReadImage(TZendraGifContext &gif) {
    uint16_t left, top, width, height;
    uint8_t packed;
    TStream &s = gif.Stream;
    if (!ReadWordLE(s, left) || !ReadWordLE(s, top) || !ReadWordLE(s, width) || !ReadWordLE(s, height) ||
        !ReadStreamByte(s, packed))
        return false;
    bool hasLocal = packed & 0x80, interlaced = packed & 0x40;
    int32_t localEntries = 1 << ((packed & 7) + 1);
    uint8_t minimumCodeSize;
    // An image without area gives no frame, but its palette, code size and data must still be
    // passed over to reach the next block, and it uses up the pending control.
    if (width == 0 || height == 0) {
        if (hasLocal)
            s.Seek(localEntries * 3, TSeekOrigin::Current);
        if (!ReadStreamByte(s, minimumCodeSize))
            return false;
        SkipSubBlocks(s);
        gif.Pending = {};
        return true;
    }
    int64_t pixels = int64_t(width) * height;
    // Tested before LzwDecode, which allocates one byte for each pixel.
    if (pixels > kMaxFramePixels) {
        gif.ImageTooLarge = true;
        return false;
    }
    TZendraGifPalette palette;
    if (hasLocal) {
        if (!ReadColorTable(s, localEntries, palette))
            return false;
    } else if (gif.HasGlobalPalette) {
        palette = gif.GlobalPalette;
    } else {
        return false;
    }
    if (!ReadStreamByte(s, minimumCodeSize))
        return false;
    ReadSubBlocks(s, gif.Data);
    if (!LzwDecode(gif.Data, minimumCodeSize, gif.Indices, pixels))
        return false;
    TGraphicControl control = gif.Pending.Present ? gif.Pending : TGraphicControl{};
    // Saved before drawing, as the restore below needs the canvas without this image.
    if (control.Disposal == kDisposePrevious)
        CopyFrameBytes(gif.Canvas, gif.SavedCanvas);
    DrawIndices(gif, palette, left, top, width, height, interlaced, control.Transparent);
    gif.Recorder.Touch(left, top, width, height);
    if (!gif.Recorder.Add(gif.Canvas, control.Delay))
        return false;
    // Named after Add so that the area counts for the next frame, whose stored rectangle must also
    // carry the pixels the disposal resets.
    if (control.Disposal == kDisposeBackground || control.Disposal == kDisposePrevious)
        gif.Recorder.Touch(left, top, width, height);
    if (control.Disposal == kDisposeBackground)
        ClearFrameRect(gif.Canvas, gif.CanvasWidth, gif.CanvasHeight, left, top, width, height);
    else if (control.Disposal == kDisposePrevious)
        RestoreFrameBytes(gif.Canvas, gif.SavedCanvas);
    gif.Pending = {};
    return true;
}

} // namespace

bool IsGifData(TStream *stream) {
    if (!stream)
        return false;
    uint64_t at = stream->Position();
    uint8_t b[6];
    bool yes = stream->Read(b, 6) == 6 && HasGifSignature(b);
    stream->SetPosition(at);
    return yes;
}

bool DecodeGifFrames(TStream *stream, TZendraRawAnimation &raw, size_t maxFrames, size_t budget) {
    raw = {};
    raw.Failure = TZendraFrameFailure::NotThisFormat;
    if (!stream)
        return false;
    uint64_t at = stream->Position();
    uint8_t signature[6];
    if (stream->Read(signature, 6) != 6)
        return false;
    if (!HasGifSignature(signature)) {
        stream->SetPosition(at);
        return false;
    }
    raw.Failure = TZendraFrameFailure::Damaged;
    uint16_t width, height;
    uint8_t screen[3]; // packed, background index, aspect
    if (!ReadWordLE(*stream, width) || !ReadWordLE(*stream, height) || stream->Read(screen, 3) != 3)
        return false;
    TZendraGifContext gif{*stream};
    gif.CanvasWidth = width;
    gif.CanvasHeight = height;
    if (screen[0] & 0x80) {
        if (!ReadColorTable(*stream, 1 << ((screen[0] & 7) + 1), gif.GlobalPalette))
            return false;
        gif.HasGlobalPalette = true;
    }
    // On failure, Finish is what passes the recorder's reason on to raw.
    if (!gif.Recorder.Start(gif.Canvas, width, height, budget)) {
        gif.Recorder.Finish(raw, 0);
        return false;
    }
    uint8_t block;
    while (gif.Recorder.FrameCount() < maxFrames && ReadStreamByte(*stream, block)) {
        // Stray zero bytes between blocks are passed over.
        if (block == 0)
            continue;
        // Anything but an extension or an image, such as the trailer 0x3B, ends the loop, as does
        // an image that fails.
        if (block == kExtensionIntroducer)
            ReadExtension(gif);
        else if (block != kImageSeparator || !ReadImage(gif))
            break;
    }
    // Taken before Finish, which empties the recorder.
    const bool overBudget = gif.Recorder.OverBudget(), none = gif.Recorder.FrameCount() == 0;
    gif.Recorder.Finish(raw, gif.LoopCount);
    // Passing the budget drops even the frames already kept, while an oversized image decides the
    // failure only when no frame came before it.
    if (overBudget || none) {
        raw = {};
        raw.Failure = overBudget          ? TZendraFrameFailure::OverBudget
                      : gif.ImageTooLarge ? TZendraFrameFailure::TooLarge
                                          : TZendraFrameFailure::Damaged;
        return false;
    }
    return true;
}

} // namespace zendra
