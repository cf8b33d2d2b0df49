// Still images from files and streams, tiling, surfaces and captures on the cairo canvas.
#include "canvas_test_support.h"
#include "still_image.h"

#include <jpeglib.h>
#include <pixman.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zendra::test {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// libpng calls this for each piece of output, and several calls make up one file. The io pointer
// is the vector that PngBytes gives to png_set_write_fn, so that vector must outlive the write
// struct.
void AppendPng(png_structp png, png_bytep data, size_t length) {
    auto *out = static_cast<TBytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Memory has nothing to flush, but a real function is still needed: given null, libpng falls back
// to its stdio flush, which would take the vector for a FILE pointer.
void FlushNothing(png_structp) {}

// An 8-bit RGBA PNG written by libpng; rows empty writes the header only.
TBytes PngBytes(uint32_t width, uint32_t height, const std::vector<std::array<uint8_t, 4>> &rgba) {
    TBytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPng, FlushNothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Writes the signature and the chunks that come before the pixel data. With rgba empty the
    // output ends here, without IDAT or IEND, so a reader can learn the size from it and nothing
    // more.
    png_write_info(png, info);
    if (!rgba.empty()) {
        // Each row is width neighbouring four-byte arrays, so the address of its first array
        // serves as the row's bytes. A non-empty rgba must therefore hold at least width * height
        // entries.
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(rgba[size_t(y) * width].data()));
        // Kept inside the branch because libpng raises an error when a file is ended without any
        // image data.
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

// A grey JPEG of one level written by libjpeg.
TBytes GreyJpeg(int width, int height, uint8_t level) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed. The two variables hold their final values after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults are derived from in_color_space, so the colour space has to be set first, and
    // the quality afterwards because this call resets it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One row serves for the whole height, as every line is the same. A flat picture has no detail
    // to lose, and at quality 100 the level comes back almost exactly.
    std::vector<uint8_t> row(size_t(width), level);
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the free below. jpeg_destroy_compress releases libjpeg's own
    // memory but not the buffer made for jpeg_mem_dest, which belongs to the caller.
    TBytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return out;
}

// A 2 x 1 RGBA TIFF written by libtiff (through a file): opaque red, then (200, 100, 50) at alpha
// 128 with the alpha unassociated, or premultiplied to (100, 50, 25) when associated.
TBytes RgbaTiff(bool associated) {
    // The name is fixed, so a second call overwrites the same file. Each call reads its bytes back
    // and removes the file before it returns.
    std::string path = (std::filesystem::temp_directory_path() / "tv-canvas-rgba.tif").string();
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Tells a reader what the fourth sample means. The same stored 128 asks for premultiplying
    // when the alpha is unassociated, and for leaving the colours alone when it is associated.
    uint16_t extra = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    // Two pixels of four samples. The associated variant stores what premultiplying gives: 200 *
    // 128 / 255 = 100.4, 100 * 128 / 255 = 50.2 and 50 * 128 / 255 = 25.1, rounded to 100, 50 and
    // 25. Both variants should thus decode to the same pixel.
    uint8_t row[8] = {255, 0, 0, 255, 200, 100, 50, 128};
    if (associated)
        row[4] = 100, row[5] = 50, row[6] = 25;
    TIFFWriteScanline(tif, row, 0, 0);
    // Closing writes the directory and flushes the file, so it must come before the file is read
    // back.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    TBytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    return bytes;
}

// The PNG's pixels as a lossless WebP, written by Debian's cwebp (exact: the colour under alpha kept).
TBytes LosslessWebP(const TBytes &png) {
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    std::string in = (dir / "tv-canvas-still.png").string(), out = (dir / "tv-canvas-still.webp").string();
    // The unnamed stream is destroyed at the end of this statement, which closes the file. A named
    // one would still be open, perhaps with unwritten bytes, when cwebp starts.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(png.data()), png.size());
    std::string command = "cwebp -quiet -lossless -exact " + in + " -o " + out;
    // EXPECT is used because ASSERT needs a function that returns void. If cwebp fails, the output
    // may be missing; the read then gives an empty vector, and the caller's check of the loaded
    // handle fails too.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(out, std::ios::binary);
    TBytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return bytes;
}

// The pixels of an image, drawn 1:1 into a window.
TPixel PixelOf(TZendraCairoCanvas &canvas, TZendraImageHandle image, int x, int y) {
    float w, h;
    canvas.GetImageSize(image, w, h);
    // The window takes the image's own size, so nothing is scaled and the pixel read is the
    // decoded one, premultiplied and in B, G, R, A order.
    TWindow window{int(w), int(h)};
    window.Paint(canvas, [&] { canvas.DrawImage(image, 0, 0, w, h); });
    return window.At(x, y);
}

// Loads through the stream interface. The stream refers to the caller's bytes and lives just for
// this call. The tests take a handle of 0 as a failed load.
TZendraImageHandle FromBytes(TZendraCairoCanvas &canvas, const TBytes &bytes) {
    TReadOnlyStream stream(bytes.data(), bytes.size());
    return canvas.LoadImageFromStream(&stream);
}

// Puts bytes in the temp folder under a chosen name and deletes them when the object goes out of
// scope, also when an ASSERT leaves the test early. The name matters to tests where the extension
// picks the loader.
struct TTempFile {
    fs::path Path;
    TTempFile(const std::string &name, const TBytes &bytes) : Path(fs::temp_directory_path() / name) {
        std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    ~TTempFile() { fs::remove_all(Path); }
};

TEST(CairoCanvasImages, StillFormatsDecodeToPremultipliedPixels) {
    // A straight colour of 1 at alpha 128 premultiplies to 1 (rounded), not 0 (truncated).
    TBytes png = PngBytes(2, 1, {{255, 0, 0, 255}, {1, 200, 255, 128}});
    // 2 x 2, 24 bits a pixel, bottom-up rows padded to 8 bytes: bottom row blue, white; top row red, green.
    const uint8_t bmpHead[] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                               0,   0,   0,  2, 0, 0, 0, 2, 0, 0, 0,  1, 0, 24, 0};
    // 14 bytes of file header and 40 of info header. The array fills the first 30 bytes and the
    // rest stay zero, which means no compression and no palette. The size field is 54 + 2 rows * 8
    // = 70.
    TBytes bmp(54, 0);
    std::copy(std::begin(bmpHead), std::end(bmpHead), bmp.begin());
    // In file order: blue, white, two bytes of padding, then red, green, two bytes of padding. The
    // bottom row comes first, so the reader has to turn the rows over for red to land at (0, 0).
    for (uint8_t b : {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0})
        bmp.push_back(b);
    // The comment line and the doubled space are both allowed in a text PPM, so the parser has to
    // skip them.
    std::string ppm = "P3\n# comment\n2 1\n255\n255 0 0  0 0 255\n";
    // 2 x 1 with palette red, blue and index 1 transparent: red, clear; then a second image of blue
    // over the first pixel, which a still does not show.
    TBytes gif = {'G',  'I', 'F',  '8', '9', 'a', 2, 0,    1, 0, 0x80, 0, 0, 255, 0,    0,    0, 0,   255, 0x21,
                  0xF9, 4,   1,    0,   0,   1,   0, 0x2C, 0, 0, 0,    0, 2, 0,   1,    0,    0, 2,   2,   0x44,
                  0x0A, 0,   0x2C, 0,   0,   0,   0, 1,    0, 1, 0,    0, 2, 2,   0x4C, 0x01, 0, 0x3B};
    // 1 x 1, 32 bits in the default layout, a colour above its alpha: straight, so premultiplied here.
    const uint8_t straightHead[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                                    0,   0,   0,  1, 0, 0, 0, 1, 0, 0, 0,  1, 0, 32, 0};
    TBytes straightBmp(54, 0);
    std::copy(std::begin(straightHead), std::end(straightHead), straightBmp.begin());
    // Stored as B, G, R, A. The blue of 200 is above the alpha of 128, which no premultiplied
    // pixel can be. The expected blue is 200 * 128 / 255 = 100.4, so 100.
    straightBmp.insert(straightBmp.end(), {200, 100, 50, 128});
    std::string pgm = "P5 2 1 255\n";
    // The samples are raw bytes that follow the single white space after 255. A reader that
    // skipped more than one byte there would lose the first sample.
    pgm += char(0x40), pgm += char(0x80);
    // One pixel to check per row, with Expected premultiplied in B, G, R, A order. Formats that
    // need it appear more than once, so that opaque and translucent pixels, or the row order, are
    // checked separately.
    struct TCase {
        const char *Name;
        TBytes Bytes;
        int X, Y;
        TPixel Expected;
    } cases[] = {
        {"png opaque", png, 0, 0, kOpaqueRed},
        {"png half", png, 1, 0, Bgra(128, 100, 1, 128)},
        {"jpeg grey", GreyJpeg(8, 8, 200), 3, 3, Bgra(200, 200, 200, 255)},
        {"bmp top left", bmp, 0, 0, kOpaqueRed},
        {"bmp top right", bmp, 1, 0, Bgra(0, 255, 0, 255)},
        {"bmp bottom left", bmp, 0, 1, kOpaqueBlue},
        {"ppm text", TBytes(ppm.begin(), ppm.end()), 1, 0, kOpaqueBlue},
        {"pgm binary", TBytes(pgm.begin(), pgm.end()), 1, 0, Bgra(0x80, 0x80, 0x80, 255)},
        {"gif first frame", gif, 0, 0, kOpaqueRed},
        {"gif transparent index", gif, 1, 0, Bgra(0, 0, 0, 0)},
        {"bmp 32-bit straight", straightBmp, 0, 0, Bgra(100, 50, 25, 128)},
        {"tiff opaque", RgbaTiff(false), 0, 0, kOpaqueRed},
        {"tiff unassociated alpha", RgbaTiff(false), 1, 0, Bgra(25, 50, 100, 128)},
        {"tiff associated alpha", RgbaTiff(true), 1, 0, Bgra(25, 50, 100, 128)},
        {"webp opaque", LosslessWebP(png), 0, 0, kOpaqueRed},
        {"webp half", LosslessWebP(png), 1, 0, Bgra(128, 100, 1, 128)},
    };
    for (const TCase &c : cases) {
        // A new canvas for each case, so no image or state from one format reaches the next.
        TZendraCairoCanvas canvas;
        TZendraImageHandle image = FromBytes(canvas, c.Bytes);
        ASSERT_NE(image, 0u) << c.Name;
        TPixel p = PixelOf(canvas, image, c.X, c.Y);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(p[k], c.Expected[k], 1) << c.Name << " channel " << k;
    }
}

// Files as ImageMagick writes them, read against ImageMagick's own decoding: an 8-bit BMP (run-
// length encoded, its default), CMYK JPEG, and PAM of every tuple depth at 8 and 16 bits.
TEST(CairoCanvasImages, StillFormatsAgreeWithImageMagick) {
    // The decoder is called directly here, without a canvas, and its pixels are compared with raw
    // RGBA that ImageMagick makes from the same file.
    const fs::path dir = fs::temp_directory_path() / "tv-canvas-magick";
    fs::create_directories(dir);
    // The steps are joined by &&, so one failing convert makes the whole command fail. The fixed
    // seed gives the same plasma on each run. The alpha channel is a ramp from 0 at the left edge
    // to 36/37 at the right, which covers many alpha values in one picture.
    const std::string make = "cd '" + dir.string() +
                             "' && convert -seed 5 -size 37x23 plasma:red-blue base.png && "
                             "convert base.png -alpha set -channel A -fx 'i/w' -channel RGBA alpha.png && "
                             "convert base.png -colors 200 -type Palette BMP3:rle8.bmp && "
                             "convert base.png -colorspace CMYK -quality 100 cmyk.jpg && "
                             "convert base.png -depth 8 rgb.pam && convert alpha.png -depth 8 rgba.pam && "
                             "convert base.png -colorspace Gray -depth 8 gray.pam && "
                             "convert alpha.png -colorspace Gray -depth 8 gray-alpha.pam && "
                             "convert alpha.png -depth 16 rgba16.pam";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Tolerance is the largest difference allowed in any one channel of any pixel; 0 asks for an
    // exact match.
    const struct {
        const char *Name;
        int Tolerance;
    } files[] = {{"rle8.bmp", 0}, {"cmyk.jpg", 2},       {"rgb.pam", 0},   {"rgba.pam", 0},
                 {"gray.pam", 0}, {"gray-alpha.pam", 0}, {"rgba16.pam", 1}}; // ImageMagick cuts 16-bit samples to 8
                                                                             // where the reader rounds
    for (const auto &f : files) {
        SCOPED_TRACE(f.Name);
        const std::string name = (dir / f.Name).string(), rgba = name + ".rgba";
        // Raw RGBA has no header, so the file holds just 37 * 23 * 4 = 3404 bytes, with the
        // colours not premultiplied.
        ASSERT_EQ(std::system(("convert '" + name + "' -depth 8 'RGBA:" + rgba + "'").c_str()), 0);
        std::ifstream in(name, std::ios::binary), theirs(rgba, std::ios::binary);
        const TBytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const TBytes expected{std::istreambuf_iterator<char>(theirs), std::istreambuf_iterator<char>()};
        TZendraStillImage image;
        ASSERT_TRUE(DecodeStillImage(bytes.data(), bytes.size(), image));
        ASSERT_EQ(image.Width, 37);
        ASSERT_EQ(image.Height, 23);
        // Guards the loop below, which indexes both buffers with the same i. It also holds the
        // decoder to rows without padding.
        ASSERT_EQ(expected.size(), image.Pixels.size());
        int worst = 0;
        for (size_t i = 0; i < expected.size(); i += 4) {
            const uint8_t a = expected[i + 3];
            // The decoder stores B, G, R, A while the reference is R, G, B, A, so the first and
            // third bytes are swapped before comparing.
            const int ours[4] = {image.Pixels[i + 2], image.Pixels[i + 1], image.Pixels[i], image.Pixels[i + 3]};
            for (int k = 0; k < 4; ++k) {
                // Alpha is compared as it is. A colour is first premultiplied with the reference's
                // own alpha, to bring it to the form the decoder gives.
                const int want = k == 3 ? a : PremultiplyChannel(expected[i + size_t(k)], a);
                // Keeping the worst difference gives one check per file instead of one failure
                // message per channel.
                worst = std::max(worst, std::abs(ours[k] - want));
            }
        }
        EXPECT_LE(worst, f.Tolerance);
    }
    fs::remove_all(dir);
}

// RLE4 by hand (ImageMagick writes none): 4 x 2 over red, green and blue, bottom row first. The
// bottom row is a run of one red and the absolute green, blue, red; the top row skips two pixels
// by an offset and ends with a run of blue.
TEST(CairoCanvasImages, RunLengthBmpOfFourBitsWithOffsetsAndAbsoluteRuns) {
    // The last fields set here are 4 bits a pixel and compression 2, which is RLE4. The pixel data
    // starts at 66: 54 bytes of headers and 3 palette entries of 4 bytes. The file size field is
    // left at 0, and the decoder has to accept that.
    TBytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0, 2, 0};
    bmp.resize(46, 0);
    // The colour count sits at offset 46, hence the resize before it. Left at 0 it would mean all
    // 16 colours, and the palette would run into the pixel data.
    bmp.insert(bmp.end(), {3, 0, 0, 0}); // three colours
    bmp.resize(54, 0);
    bmp.insert(bmp.end(), {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}); // red, green, blue (B, G, R)
    // Read in pairs: 1, 0x00 is one red. 0, 3 announces three literal pixels, and the nibbles 1,
    // 2, 0 of 0x12, 0x00 are green, blue, red. 0, 0 ends the line. 0, 2, 2, 0 moves two right and
    // none up. 2, 0x22 is two blue, and 0, 1 ends the picture.
    bmp.insert(bmp.end(), {1, 0x00, 0, 3, 0x12, 0x00, 0, 0, 0, 2, 2, 0, 2, 0x22, 0, 1});
    TZendraStillImage image;
    ASSERT_TRUE(DecodeStillImage(bmp.data(), bmp.size(), image));
    std::string colours;
    // Writes the picture as one letter a pixel, top row first. Alpha is tested first because the
    // two pixels skipped by the offset are expected to be transparent.
    for (size_t i = 0; i < image.Pixels.size(); i += 4)
        colours += image.Pixels[i + 3] == 0     ? '.'
                   : image.Pixels[i + 2] == 255 ? 'r'
                   : image.Pixels[i + 1] == 255 ? 'g'
                   : image.Pixels[i] == 255     ? 'b'
                                                : '?';
    EXPECT_EQ(colours, "..bbrgbr");
}

TEST(CairoCanvasImages, OwnBmpExportReadsBackAsItWasDrawn) {
    TZendraCairoCanvas canvas;
    // The capture starts fully transparent, so the half-transparent fill is stored with its own
    // alpha instead of being blended into a background.
    canvas.BeginCapture(2, 1, TZendraWebColor::Init(0, 0, 0, 0));
    canvas.FillRect(0, 0, 1, 1, TZendraWebColor::Init(255, 128, 0, 128));
    canvas.FillRect(1, 0, 1, 1, TZendraWebColor::Init(40, 80, 200, 255));
    uint8_t *pixels = nullptr;
    int32_t w, h, stride;
    ASSERT_TRUE(canvas.ReadPixels(pixels, w, h, stride));
    // The pixels are copied because the buffer is given back on the next line. Both lie in the
    // first row, so the stride is not needed.
    TPixel drawn[2] = {{pixels[0], pixels[1], pixels[2], pixels[3]}, {pixels[4], pixels[5], pixels[6], pixels[7]}};
    canvas.FreePixels(pixels);
    TMemoryStream bmp;
    // Saved while the capture is still open, since EndCapture leaves nothing to read.
    canvas.SaveAsBmp(bmp);
    canvas.EndCapture();
    ASSERT_LT(drawn[0][2], 255) << "the red is premultiplied in the capture";
    TZendraImageHandle image = FromBytes(canvas, bmp.Bytes());
    ASSERT_NE(image, 0u);
    // An exact match shows that the round trip does not premultiply twice: a stored red of 128
    // taken as a straight colour would come back as 128 * 128 / 255 = 64.
    EXPECT_EQ(PixelOf(canvas, image, 0, 0), drawn[0]);
    EXPECT_EQ(PixelOf(canvas, image, 1, 0), drawn[1]);
}

TEST(CairoCanvasImages, PictureBeyondThePixelCapIsRefusedFromItsHeader) {
    TBytes header = PngBytes(9000, 9000, {}); // signature and header only: nothing to decode
    TZendraCairoCanvas canvas;
    EXPECT_EQ(FromBytes(canvas, header), 0u);
    // The same bytes again through the two loaders that take a path, so all three ways in apply
    // the cap.
    TTempFile file("tv-canvas-huge.png", header);
    EXPECT_EQ(canvas.LoadImageFile(file.Path.string()), 0u);
    EXPECT_EQ(canvas.LoadImageFromFileStream(file.Path.string()), 0u);
    // Sides whose product does not fit in 64 bits are refused as well, not wrapped into the cap.
    std::string pgm = "P5 3333333333 3333333333 255\n";
    // The product is about 1.11e19 and the signed 64-bit limit about 9.22e18. A wrapped product
    // would be negative and so would pass a plain upper limit.
    EXPECT_EQ(FromBytes(canvas, TBytes(pgm.begin(), pgm.end())), 0u);
}

TEST(CairoCanvasImages, BrokenAndUnknownDataIsAFailedLoad) {
    TBytes png = PngBytes(4, 4, std::vector<std::array<uint8_t, 4>>(16, {1, 2, 3, 255}));
    TBytes cut(png.begin(), png.begin() + long(png.size() / 2));
    TBytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'};
    TBytes tiff = RgbaTiff(false);
    // Keeps the 8-byte TIFF header and the 8 bytes of pixels behind it. The directory is written
    // after them, so the header points past the end of the data.
    TBytes cutTiff(tiff.begin(), tiff.begin() + 16);
    TZendraCairoCanvas canvas;
    EXPECT_EQ(FromBytes(canvas, cut), 0u);
    EXPECT_EQ(FromBytes(canvas, cutTiff), 0u);
    EXPECT_EQ(FromBytes(canvas, text), 0u);
    // A stream of length 0, whose data pointer may be null.
    EXPECT_EQ(FromBytes(canvas, {}), 0u);
    EXPECT_EQ(canvas.LoadImageFromStream(nullptr), 0u);
    EXPECT_EQ(canvas.LoadImageFile("/nonexistent/picture.png"), 0u);
}

TEST(CairoCanvasImages, FilesLoadByTheirBytesAndSvgNamesInAnyCaseGoToTheSvgLoader) {
    TBytes png = PngBytes(1, 1, {{0, 0, 255, 255}});
    // Both files hold the same PNG, so a different result can come from the name alone.
    TTempFile raster("tv-canvas-blue.png", png), upper("tv-canvas-blue.SVG", png);
    TZendraCairoCanvas canvas;
    TZendraImageHandle image = canvas.LoadImageFile(raster.Path.string());
    ASSERT_NE(image, 0u);
    EXPECT_EQ(PixelOf(canvas, image, 0, 0), kOpaqueBlue);
    // Taken as SVG, which this canvas cannot draw yet: no image, even though the bytes are a PNG.
    EXPECT_EQ(canvas.LoadImageFile(upper.Path.string()), 0u);
    // An .svg that exists but cannot be read (a folder) is a failed load, not an error.
    fs::path folder = fs::temp_directory_path() / "tv-canvas-folder.svg";
    fs::create_directories(folder);
    EXPECT_EQ(canvas.LoadImageFile(folder.string()), 0u);
    fs::remove(folder);
}

TEST(CairoCanvasImages, FreeingNoImageOrAMissingOneDoesNothing) {
    TZendraCairoCanvas canvas;
    uint8_t px[4] = {1, 2, 3, 255};
    TZendraImageHandle image = canvas.CreateImage(1, 1, px, 4);
    canvas.FreeImage(0);
    // A handle that this canvas has not given out. The size check that follows shows that the real
    // image survived both calls.
    canvas.FreeImage(image + 1000);
    float w = 0, h = 0;
    canvas.GetImageSize(image, w, h);
    EXPECT_EQ(w, 1);
    canvas.FreeImage(image);
    canvas.FreeImage(image);
    // w and h hold 1 from the earlier call, so reading 0 shows that the canvas writes the sizes
    // for a missing image and does not leave them untouched.
    canvas.GetImageSize(image, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(CairoCanvasImages, TiledImageIsScaledToTheTileRepeatedFromTheOriginAndCutAtTheArea) {
    // 16 x 16: red left half, blue right half, tiled at 32 x 32 over 100 x 50.
    std::vector<uint8_t> px(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // B, G, R, A bytes. The green byte stays 0 from the vector, and with alpha 255 the
            // premultiplied and straight colours are the same.
            uint8_t *p = &px[size_t(y * 16 + x) * 4];
            p[0] = x < 8 ? 0 : 255, p[2] = x < 8 ? 255 : 0, p[3] = 255;
        }
    TZendraCairoCanvas canvas;
    TZendraImageHandle image = canvas.CreateImage(16, 16, px.data(), 64);
    TWindow window(120, 60);
    window.Paint(canvas, [&] { canvas.DrawImageTiled(image, 0, 0, 32, 32, 0, 0, 100, 50); });
    // Within each tile x 0 to 15 is red and 16 to 31 is blue. So 37 - 32 = 5 is red, 60 - 32 = 28
    // is blue and 99 - 96 = 3 is red in the fourth tile, which the area cuts. The last two probes
    // lie just past the right and bottom edges.
    struct {
        int X, Y;
        TPixel Expected;
    } probes[] = {{5, 5, kOpaqueRed},   {20, 5, kOpaqueBlue}, {37, 40, kOpaqueRed}, {60, 49, kOpaqueBlue},
                  {99, 49, kOpaqueRed}, {101, 5, kClear},     {5, 51, kClear}};
    for (auto p : probes)
        EXPECT_EQ(window.At(p.X, p.Y), p.Expected) << p.X << "," << p.Y;
}

TEST(CairoCanvasImages, SurfaceDrawnAtScaleTwoCoversTwiceTheSize) {
    TZendraCairoCanvas canvas;
    auto surface = canvas.MakeSurface(40, 40);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(canvas.BeginSurfaceDraw(surface.get(), 2));
    EXPECT_FALSE(canvas.BeginSurfaceDraw(surface.get(), 1)); // one level only
    canvas.FillRect(0, 0, 10, 10, kRed);
    canvas.EndSurfaceDraw();
    // Counts opaque pixels in the surface's own memory. The 10 x 10 rectangle at scale 2 covers 20
    // x 20 = 400 of them. Rows are stepped by Stride, which need not be 40 * 4.
    int covered = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            covered += surface->GetBits()[size_t(y) * surface->Stride + size_t(x) * 4 + 3] == 255;
    EXPECT_EQ(covered, 400);
}

TEST(CairoCanvasImages, SecondOffscreenIsRefusedAndEndWithoutBeginGivesNone) {
    TZendraCairoCanvas canvas;
    EXPECT_EQ(canvas.EndOffscreen(), 0u);
    ASSERT_TRUE(canvas.BeginOffscreen(8, 8));
    EXPECT_FALSE(canvas.BeginOffscreen(8, 8));
    // The refused second begin must leave the first offscreen open, so this end still gives an
    // image. It also closes it, so the refusal on the next line is due to the size and not to
    // nesting.
    EXPECT_NE(canvas.EndOffscreen(), 0u);
    EXPECT_FALSE(canvas.BeginOffscreen(9000, 9000)); // beyond the pixel cap
}

// What pixman makes of the surface composed onto a window of opaque blue at (5, 5) with op,
// scaled to size.
TWindow PixmanReference(TZendraSurface &surface, pixman_op_t op, int size) {
    TWindow window(30, 30);
    for (size_t i = 0; i < window.Bits.size(); i += 4)
        window.Bits[i] = 255, window.Bits[i + 3] = 255;
    // pixman draws straight into window.Bits without a copy. Its a8r8g8b8 is a 32-bit word, which
    // lies in memory as B, G, R, A on a little-endian machine, the order the window uses.
    pixman_image_t *dst =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, 30, 30, reinterpret_cast<uint32_t *>(window.Bits.data()), 30 * 4);
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_a8r8g8b8, surface.Width, surface.Height,
                                                   reinterpret_cast<uint32_t *>(surface.GetBits()), surface.Stride);
    pixman_transform_t scale;
    // A pixman transform maps destination to source, so the factor is the inverse of the stretch:
    // 10 / 20 = 0.5 for a surface drawn at twice its size.
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(double(surface.Width) / size),
                                pixman_double_to_fixed(double(surface.Height) / size));
    pixman_image_set_transform(src, &scale);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Bilinear sampling near an edge reads past it: at factor 0.5 the first pixel samples at 0.25,
    // partly from the pixel before the surface. PAD repeats the edge there, where the default
    // would mix in transparency.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(op, src, nullptr, dst, 0, 0, 0, 0, 5, 5, size, size);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return window;
}

TEST(CairoCanvasImages, PresentBlendsCopiesAndStretchesAsPixmanComposes) {
    TZendraCairoCanvas canvas;
    auto surface = canvas.MakeSurface(10, 10);
    ASSERT_TRUE(canvas.BeginSurfaceDraw(surface.get(), 1));
    canvas.ClearSurface(TZendraWebColor::Init(255, 0, 0, 128)); // premultiplied (0, 0, 128, 128)
    // An off-centre square makes the surface uneven, so a shifted, flipped or wrongly scaled
    // result differs from the reference.
    canvas.FillRect(2, 2, 3, 3, TZendraWebColor::Init(0, 255, 0, 200));
    canvas.EndSurfaceDraw();
    // Opaque selects a copy, which replaces the window's pixels together with their alpha. On the
    // translucent red, over leaves a blue of about 127 and a copy leaves 0, so the two cannot be
    // confused.
    struct TCase {
        const char *Name;
        bool Opaque;
        int Size;
        pixman_op_t Op;
    } cases[] = {
        {"over", false, 10, PIXMAN_OP_OVER}, {"copy", true, 10, PIXMAN_OP_SRC}, {"stretched", true, 20, PIXMAN_OP_SRC}};
    for (const TCase &c : cases) {
        TWindow window(30, 30);
        for (size_t i = 0; i < window.Bits.size(); i += 4)
            window.Bits[i] = 255, window.Bits[i + 3] = 255;
        surface->PresentSurface(&window.Target, 5, 5, c.Size, c.Size, c.Opaque);
        TWindow reference = PixmanReference(*surface, c.Op, c.Size);
        int differing = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x)
                for (int k = 0; k < 4; ++k)
                    differing += std::abs(window.At(x, y)[k] - reference.At(x, y)[k]) > 1;
        EXPECT_EQ(differing, 0) << c.Name;
        // The first pixel diagonally past the drawn area, (15, 15) or (25, 25), must keep the
        // background.
        EXPECT_EQ(window.At(5 + c.Size, 5 + c.Size), kOpaqueBlue) << c.Name;
    }
}

TEST(CairoCanvasImages, CaptureOfWhiteReadsBackWithStride800) {
    TZendraCairoCanvas canvas;
    canvas.BeginCapture(200, 100, TZendraWebColor::Init(255, 255, 255, 255));
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0, stride = 0;
    ASSERT_TRUE(canvas.ReadPixels(pixels, w, h, stride));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(stride, 800);
    // White at full alpha is 255 in all four bytes, so the whole buffer of 800 * 100 bytes can be
    // checked without regard to channels.
    EXPECT_TRUE(std::all_of(pixels, pixels + 800 * 100, [](uint8_t b) { return b == 255; }));
    canvas.FreePixels(pixels);
    canvas.EndCapture();
    EXPECT_FALSE(canvas.ReadPixels(pixels, w, h, stride));
    canvas.BeginCapture(9000, 9000, TZendraWebColor::Init(255, 255, 255, 255)); // beyond the pixel cap
    // A refused capture leaves nothing to read, just as after EndCapture.
    EXPECT_FALSE(canvas.ReadPixels(pixels, w, h, stride));
}

TEST(CairoCanvasImages, CaptureInsideAPaintKeepsThePaintsClipsAndLayers) {
    TZendraCairoCanvas canvas;
    TWindow window(20, 20);
    window.Paint(canvas, [&] {
        canvas.PushClipBox({0, 0, 10, 10}, TZendraBorderRadii{});
        // Taken after the clip box is pushed, so the comparison below covers a layer that the
        // paint already holds.
        int layers = canvas.LayerDepth();
        canvas.BeginCapture(5, 5, TZendraWebColor::Init(255, 255, 255, 255));
        canvas.EndCapture();
        EXPECT_EQ(canvas.LayerDepth(), layers);
        canvas.FillRect(0, 0, 20, 20, kRed); // still clipped to the paint's box
        canvas.RestoreState();
    });
    EXPECT_EQ(window.At(5, 5), kOpaqueRed);
    EXPECT_EQ(window.At(15, 15), kClear);
}

} // namespace
} // namespace zendra::test
