/*
 * Checks the GIF decoder in two ways: against hand-built files whose frames are spelled out as
 * letters or counts, and against an independent composition made from giflib's raw indices. Since
 * the decoder yields changed rectangles, frames are first composed to whole canvases, by
 * coalescing them all or by showing one at a time, before pixels are compared. The tool-made files
 * are also compared with ImageMagick's coalesced output. Those tests need a shell with ImageMagick
 * and gifsicle, and work in scratch folders.
 */
#include "gif_builder.h"
#include "gif_decoder.h"
#include "image_fixtures.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace zendra::test {
namespace {

// Palette: 0 black, 1 red, 2 green, 3 blue.
const std::vector<uint8_t> kPalette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// One letter per pixel: '.' transparent, 'k' black, 'r', 'g', 'b'; '?' anything else.
std::string Letters(const TZendraFrameBuffer &px) {
    std::string s;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        // Pixels are B, G, R, A in memory, so alpha lands in the top byte and opaque red reads
        // 0xFFFF0000. Transparent means all four bytes are zero: a pixel with alpha 0 but leftover
        // colour shows as '?', which makes the comparison fail.
        uint32_t v = uint32_t(px[i]) | px[i + 1] << 8 | px[i + 2] << 16 | uint32_t(px[i + 3]) << 24;
        s += v == 0            ? '.'
             : v == 0xFF000000 ? 'k'
             : v == 0xFFFF0000 ? 'r'
             : v == 0xFF00FF00 ? 'g'
             : v == 0xFF0000FF ? 'b'
                               : '?';
    }
    return s;
}

std::vector<std::string> FrameLetters(const std::vector<uint8_t> &gif, int32_t *loops = nullptr) {
    TReadOnlyStream stream(gif.data(), gif.size());
    TZendraRawAnimation raw;
    std::vector<std::string> frames;
    // A failed decode gives an empty list and leaves loops untouched, so a case that expects no
    // frames is written as an empty V.
    if (!DecodeGifFrames(&stream, raw))
        return frames;
    // CoalesceFrames changes raw in place and returns a reference to it, so the range stays alive
    // for the whole loop.
    for (const TZendraRawAnimFrame &f : CoalesceFrames(raw).Frames)
        frames.push_back(Letters(f.Pixels));
    if (loops)
        *loops = raw.LoopCount;
    return frames;
}

// Each case spells every expected frame row by row over the whole screen. In the disposal 3 case,
// green over "rr" shows "gr"; the canvas then goes back to "rr" before blue lands on the second
// pixel, giving "rb" and not "gb".
TEST(GifDecoder, ComposesByTheDisposalTable) {
    using V = std::vector<std::string>;
    struct TCase {
        const char *Name;
        std::vector<uint8_t> Gif;
        // An image that fails adds no entry here, while the frames before it are still expected.
        // With one good image and one broken one, the list has a single string.
        V Frames;
    } cases[] = {
        {"a transparent index leaves what earlier frames left",
         TGifBuilder(2, 2, kPalette)
             .Image(0, 0, 2, 2, {1, 1, 1, 1})
             .Control(0, 0, 0)
             .Image(0, 0, 2, 2, {0, 2, 0, 3})
             .Bytes(),
         V{"rrrr", "rgrb"}},
        {"disposal 2 clears the rectangle for the next frame",
         TGifBuilder(2, 2, kPalette).Control(2, -1, 0).Image(0, 0, 2, 1, {1, 1}).Image(0, 1, 1, 1, {3}).Bytes(),
         V{"rr..", "..b."}},
        {"disposal 3 puts back the canvas before the frame",
         TGifBuilder(2, 1, kPalette)
             .Image(0, 0, 2, 1, {1, 1})
             .Control(3, -1, 0)
             .Image(0, 0, 1, 1, {2})
             .Image(1, 0, 1, 1, {3})
             .Bytes(),
         V{"rr", "gr", "rb"}},
        {"the canvas starts transparent; an image partly off the screen is clipped",
         TGifBuilder(2, 2, kPalette).Image(1, 1, 2, 2, {1, 2, 3, 1}).Bytes(), V{"...r"}},
        {"an image of width 0 consumes its data and gives no frame",
         TGifBuilder(1, 1, kPalette).Image(0, 0, 0, 1, {}).Image(0, 0, 1, 1, {2}).Bytes(), V{"g"}},
        {"LZW data ending before the end code without filling the image fails that image",
         TGifBuilder(2, 1, kPalette).Image(0, 0, 2, 1, {1, 1}).Image(0, 0, 2, 1, {2}, false).Bytes(), V{"rr"}},
        {"a code equal to the next free code right after a clear fails the image",
         TGifBuilder(1, 1, kPalette).Image(0, 0, 1, 1, {1}).ImageCodes(0, 0, 1, 1, {4, 6, 5}).Bytes(), V{"r"}},
        {"an early end code leaves the pixels it did not reach as the canvas had them",
         TGifBuilder(2, 2, kPalette)
             .Image(0, 0, 2, 2, {1, 1, 1, 1})
             .ImageCodes(0, 0, 2, 2, {4, 2, 4, 3, 5})
             .ImageCodes(0, 0, 2, 2, {4, 2, 5})
             .Bytes(),
         V{"rrrr", "gbrr", "gbrr"}},
        {"an early end code on an empty canvas leaves it transparent",
         TGifBuilder(2, 2, kPalette).ImageCodes(0, 0, 2, 2, {4, 2, 5}).Bytes(), V{"g..."}},
        {"an early end code with index 0 transparent leaves the rest as it was",
         TGifBuilder(2, 1, kPalette)
             .Image(0, 0, 2, 1, {1, 1})
             .Control(0, 0, 0)
             .ImageCodes(0, 0, 2, 1, {4, 3, 5})
             .Bytes(),
         V{"rr", "br"}},
        {"an end code before any index fails", TGifBuilder(1, 1, kPalette).ImageCodes(0, 0, 1, 1, {4, 5}).Bytes(), V{}},
        {"GIF87a is read", TGifBuilder(1, 1, kPalette, "GIF87a").Image(0, 0, 1, 1, {3}).Bytes(), V{"b"}},
    };
    // The case's name is printed on a mismatch, since the letters alone do not tell which rule
    // broke.
    for (const TCase &c : cases)
        EXPECT_EQ(FrameLetters(c.Gif), c.Frames) << c.Name;
}

// The loop count is expected as the file stores it, with 0 for endless play, and a file without
// the extension plays once. Two frames with different delays show that each control block applies
// to its own image.
TEST(GifDecoder, LoopCountsAndDelays) {
    struct TCase {
        const char *Name;
        int Loop; // -1 no extension
        int32_t Expected;
    } cases[] = {{"no NETSCAPE2.0: once", -1, 1}, {"0: forever", 0, 0}, {"3: three times", 3, 3}};
    for (const TCase &c : cases) {
        TGifBuilder gif(1, 1, kPalette);
        if (c.Loop >= 0)
            gif.Loop(uint16_t(c.Loop));
        // GIF delays count hundredths of a second and the decoder reports milliseconds, so 7
        // becomes 70. A delay of 0 must come through as 0, not raised to some minimum.
        gif.Control(0, -1, 7).Image(0, 0, 1, 1, {1}).Control(0, -1, 0).Image(0, 0, 1, 1, {2});
        std::vector<uint8_t> bytes = gif.Bytes();
        TReadOnlyStream stream(bytes.data(), bytes.size());
        TZendraRawAnimation raw;
        ASSERT_TRUE(DecodeGifFrames(&stream, raw)) << c.Name;
        EXPECT_EQ(raw.LoopCount, c.Expected) << c.Name;
        // Stops here on a wrong count, because the next lines index both frames.
        ASSERT_EQ(raw.Frames.size(), 2u);
        EXPECT_EQ(raw.Frames[0].Delay, 70);
        EXPECT_EQ(raw.Frames[1].Delay, 0);
    }
}

TEST(GifDecoder, ProbeRestoresThePosition) {
    // One full signature, one with a wrong last letter and one too short to hold six bytes.
    for (const char *signature : {"GIF89a", "GIF89b", "GIF"}) {
        std::vector<uint8_t> bytes(signature, signature + std::strlen(signature));
        TReadOnlyStream stream(bytes.data(), bytes.size());
        EXPECT_EQ(IsGifData(&stream), std::string(signature) == "GIF89a") << signature;
        // The probe must leave the stream at its start whatever it answered, as the decoder reads
        // the same stream next. A signature with nothing after it passes the probe and still fails
        // to decode.
        EXPECT_EQ(stream.Position(), 0u);
        TZendraRawAnimation raw;
        EXPECT_FALSE(DecodeGifFrames(&stream, raw));
    }
    EXPECT_FALSE(IsGifData(nullptr));
}

// Frames keep only what they change: a 1080p animation of small changes plays whole (as whole
// canvases, 32 frames filled the budget), while a screen that alone fills the budget fails clearly.
TEST(GifDecoder, FramesWithinTheBudgetPlayWholeAndAScreenPastItFails) {
    TGifBuilder full(1920, 1080, kPalette);
    // The last dot, i = 99, sits at (1881, 990), so all of them lie on the screen and none is lost
    // to clipping.
    for (int i = 0; i < 100; ++i)
        full.Image(uint16_t(i * 19), uint16_t(i * 10), 1, 1, {uint8_t(1 + i % 3)});
    std::vector<uint8_t> bytes = full.Bytes();
    TReadOnlyStream stream(bytes.data(), bytes.size());
    TZendraRawAnimation raw;
    ASSERT_TRUE(DecodeGifFrames(&stream, raw));
    EXPECT_EQ(raw.Frames.size(), 100u);
    // One hundred frames of one pixel at 4 bytes each.
    EXPECT_EQ(raw.Bytes, 400u);

    // One canvas of this size takes 16384 * 4096 * 4 = 268435456 bytes, however small the images
    // on it are.
    TGifBuilder huge(16384, 4096, kPalette);
    for (int i = 0; i < 3; ++i)
        huge.Image(0, 0, 1, 1, {uint8_t(1 + i)});
    bytes = huge.Bytes();
    // Confirms that the file itself is tiny, so the failure below comes from the declared screen
    // and not from the amount of data.
    ASSERT_LT(bytes.size(), 200u);
    TReadOnlyStream small(bytes.data(), bytes.size());
    // raw still holds the 100 frames of the first decode, so the empty list checked below also
    // shows that a failure leaves no earlier frames behind.
    EXPECT_FALSE(DecodeGifFrames(&small, raw));
    EXPECT_EQ(raw.Failure, TZendraFrameFailure::OverBudget);
    EXPECT_TRUE(raw.Frames.empty());
}

// The composition rules applied to giflib's raw indices: a transparent start, disposal 2 to
// transparent, disposal 3 back to the canvas before the frame.
// Each composed frame goes to the callback as it is made; the answer is false when giflib fails.
bool ComposeFromGiflib(const std::string &path, int32_t &loops,
                       const std::function<void(const TZendraFrameBuffer &)> &each) {
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    // DGifSlurp can fail after the file was opened, and the handle then still has to be closed. No
    // frame has reached the callback by this point.
    if (!gif || DGifSlurp(gif) != GIF_OK) {
        if (gif)
            DGifCloseFile(gif, &error);
        return false;
    }
    int w = gif->SWidth, h = gif->SHeight;
    TZendraFrameBuffer canvas(size_t(w) * h * 4, 0), saved;
    // Without a NETSCAPE2.0 block the animation plays once.
    loops = 1;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage &image = gif->SavedImages[i];
        for (int e = 0; e < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock &b = image.ExtensionBlocks[e];
            // The name and its data arrive as two consecutive blocks. The data block holds an id
            // byte and then the count, low byte first: 1, 3, 0 means 3.
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < image.ExtensionBlockCount)
                loops = image.ExtensionBlocks[e + 1].Bytes[1] | image.ExtensionBlocks[e + 1].Bytes[2] << 8;
        }
        // These defaults stand when the image has no control block: nothing is disposed of, and no
        // index equals NO_TRANSPARENT_COLOR.
        GraphicsControlBlock gcb{0, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const GifImageDesc &d = image.ImageDesc;
        // An image's own palette takes precedence over the screen's.
        const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        // The copy has to be taken before this image is painted, or there would be nothing to go
        // back to.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS)
            saved = canvas;
        for (int y = 0; y < d.Height; ++y) {
            int row = y; // DGifSlurp puts interlaced rows in their places itself
            for (int x = 0; x < d.Width; ++x) {
                int cx = d.Left + x, cy = d.Top + row;
                int index = image.RasterBits[size_t(y) * d.Width + x];
                // Pixels past the right or bottom edge are clipped, and transparent ones keep what
                // the canvas already shows.
                if (cx >= w || cy >= h || index == gcb.TransparentColor)
                    continue;
                uint8_t *px = canvas.data() + (size_t(cy) * w + cx) * 4;
                GifColorType c = map->Colors[index];
                px[0] = c.Blue, px[1] = c.Green, px[2] = c.Red, px[3] = 255;
            }
        }
        // The frame is shown after painting and before its disposal, which affects only the next
        // frame. The callback gets the working canvas itself, so it must copy whatever it wants to
        // keep.
        each(canvas);
        // Clears only the part of the rectangle on the screen. The other disposal modes leave the
        // canvas as painted.
        if (gcb.DisposalMode == DISPOSE_BACKGROUND)
            for (int y = d.Top; y < std::min(h, d.Top + d.Height); ++y)
                for (int x = d.Left; x < std::min(w, d.Left + d.Width); ++x)
                    std::memset(canvas.data() + (size_t(y) * w + x) * 4, 0, 4);
        else if (gcb.DisposalMode == DISPOSE_PREVIOUS)
            canvas = saved;
    }
    DGifCloseFile(gif, &error);
    return true;
}

// Collects a copy of each composed frame. When giflib fails the list is empty and loops keeps the
// caller's value.
std::vector<TZendraFrameBuffer> ComposeFromGiflib(const std::string &path, int32_t &loops) {
    std::vector<TZendraFrameBuffer> frames;
    ComposeFromGiflib(path, loops, [&](const TZendraFrameBuffer &frame) { frames.push_back(frame); });
    return frames;
}

TEST(GifDecoder, MatchesGiflibAndImageMagickOnToolMadeFiles) {
    TScratchFolder dir;
    // Six frames of a noisy, moving picture in 256 colours; gifsicle cuts them into sub-rectangles
    // with transparency and disposal.
    ASSERT_EQ(RunIn(dir, "convert -seed 7 -size 40x30 plasma:red-blue +noise Gaussian -colors 200 base.png && "
                         "for i in 0 1 2 3 4 5; do convert base.png -roll +$((i*3))+$((i*2)) "
                         "-fill blue -draw \"rectangle $((i*5)),4 $((i*5+6)),12\" f$i.gif; done && "
                         "gifsicle --colors 256 --delay 4 --loopcount=3 f?.gif > anim.gif && "
                         "gifsicle -O3 anim.gif > opt.gif && gifsicle --interlace opt.gif > inter.gif && "
                         "gifsicle --disposal=previous opt.gif > prev.gif && "
                         "gifsicle -O2 --disposal=background anim.gif > back.gif"),
              0);
    // The same animation as whole frames, optimized, interlaced, and with previous and background
    // disposal forced, so each composition path meets real encoder output.
    for (const char *name : {"anim.gif", "opt.gif", "inter.gif", "prev.gif", "back.gif"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = ReadFileBytes(dir / name);
        TZendraRawAnimation raw;
        // DecodeBytes also coalesces, so raw.Frames hold whole canvases that can be set against
        // the reference directly.
        ASSERT_TRUE(DecodeBytes(bytes, raw));
        int32_t loops = -1;
        std::vector<TZendraFrameBuffer> reference = ComposeFromGiflib(dir / name, loops);
        ASSERT_EQ(raw.Frames.size(), reference.size());
        EXPECT_EQ(raw.LoopCount, loops);
        for (size_t i = 0; i < reference.size(); ++i) {
            EXPECT_EQ(PixelDifference(raw.Frames[i].Pixels, reference[i], raw.Width), "") << "frame " << i;
            EXPECT_EQ(raw.Frames[i].Delay, 40);
        }
        // ImageMagick's coalesced frames agree wherever a pixel was ever painted (it starts from
        // the background colour where the format starts transparent).
        std::string rgba = std::string(name) + ".rgba";
        ASSERT_EQ(RunIn(dir, std::string("convert ") + name + " -coalesce -depth 8 RGBA:" + rgba), 0);
        std::vector<uint8_t> coalesced = RgbaToBgra(ReadFileBytes(dir / rgba));
        // ImageMagick writes all frames one after another into a single file; the offset i *
        // ours.size() below relies on this total.
        ASSERT_EQ(coalesced.size(), raw.Frames.size() * raw.Frames[0].Pixels.size());
        for (size_t i = 0; i < raw.Frames.size(); ++i) {
            const TZendraFrameBuffer &ours = raw.Frames[i].Pixels;
            size_t differ = 0;
            // Pixels that are still transparent in our frame are skipped.
            for (size_t p = 0; p < ours.size(); p += 4)
                if (ours[p + 3] != 0 && std::memcmp(&ours[p], &coalesced[i * ours.size() + p], 4) != 0)
                    ++differ;
            EXPECT_EQ(differ, 0u) << "frame " << i;
        }
    }
}

// A long animation as real ones are: one whole picture, then small moving changes under every
// disposal, with and without a transparent index. Each composed frame is compared as it comes.
TEST(GifDecoder, EightHundredFramesAt640x421MatchGiflibEveryOne) {
    constexpr uint16_t kWidth = 640, kHeight = 421, kBox = 24;
    TGifBuilder gif(kWidth, kHeight, kPalette);
    gif.Loop(0);
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight);
    // The pattern shifts from row to row, so a row or column put in the wrong place changes the
    // pixels.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t((i * 7 + i / kWidth) % 4);
    gif.Control(0, -1, 4).Image(0, 0, kWidth, kHeight, picture);
    std::vector<uint8_t> box(size_t(kBox) * kBox);
    for (int frame = 1; frame < 800; ++frame) {
        for (size_t i = 0; i < box.size(); ++i)
            box[i] = uint8_t((i + size_t(frame)) % 4);
        // Disposal cycles through 0..3 and every third frame makes index 0 transparent, so all
        // combinations come up every 12 frames. The box may start up to 12 pixels from the right
        // or bottom edge, less than its side of 24, so some boxes are clipped.
        gif.Control(frame % 4, frame % 3 == 0 ? 0 : -1, 4)
            .Image(uint16_t(frame * 13 % (kWidth - kBox / 2)), uint16_t(frame * 7 % (kHeight - kBox / 2)), kBox, kBox,
                   box);
    }
    TScratchFolder dir;
    // giflib opens a path, so the file is written out and both decoders read the same bytes.
    WriteFileBytes(dir / "long.gif", gif.Bytes());
    const std::vector<uint8_t> bytes = ReadFileBytes(dir / "long.gif");
    TReadOnlyStream stream(bytes.data(), bytes.size());
    TZendraRawAnimation raw;
    ASSERT_TRUE(DecodeGifFrames(&stream, raw));
    ASSERT_EQ(raw.Frames.size(), 800u);
    // A canvas is 1077760 bytes and a box 2304, so the picture and 799 boxes come to about 2.9
    // million bytes, against 862 million for 800 canvases.
    EXPECT_LT(raw.Bytes, size_t(16) << 20) << "changed rectangles, not 800 canvases";
    TZendraFrameComposer composer;
    int32_t index = 0, loops = -1;
    ASSERT_TRUE(ComposeFromGiflib(dir / "long.gif", loops, [&](const TZendraFrameBuffer &reference) {
        // ASSERT leaves only this callback, not the test; it keeps a surplus reference frame from
        // indexing past the decoded ones.
        ASSERT_LT(index, 800);
        const TZendraFrameBuffer &ours = composer.Show(raw, index);
        if (ours != reference) { // the difference is described only when there is one
            EXPECT_EQ(PixelDifference(ours, reference, raw.Width), "") << "frame " << index;
        }
        ++index;
    }));
    // Catches giflib giving fewer frames than the decoder, which the callback alone would not
    // notice.
    EXPECT_EQ(index, 800);
    EXPECT_EQ(raw.LoopCount, loops);
}

} // namespace
} // namespace zendra::test
