// The base canvas's shared services: ids, surfaces and their size cap, tiling, PNG (and its writer in
// bands of rows) and BMP export.
#include "canvas_test_support.h"

#include <png.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "png_writer.h"

namespace zendra::test {
namespace {

// Checks the services of the base canvas through the Cairo backend. TRecordingCanvas counts
// surface and image calls, which shows when a request is refused early and how many draws a tiling
// takes. Exported pictures go to memory and are compared byte by byte (BMP) or decoded again with
// libpng (PNG). ReadPng does that decoding, fed by ReadPngBytes from a TPngSource. Captures must
// be saved between BeginCapture and EndCapture, since the pixels can't be read afterwards.
struct TRecordingCanvas : TZendraCairoCanvas {
    int Surfaces = 0, Draws = 0;
    std::unique_ptr<TZendraSurface> CreateSurface(int32_t w, int32_t h) override {
        ++Surfaces;
        return TZendraCairoCanvas::CreateSurface(w, h);
    }
    void DrawImage(TZendraImageHandle image, float x, float y, float w, float h) override {
        ++Draws;
        TZendraCairoCanvas::DrawImage(image, x, y, w, h);
    }
    // The shared tiling body (SVG images keep it), which the backend replaces for raster images.
    void DrawImageTiled(TZendraImageHandle image, float ox, float oy, float tw, float th, float ax, float ay, float aw,
                        float ah) override {
        // The qualified call skips the Cairo override, so the tiles come back through DrawImage
        // above and are counted.
        TZendraCanvas::DrawImageTiled(image, ox, oy, tw, th, ax, ay, aw, ah);
    }
};

TEST(ZendraCanvas, CanvasesGetConsecutiveIds) {
    TZendraCairoCanvas a, b;
    // Holds only while no other canvas is made between the two, as the ids come from one shared
    // sequence.
    EXPECT_EQ(b.CanvasId(), a.CanvasId() + 1);
}

TEST(ZendraCanvas, MakeSurfaceRefusesMoreThanThePixelCapWithoutAsking) {
    TRecordingCanvas canvas;
    // 8193 * 8192 is one column of 8192 pixels more than 8192 * 8192. Surfaces staying at 0 shows
    // that the check comes before the backend is asked.
    EXPECT_EQ(canvas.MakeSurface(8193, 8192), nullptr);
    EXPECT_EQ(canvas.MakeSurface(0, 5), nullptr);
    EXPECT_EQ(canvas.Surfaces, 0);
    auto surface = canvas.MakeSurface(3, 2);
    ASSERT_NE(surface, nullptr);
    // Three pixels of four bytes, with no padding at the end of the row.
    EXPECT_EQ(surface->Stride, 12);
    EXPECT_EQ(canvas.BeginOffscreen(1 << 14, 1 << 14), false) << "the same cap for offscreen pictures";
    uint8_t pixel[4] = {};
    // The buffer holds one pixel while the size claims 2^27, so the refusal has to come before any
    // pixel is read.
    EXPECT_EQ(canvas.CreateImage(1 << 14, 1 << 13, pixel, 1 << 16), 0u) << "and for images";
}

TEST(ZendraCanvas, SurfaceIsDrawnIntoAndPresented) {
    TZendraCairoCanvas canvas;
    auto surface = canvas.MakeSurface(2, 2);
    ASSERT_TRUE(canvas.BeginSurfaceDraw(surface.get(), 1));
    canvas.ClearSurface(kBlue);
    canvas.FillRect(0, 0, 1, 1, kRed);
    canvas.EndSurfaceDraw();
    EXPECT_EQ(surface->GetBits()[2], 255);
    TWindow window(2, 2);
    surface->PresentSurface(&window.Target, 0, 0, 2, 2, true);
    EXPECT_EQ(window.At(0, 0), kOpaqueRed);
    EXPECT_EQ(window.At(1, 1), kOpaqueBlue);
}

TEST(ZendraCanvas, TilingRefusesNonFiniteArguments) {
    TRecordingCanvas canvas;
    // One opaque red pixel in B, G, R, A order.
    uint8_t pixels[4] = {0, 0, 255, 255};
    TZendraImageHandle image = canvas.CreateImage(1, 1, pixels, 4);
    TWindow window(4, 4);
    window.Paint(canvas, [&] {
        // Tile size, area size and origin are each tried with NaN and both infinities; none of the
        // nine calls may draw.
        for (float bad : {NAN, INFINITY, -INFINITY}) {
            canvas.DrawImageTiled(image, 0, 0, bad, 1, 0, 0, 4, 4);
            canvas.DrawImageTiled(image, 0, 0, 1, 1, 0, 0, 4, bad);
            canvas.DrawImageTiled(image, bad, 0, 1, 1, 0, 0, 4, 4);
        }
    });
    EXPECT_EQ(canvas.Draws, 0);
    // With the origin at 3 and tiles of 2, the grid starts at -1 and has tiles at -1, 1 and 3 on
    // each axis: 3 * 3 draws.
    window.Paint(canvas, [&] { canvas.DrawImageTiled(image, 3, 3, 2, 2, 0, 0, 4, 4); });
    EXPECT_EQ(canvas.Draws, 9) << "an origin past the start still starts the grid at or before it";
    EXPECT_EQ(window.At(0, 0), kOpaqueRed);
    canvas.FreeImage(image);
}

TEST(ZendraCanvas, ManySmallTilesGoThroughOnePattern) {
    TRecordingCanvas canvas;
    uint8_t pixels[4] = {0, 0, 255, 255};
    TZendraImageHandle image = canvas.CreateImage(1, 1, pixels, 4);
    TWindow window(500, 500);
    window.Paint(canvas, [&] { canvas.DrawImageTiled(image, 0, 0, 1, 1, 0, 0, 500, 500); });
    // Tiling directly would take 500 * 500 = 250000 draws. A 256 by 256 pattern is filled with
    // 65536 tiles instead and then drawn twice on each axis, since 500 needs two patterns to cover
    // it.
    EXPECT_EQ(canvas.Draws, 256 * 256 + 2 * 2) << "the pattern's tiles, then the pattern over the area";
    EXPECT_EQ(window.At(499, 499), kOpaqueRed);
    canvas.FreeImage(image);
}

TEST(ZendraCanvas, BmpOfATwoByTwoCaptureIsSeventyBytesBottomUp) {
    TZendraCairoCanvas canvas;
    canvas.BeginCapture(2, 2, TZendraWebColor::Init(0, 0, 0, 0));
    canvas.FillRect(0, 1, 1, 1, kRed); // bottom-left
    TMemoryStream bmp;
    canvas.SaveAsBmp(bmp);
    canvas.EndCapture();
    // The header fields: file size 70 = 54 + 2 * 2 * 4, pixel data at 54, an info header of 40
    // bytes, 2 by 2 pixels, 1 plane, 32 bits and 16 bytes of pixels. Only the first 54 bytes of
    // this list are used.
    const std::vector<uint8_t> expected = {
        'B', 'M', 70, 0, 0, 0, 0, 0,  0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1,
        0,   32,  0,  0, 0, 0, 0, 16, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    std::vector<uint8_t> golden(expected.begin(), expected.begin() + 54);
    // The rows run from the bottom up, so the red pixel at (0, 1) comes first in the data.
    golden.insert(golden.end(), {0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bmp.Bytes(), golden);
    uint8_t *pixels = nullptr;
    int32_t w, h, s;
    EXPECT_FALSE(canvas.ReadPixels(pixels, w, h, s)) << "after EndCapture";
}

// Decodes a PNG with libpng into 8-bit RGBA rows and tells its colour type.
struct TDecodedPng {
    // Stays -1, with Rgba empty, when the bytes are not a PNG or decoding fails, so the
    // comparisons fail too.
    int ColorType = -1, BitDepth = 0;
    bool HasTrns = false;
    std::vector<uint8_t> Rgba;
};

// Read position in a PNG held in memory. It refers to the bytes without copying them, so they must
// outlive it. Reading starts at 8 because ReadPng has already checked the signature and tells
// libpng so.
struct TPngSource {
    const std::vector<uint8_t> &Bytes;
    size_t Offset = 8;
};

void ReadPngBytes(png_structp png, png_bytep data, size_t length) {
    auto *source = static_cast<TPngSource *>(png_get_io_ptr(png));
    // png_error doesn't return: it jumps back to the setjmp in ReadPng, so the copy below never
    // runs past the end.
    if (source->Offset + length > source->Bytes.size())
        png_error(png, "truncated");
    std::copy_n(source->Bytes.begin() + long(source->Offset), length, data);
    source->Offset += length;
}

TDecodedPng ReadPng(const std::vector<uint8_t> &bytes) {
    TDecodedPng out;
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Errors in the libpng calls below land here; both structs are freed and an empty result is
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return TDecodedPng{};
    }
    TPngSource source{bytes};
    png_set_read_fn(png, &source, ReadPngBytes);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    // Depth, colour type and transparency key are taken before the conversions are set up, so they
    // describe the file as written and not the RGBA rows read from it.
    out.BitDepth = png_get_bit_depth(png, info);
    out.ColorType = png_get_color_type(png, info);
    out.HasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_strip_16(png); // the high byte of each sample
    // Turns a transparency key into an alpha channel. The next call adds an opaque alpha only
    // where there is none, so each row ends up as width * 4 bytes.
    png_set_tRNS_to_alpha(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    out.Rgba.resize(size_t(width) * height * 4);
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, out.Rgba.data() + size_t(y) * width * 4, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// Draws on a transparent capture, by default 2 by 1 pixels, and returns the PNG bytes.
std::vector<uint8_t> CapturePng(const std::function<void(TZendraCanvas &)> &draw, int w = 2, int h = 1) {
    TZendraCairoCanvas canvas;
    canvas.BeginCapture(w, h, TZendraWebColor::Init(0, 0, 0, 0));
    draw(canvas);
    TMemoryStream png;
    canvas.SaveAsPng(png);
    canvas.EndCapture();
    return png.Bytes();
}

TEST(ZendraCanvas, PngExportIsReadBackWithLibpng) {
    struct TCase {
        const char *Name;
        std::function<void(TZendraCanvas &)> Draw;
        int ColorType;
        bool Trns;
        std::vector<uint8_t> Rgba;
    } cases[] = {
        {"opaque: RGB",
         [](TZendraCanvas &c) { c.FillRect(0, 0, 2, 1, kRed); },
         PNG_COLOR_TYPE_RGB,
         false,
         {255, 0, 0, 255, 255, 0, 0, 255}},
        {"one transparent colour: RGB with a key",
         [](TZendraCanvas &c) { c.FillRect(0, 0, 1, 1, kRed); },
         PNG_COLOR_TYPE_RGB,
         true,
         {255, 0, 0, 255, 0, 0, 0, 0}},
        {"partial alpha: RGBA, straight colour",
         [](TZendraCanvas &c) { c.FillRect(0, 0, 2, 1, TZendraWebColor::Init(199, 199, 199, 128)); },
         PNG_COLOR_TYPE_RGB_ALPHA,
         false,
         {199, 199, 199, 128, 199, 199, 199, 128}},
    };
    // The writer picks the layout from the pixels: plain RGB when all are opaque, RGB with a key
    // when the one transparent colour allows it, and RGBA for partial alpha. In the last case the
    // colour must come back as 199, not scaled down by its alpha.
    for (const TCase &c : cases) {
        TDecodedPng png = ReadPng(CapturePng(c.Draw));
        EXPECT_EQ(png.BitDepth, 16) << c.Name;
        EXPECT_EQ(png.ColorType, c.ColorType) << c.Name;
        EXPECT_EQ(png.HasTrns, c.Trns) << c.Name;
        EXPECT_EQ(png.Rgba, c.Rgba) << c.Name;
    }
}

TEST(ZendraCanvas, NoCaptureWritesNothing) {
    TZendraCairoCanvas canvas;
    TMemoryStream png, bmp;
    canvas.SaveAsPng(png);
    canvas.SaveAsBmp(bmp);
    EXPECT_TRUE(png.Bytes().empty());
    EXPECT_TRUE(bmp.Bytes().empty());
    const std::string file = ::testing::TempDir() + "no-capture.png";
    EXPECT_FALSE(canvas.SaveAsPngFile(file)) << "no picture is never an empty file reported as saved";
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Noise does not compress: its data spans several chunks, written in bands of rows. Rows that
// repeat the one before (across a band's start too) are written without being converted again.
TEST(PngWriter, BandsOfNoiseAreReadBackExactly) {
    const int32_t width = 300, height = 300;
    std::vector<uint8_t> bgra(size_t(width) * height * 4);
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(7);
    for (size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = i % 4 == 3 ? 255 : uint8_t(random());
    const size_t rowBytes = size_t(width) * 4;
    auto copyRow = [&](int32_t from, int32_t to) {
        std::copy_n(bgra.begin() + ptrdiff_t(from * rowBytes), rowBytes, bgra.begin() + ptrdiff_t(to * rowBytes));
    };
    // Row 100 is the first of the second AddRows call and equals the last row of the first call,
    // which tests the repeat across the band's start. Rows 150 to 199 repeat within a band.
    copyRow(99, 100);
    for (int32_t y = 150; y < 200; ++y)
        copyRow(149, y);
    std::vector<uint8_t> bytes;
    TZendraPngWriter writer([&](const uint8_t *data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
    ASSERT_TRUE(writer.Start(width, height, {}));
    // Finishing too early is refused but doesn't spoil the writer: the rows can still be added and
    // the file finished.
    EXPECT_FALSE(writer.Finish()) << "rows are missing";
    ASSERT_TRUE(writer.AddRows(bgra.data(), width * 4, 100));
    ASSERT_TRUE(writer.AddRows(bgra.data() + size_t(100) * width * 4, width * 4, 200));
    EXPECT_FALSE(writer.AddRows(bgra.data(), width * 4, 1)) << "one row too many";
    ASSERT_TRUE(writer.Finish());
    const TDecodedPng png = ReadPng(bytes);
    ASSERT_EQ(png.Rgba.size(), bgra.size());
    // The source is BGRA and the decoded picture RGBA, so bytes 0 and 2 are compared crosswise.
    for (size_t i = 0; i < bgra.size(); i += 4)
        ASSERT_TRUE(png.Rgba[i] == bgra[i + 2] && png.Rgba[i + 1] == bgra[i + 1] && png.Rgba[i + 2] == bgra[i])
            << i / 4;
    EXPECT_GT(bytes.size(), size_t(1) << 18) << "more than one chunk of data";
}

} // namespace
} // namespace zendra::test
