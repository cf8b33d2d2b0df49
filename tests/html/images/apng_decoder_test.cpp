/*
 * Checks the animated PNG decoder against outside references and hand-built files. ImageMagick
 * writes stills in the various colour types and depths, which are wrapped as animations of one
 * frame and compared with libpng's reading. Animations from apngasm and apngopt must compose back
 * to their source pictures. For exact blending, disposal, timing and faults, the helpers in the
 * middle assemble small files chunk by chunk. The tests that call RunIn need the command-line
 * tools installed. Decoded pixels are B, G, R, A, while the hand-built frames are written as R, G,
 * B, A.
 */
#include "apng_decoder.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace zendra::test {
namespace {

// libpng's reading of a still PNG as straight B, G, R, A at 8 bits a channel.
bool LibpngBgra(const std::vector<uint8_t> &file, std::vector<uint8_t> &pixels, uint32_t &width) {
    // The simplified interface wants the struct zeroed and the version set before reading begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return false;
    // The format has to be set before the size is taken, since PNG_IMAGE_SIZE is worked out from
    // it. Reading then converts the picture to this format.
    image.format = PNG_FORMAT_BGRA;
    pixels.assign(PNG_IMAGE_SIZE(image), 0);
    width = image.width;
    // A row stride of 0 means rows packed without gaps, and the null background is allowed because
    // the format keeps alpha.
    return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// libpng's simplified reader converts 16-bit and keyed images with gamma; the plain reader with
// explicit transforms gives the samples' high bytes and the keys as alpha, as the format says.
bool LibpngBgraExact(const std::vector<uint8_t> &file, std::vector<uint8_t> &pixels, uint32_t &width) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The callback below must convert to a plain function pointer and so cannot capture anything;
    // the bytes and the read position reach it through this struct.
    struct TSource {
        const std::vector<uint8_t> &Bytes;
        size_t At = 0;
    } source{file};
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero. It
    // must therefore come before the first call that reads, and this branch has to free both
    // structs.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
        auto *s = static_cast<TSource *>(png_get_io_ptr(p));
        // png_error does not return, so a file that ends early never reaches the copy.
        if (s->At + n > s->Bytes.size())
            png_error(p, "short");
        std::memcpy(out, s->Bytes.data() + s->At, n);
        s->At += n;
    });
    png_read_info(png, info);
    // Turns palette entries into RGB, widens grey of 1, 2 or 4 bits to 8, and makes tRNS keys into
    // alpha.
    png_set_expand(png);
    // Keeps the high byte of each 16-bit sample without scaling.
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Adds an opaque alpha only where the image has none after the steps above, so a tRNS key or a
    // real alpha channel is kept.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    // Makes libpng merge the passes of an interlaced image into whole rows, which the test of
    // interlaced files relies on.
    png_set_interlace_handling(png);
    // Applies the transforms to the info struct, so each has to be requested before this call.
    png_read_update_info(png, info);
    width = png_get_image_width(png, info);
    uint32_t height = png_get_image_height(png, info);
    // Whatever the file's colour type, the transforms leave four bytes a pixel, which this size
    // and the row pointers depend on.
    pixels.assign(size_t(width) * height * 4, 0);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = pixels.data() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

TEST(ApngDecoder, EveryColourTypeAndDepthMatchesLibpng) {
    TScratchFolder dir;
    // A small picture with every level of grey and colour, and a transparent corner.
    ASSERT_EQ(RunIn(dir, "convert -size 19x7 gradient:red-blue \\( -size 19x7 gradient:white-black -rotate 90 "
                         "-resize 19x7! \\) -compose multiply -composite -fill none -draw 'color 0,0 reset' "
                         "-alpha set -channel A -fx 'i<3&&j<2?0:(i+j)/24' +channel src.png"),
              0);
    struct TCase {
        const char *Name;
        // In the define options, colour types 0, 2, 3, 4 and 6 are PNG's grey, RGB, palette, grey
        // with alpha, and RGBA.
        const char *Options; // for convert
    } cases[] = {
        {"grey 1", "-alpha off -colorspace gray -depth 1 -define png:color-type=0 -define png:bit-depth=1"},
        {"grey 2", "-alpha off -colorspace gray -depth 2 -define png:color-type=0 -define png:bit-depth=2"},
        {"grey 4", "-alpha off -colorspace gray -depth 4 -define png:color-type=0 -define png:bit-depth=4"},
        {"grey 8", "-alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=8"},
        {"grey 16", "-alpha off -colorspace gray -depth 16 -define png:color-type=0 -define png:bit-depth=16"},
        {"grey 8 with tRNS",
         "-alpha off -colorspace gray -transparent black -define png:color-type=0 -define png:bit-depth=8"},
        {"grey 16 with tRNS",
         "-alpha off -colorspace gray -depth 16 -transparent black -define png:color-type=0 -define png:bit-depth=16"},
        {"RGB 8", "-alpha off -define png:color-type=2 -define png:bit-depth=8"},
        {"RGB 16", "-alpha off -depth 16 -define png:color-type=2 -define png:bit-depth=16"},
        {"RGB 8 with tRNS", "-alpha off -transparent blue -define png:color-type=2 -define png:bit-depth=8"},
        {"RGB 16 with tRNS",
         "-alpha off -depth 16 -transparent blue -define png:color-type=2 -define png:bit-depth=16"},
        {"palette 1", "-alpha off -colors 2 -define png:color-type=3 -define png:bit-depth=1"},
        {"palette 2", "-alpha off -colors 4 -define png:color-type=3 -define png:bit-depth=2"},
        {"palette 4", "-alpha off -colors 16 -define png:color-type=3 -define png:bit-depth=4"},
        {"palette 8", "-alpha off -colors 200 -define png:color-type=3 -define png:bit-depth=8"},
        {"palette 8 with tRNS", "-colors 60 -define png:color-type=3 -define png:bit-depth=8"},
        {"grey and alpha 8", "-colorspace gray -define png:color-type=4 -define png:bit-depth=8"},
        {"grey and alpha 16", "-colorspace gray -depth 16 -define png:color-type=4 -define png:bit-depth=16"},
        {"RGBA 8", "-define png:color-type=6 -define png:bit-depth=8"},
        {"RGBA 16", "-depth 16 -define png:color-type=6 -define png:bit-depth=16"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The PNG: prefix fixes the output format. Each case overwrites out.png, so the file has
        // to be read before the next one.
        ASSERT_EQ(RunIn(dir, std::string("convert src.png ") + c.Options + " PNG:out.png"), 0);
        std::vector<uint8_t> still = ReadFileBytes(dir / "out.png"), reference;
        uint32_t width = 0;
        ASSERT_TRUE(LibpngBgraExact(still, reference, width));
        TZendraRawAnimation raw;
        // The still is wrapped as an animation because this decoder refuses a plain PNG.
        ASSERT_TRUE(DecodeBytes(StillToApng(still), raw));
        ASSERT_EQ(raw.Frames.size(), 1u);
        // PixelDifference gives an empty text when the pictures match, so a failure prints what
        // differs.
        EXPECT_EQ(PixelDifference(raw.Frames[0].Pixels, reference, raw.Width), "");
    }
    // ImageMagick writes what it was asked for: check one header of each kind.
    ASSERT_EQ(RunIn(dir, "convert src.png -alpha off -colorspace gray -depth 2 -define png:color-type=0 "
                         "-define png:bit-depth=2 PNG:g2.png && test \"$(identify -format '%[png:IHDR.bit-depth-orig]"
                         ",%[png:IHDR.color-type-orig]' g2.png)\" = 2,0"),
              0);
}

TEST(ApngDecoder, InterlacedImagesAreRefused) {
    TScratchFolder dir;
    ASSERT_EQ(RunIn(dir, "convert -size 9x9 gradient:red-blue -interlace PNG PNG:i.png"), 0);
    std::vector<uint8_t> still = ReadFileBytes(dir / "i.png"), reference;
    uint32_t width;
    // libpng can read the file, so it is sound, and the refusal below is down to the interlacing.
    ASSERT_TRUE(LibpngBgraExact(still, reference, width));
    TZendraRawAnimation raw;
    EXPECT_FALSE(DecodeBytes(StillToApng(still), raw));
    // A refused file must leave no frames behind.
    EXPECT_TRUE(raw.Frames.empty());
}

// apngasm takes whole frames and chooses sub-rectangles, blending and disposal itself; composed,
// every frame must come back as it was given.
TEST(ApngDecoder, ApngasmAndApngoptFramesComposeBackToTheirSources) {
    TScratchFolder dir;
    ASSERT_EQ(RunIn(dir, "for i in 1 2 3 4; do convert -size 24x16 xc:none -fill \"rgba($((i*60)),90,200,0.5)\" "
                         "-draw \"rectangle $((i*3)),2 $((i*3+8)),10\" -fill \"rgb(250,$((i*40)),0)\" "
                         "-draw \"rectangle 0,12 $((i*5)),15\" PNG32:f00$i.png; done && "
                         "apngasm anim.png f001.png 1 20 -l2 && apngopt anim.png opt.png"),
              0);
    std::vector<std::vector<uint8_t>> sources;
    for (int i = 1; i <= 4; ++i) {
        std::vector<uint8_t> pixels;
        uint32_t width;
        // The sources are written as 8-bit RGBA, so the simplified reader gives their samples
        // without the conversions described above.
        ASSERT_TRUE(LibpngBgra(ReadFileBytes(dir / ("f00" + std::to_string(i) + ".png")), pixels, width));
        sources.push_back(pixels);
    }
    // The second file is the first one rewritten by apngopt, so both must give the same four
    // pictures.
    for (const char *name : {"anim.png", "opt.png"}) {
        SCOPED_TRACE(name);
        TZendraRawAnimation raw;
        ASSERT_TRUE(DecodeBytes(ReadFileBytes(dir / name), raw));
        ASSERT_EQ(raw.Frames.size(), sources.size());
        EXPECT_EQ(raw.LoopCount, 2);
        for (size_t i = 0; i < sources.size(); ++i) {
            // The sources are whole 24 x 16 pictures, so each decoded frame must hold the whole
            // composed canvas and not just the rectangle it changed.
            EXPECT_EQ(PixelDifference(raw.Frames[i].Pixels, sources[i], raw.Width), "") << "frame " << i;
            // apngasm was given a delay of 1/20 s, which is 50 ms.
            EXPECT_EQ(raw.Frames[i].Delay, 50);
        }
    }
}

// A 2 x 1 APNG of RGBA frames, each given as (fcTL fields, straight R, G, B, A pixels).
struct TFrame {
    // The tests fill these fields by position, so their order is part of how the cases read: size,
    // offset, dispose, blend, pixels, then the delay as a fraction of a second.
    uint32_t W, H, X, Y;
    uint8_t Dispose, Blend;
    std::vector<uint8_t> Rgba;
    // The default delay is 1/10 s.
    uint16_t Num = 1, Den = 10;
};

std::vector<uint8_t> Rows(const TFrame &f) {
    std::vector<uint8_t> raw;
    // Rgba must hold at least W * H * 4 bytes, as the iterators are not checked. A 2 x 1 frame
    // gives nine bytes before compression.
    for (uint32_t y = 0; y < f.H; ++y) {
        // Each PNG row starts with its filter type; 0 means the bytes are stored unfiltered.
        raw.push_back(0);
        raw.insert(raw.end(), f.Rgba.begin() + y * f.W * 4, f.Rgba.begin() + (y + 1) * f.W * 4);
    }
    return ZlibCompress(raw);
}

std::vector<uint8_t> Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
    std::vector<uint8_t> d;
    PutU32BE(d, w);
    PutU32BE(d, h);
    // The two zeros are the compression and filter methods, the only ones PNG defines. With two
    // 4-byte sizes and these five bytes, the header data comes to 13 bytes.
    d.insert(d.end(), {depth, type, 0, 0, interlace});
    return d;
}

// defaultIsFrame: the first frame's data goes in IDAT after its fcTL; otherwise a separate opaque
// default image comes first, before any fcTL.
std::vector<uint8_t> BuildApng(const std::vector<TFrame> &frames, bool defaultIsFrame = true, uint32_t announced = 0,
                               uint32_t plays = 0) {
    std::vector<uint8_t> png = PngSignature();
    // The canvas is fixed at 2 x 1 pixels of 8-bit RGBA, and every frame passed in must be in that
    // format.
    AppendChunk(png, "IHDR", Header(2, 1, 8, 6));
    // An announced count of 0 means the real number of frames, so this helper cannot announce 0
    // itself.
    AppendChunk(png, "acTL", AnimationControl(announced ? announced : uint32_t(frames.size()), plays));
    if (!defaultIsFrame)
        AppendChunk(png, "IDAT", Rows({2, 1, 0, 0, 0, 0, {9, 9, 9, 255, 9, 9, 9, 255}}));
    // fcTL and fdAT chunks share one run of sequence numbers. Two frames with the first in IDAT
    // give fcTL 0, fcTL 1, fdAT 2; with a separate default image, a single frame gives fcTL 0,
    // fdAT 1.
    uint32_t sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const TFrame &f = frames[i];
        AppendChunk(png, "fcTL", FrameControl(sequence++, f.W, f.H, f.X, f.Y, f.Num, f.Den, f.Dispose, f.Blend));
        std::vector<uint8_t> data = Rows(f);
        if (i == 0 && defaultIsFrame) {
            AppendChunk(png, "IDAT", data);
        } else {
            // fdAT carries the same compressed data as IDAT would, after a 4-byte sequence number.
            // IDAT has none.
            std::vector<uint8_t> fd;
            PutU32BE(fd, sequence++);
            fd.insert(fd.end(), data.begin(), data.end());
            AppendChunk(png, "fdAT", fd);
        }
    }
    AppendChunk(png, "IEND", {});
    return png;
}

// Straight R, G, B, A of each composed frame.
std::vector<std::vector<uint8_t>> Composed(const std::vector<uint8_t> &png) {
    TZendraRawAnimation raw;
    std::vector<std::vector<uint8_t>> out;
    // A failed decode gives an empty list, which is what the case with a frame outside the canvas
    // expects. Swapping red and blue undoes itself, so RgbaToBgra also serves for the way back.
    if (DecodeBytes(png, raw))
        for (const TZendraRawAnimFrame &f : raw.Frames)
            out.push_back(RgbaToBgra(f.Pixels));
    return out;
}

TEST(ApngDecoder, ComposesByTheBlendAndDisposeTables) {
    using F = std::vector<std::vector<uint8_t>>;
    // red fills both pixels of the canvas; half (blue at alpha 128) and clear are one pixel each.
    // Drawing half over red gives 255 * 127 / 255 = 127 red and 128 blue.
    const std::vector<uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255}, half = {0, 0, 255, 128}, clear = {0, 0, 0, 0};
    // In the dispose cases the last frame is a clear pixel drawn with blend 1. It changes nothing
    // itself, so its picture shows exactly what the disposal before it left.
    struct TCase {
        const char *Name;
        std::vector<uint8_t> Png;
        F Frames;
    } cases[] = {
        {"blend 0 replaces, transparent pixels included",
         BuildApng({{2, 1, 0, 0, 0, 0, red}, {1, 1, 1, 0, 0, 0, clear}}), F{red, {255, 0, 0, 255, 0, 0, 0, 0}}},
        {"blend 1 draws over the canvas", BuildApng({{2, 1, 0, 0, 0, 0, red}, {1, 1, 0, 0, 0, 1, half}}),
         F{red, {127, 0, 128, 255, 255, 0, 0, 255}}},
        {"dispose 1 clears the frame's rectangle after it is shown",
         BuildApng({{2, 1, 0, 0, 0, 0, red}, {1, 1, 1, 0, 1, 0, {0, 255, 0, 255}}, {1, 1, 0, 0, 0, 1, clear}}),
         F{red, {255, 0, 0, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 0, 0, 0, 0}}},
        {"dispose 2 puts back the canvas before the frame",
         BuildApng({{2, 1, 0, 0, 0, 0, red}, {1, 1, 1, 0, 2, 0, {0, 255, 0, 255}}, {1, 1, 0, 0, 0, 1, clear}}),
         F{red, {255, 0, 0, 255, 0, 255, 0, 255}, red}},
        {"dispose 2 on the first frame counts as 1", BuildApng({{2, 1, 0, 0, 2, 0, red}, {1, 1, 0, 0, 0, 1, clear}}),
         F{red, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"a default image before the first fcTL is not a frame", BuildApng({{2, 1, 0, 0, 0, 0, red}}, false), F{red}},
        {"acTL announcing 2 of 3 frames keeps 2",
         BuildApng({{2, 1, 0, 0, 0, 0, red}, {2, 1, 0, 0, 0, 0, red}, {2, 1, 0, 0, 0, 0, red}}, true, 2), F{red, red}},
        {"a frame outside the canvas fails the decode", BuildApng({{2, 1, 0, 0, 0, 0, red}, {1, 1, 2, 0, 0, 0, red}}),
         F{}},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(Composed(c.Png), c.Frames) << c.Name;
}

TEST(ApngDecoder, DelaysAndPlays) {
    const std::vector<uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255};
    // A delay with denominator 0 counts in hundredths of a second, so 1/0 is 10 ms. 1/3 s is
    // rounded down to 333 ms.
    TFrame a{2, 1, 0, 0, 0, 0, red, 1, 0}, b{2, 1, 0, 0, 0, 0, red, 1, 3};
    // 0 plays means endless in the format, and the number is passed on unchanged as the loop
    // count.
    for (uint32_t plays : {0u, 2u}) {
        TZendraRawAnimation raw;
        ASSERT_TRUE(DecodeBytes(BuildApng({a, b}, true, 0, plays), raw));
        EXPECT_EQ(raw.LoopCount, int32_t(plays));
        ASSERT_EQ(raw.Frames.size(), 2u);
        EXPECT_EQ(raw.Frames[0].Delay, 10);
        EXPECT_EQ(raw.Frames[1].Delay, 333);
    }
}

TEST(ApngDecoder, StructuralFaultsFailTheDecode) {
    const std::vector<uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255};
    std::vector<uint8_t> good = BuildApng({{2, 1, 0, 0, 0, 0, red}});
    // The first chunk after IHDR (acTL, at 33) with its length made 2^31 and 2^32 - 1.
    auto withLength = [&](uint32_t length) {
        std::vector<uint8_t> png(good);
        // The chunk starts at 33 because the signature takes 8 bytes and the IHDR chunk 25:
        // length, type, 13 bytes of data and a CRC. Lengths are stored with the high byte first,
        // so k = 0 takes the top 8 bits.
        for (int k = 0; k < 4; ++k)
            png[33 + k] = uint8_t(length >> (24 - 8 * k));
        return png;
    };
    // The last 12 bytes are the whole IEND chunk, which has no data; it is cut off so that more
    // chunks can follow the frame.
    std::vector<uint8_t> secondHeader(good.begin(), good.end() - 12);
    // The file began as 2 x 1. The new header claims 64 x 64, and the fcTL after it fits only that
    // size, so accepting the second header would mix two canvas sizes.
    AppendChunk(secondHeader, "IHDR", Header(64, 64, 8, 6));
    AppendChunk(secondHeader, "fcTL", FrameControl(9, 64, 64, 0, 0, 1, 10, 0, 0));
    AppendChunk(secondHeader, "IEND", {});
    std::vector<uint8_t> grey = PngSignature();
    AppendChunk(grey, "IHDR", Header(2, 1, 1, 0));
    // The key is a 16-bit sample even for 1-bit grey. Value 1 is white here, so white pixels
    // become transparent.
    AppendChunk(grey, "tRNS", {0, 1});
    AppendChunk(grey, "acTL", AnimationControl(1, 0));
    AppendChunk(grey, "fcTL", FrameControl(0, 2, 1, 0, 0, 1, 10, 0, 0));
    // The first byte is the filter type. The pixels are the top two bits of 0x40, which are 0 and
    // then 1.
    AppendChunk(grey, "IDAT", ZlibCompress({0, 0x40})); // black, white
    AppendChunk(grey, "IEND", {});
    // A valid still without an acTL chunk, so only the missing animation can make the decode fail.
    std::vector<uint8_t> plain = PngSignature();
    AppendChunk(plain, "IHDR", Header(2, 1, 8, 6));
    AppendChunk(plain, "IDAT", Rows({2, 1, 0, 0, 0, 0, red}));
    AppendChunk(plain, "IEND", {});
    struct TCase {
        const char *Name;
        std::vector<uint8_t> Png;
        bool Decodes;
    } cases[] = {
        {"good", good, true},
        {"a chunk length of 2^31", withLength(0x80000000u), false},
        {"a chunk length of 2^32 - 1", withLength(0xFFFFFFFFu), false},
        {"a second IHDR with another size", secondHeader, false},
        {"an interlaced header",
         [] {
             std::vector<uint8_t> png = PngSignature();
             AppendChunk(png, "IHDR", Header(2, 1, 8, 6, 1));
             AppendChunk(png, "acTL", AnimationControl(1, 0));
             return png;
         }(),
         false},
        {"a plain PNG is not animated", plain, false},
        {"1-bit grey with key 1", grey, true},
    };
    for (const TCase &c : cases) {
        TZendraRawAnimation raw;
        EXPECT_EQ(DecodeBytes(c.Png, raw), c.Decodes) << c.Name;
    }
    // Black stays opaque; white matches the key, so its alpha is 0 while its colour is kept.
    EXPECT_EQ(Composed(grey), (std::vector<std::vector<uint8_t>>{{0, 0, 0, 255, 255, 255, 255, 0}}));
    TReadOnlyStream stream(good.data(), good.size());
    EXPECT_TRUE(IsApngData(&stream));
    // The check must put the stream back where it was, so that a decoder can then read from the
    // signature on.
    EXPECT_EQ(stream.Position(), 0u);
}

} // namespace
} // namespace zendra::test
