// Every picture under pictures/ drawn by the canvas renderer and by rsvg-convert at the file's
// own size: within the expectations file's share of differing pixels. Skipped where rsvg-convert
// is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cairo_canvas.h"
#include "canvas_files.h"
#include "still_image.h"
#include "svg_canvas_renderer.h"
#include "svg_startup.h"

namespace zendra {
namespace {

// TV_SOURCE_DIR must be a string literal supplied by the build, since it is joined to the next
// literal at compile time.
const std::filesystem::path kPictures = TV_SOURCE_DIR "/tests/html/svg/pictures";

// Maps a picture's file name without extension to the percentage of pixels that may differ. Names
// cannot contain spaces, because the words are split on white space.
std::map<std::string, double> Allowances() {
    std::map<std::string, double> allowed;
    // If the file cannot be opened, the loop ends at once and the map stays empty, which holds
    // each picture to the default limit.
    std::ifstream file(kPictures / "expectations.txt");
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        double share = 0;
        // A line without a readable number is skipped; for a repeated name the last line wins.
        if (words >> name >> share)
            allowed[name] = share;
    }
    return allowed;
}

// The picture as the canvas renderer draws it: B, G, R, A premultiplied.
bool DrawOurs(const std::filesystem::path &file, TZendraStillImage &picture) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file.string(), bytes))
        return false;
    TZendraCairoCanvas canvas;
    TZendraSvgCanvasRenderer svg(&canvas);
    float w = 0, h = 0;
    // Loading comes before the capture because it supplies the width and height the capture is
    // opened with.
    if (!svg.LoadSvgBuffer(bytes.data(), int32_t(bytes.size()), w, h))
        return false;
    picture.Width = int32_t(w);
    picture.Height = int32_t(h);
    canvas.BeginCapture(picture.Width, picture.Height, TZendraWebColor::Transparent());
    svg.RenderSvgToRect(0, 0, w, h);
    uint8_t *pixels = nullptr;
    int32_t pw = 0, ph = 0, stride = 0;
    if (!canvas.ReadPixels(pixels, pw, ph, stride))
        return false;
    // Canvas rows may be padded to the stride, so each is copied without its padding. The
    // comparison can then walk the pixels in steps of four bytes.
    picture.Pixels.resize(size_t(pw) * ph * 4);
    for (int32_t y = 0; y < ph; ++y)
        std::copy_n(pixels + size_t(y) * stride, size_t(pw) * 4, picture.Pixels.data() + size_t(y) * pw * 4);
    // The copy is complete by now; the canvas's buffer must not be read after this call.
    canvas.FreePixels(pixels);
    canvas.EndCapture();
    return pw == picture.Width && ph == picture.Height;
}

bool DrawReference(const std::filesystem::path &file, TZendraStillImage &picture) {
    // The process id and picture name keep test processes running at the same time from
    // overwriting each other's output.
    std::filesystem::path out = std::filesystem::temp_directory_path() /
                                ("svg-reference-" + std::to_string(getpid()) + "-" + file.stem().string() + ".png");
    std::string command = "rsvg-convert '" + file.string() + "' -o '" + out.string() + "' 2>/dev/null";
    bool drawn = std::system(command.c_str()) == 0;
    std::vector<uint8_t> bytes;
    // Short-circuiting means the output is read and decoded only if the command succeeded.
    drawn = drawn && ReadWholeFile(out.string(), bytes) && DecodeStillImage(bytes.data(), bytes.size(), picture);
    // Runs after a failure too: removing a file that does not exist only returns false.
    std::filesystem::remove(out);
    return drawn;
}

TEST(SvgPictures, MatchTheReferenceRenderer) {
    // The shell returns a nonzero status when it cannot find the command, which turns into a skip.
    if (std::system("rsvg-convert --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert is not installed";
    ZendraSvgStartup();
    const std::map<std::string, double> allowed = Allowances();
    int compared = 0;
    for (const auto &entry : std::filesystem::directory_iterator(kPictures)) {
        if (entry.path().extension() != ".svg")
            continue;
        const std::string name = entry.path().stem().string();
        TZendraStillImage ours, reference;
        ASSERT_TRUE(DrawOurs(entry.path(), ours)) << name;
        ASSERT_TRUE(DrawReference(entry.path(), reference)) << name;
        // Equal sizes are required before the loop, which indexes the reference by the length of
        // our own pixels.
        ASSERT_EQ(ours.Width, reference.Width) << name;
        ASSERT_EQ(ours.Height, reference.Height) << name;
        size_t differing = 0;
        // A pixel counts once, when its largest channel gap exceeds 48, so small antialiasing
        // differences pass. Bytes are compared by position, so both pictures need the same channel
        // order and alpha form.
        for (size_t i = 0; i < ours.Pixels.size(); i += 4) {
            int largest = 0;
            for (size_t c = 0; c < 4; ++c)
                largest = std::max(largest, std::abs(int(ours.Pixels[i + c]) - int(reference.Pixels[i + c])));
            differing += largest > 48;
        }
        const double share = 100.0 * double(differing) / double(ours.Pixels.size() / 4);
        auto found = allowed.find(name);
        // Pictures not listed get 1.0 percent: at 64 by 64 that is 40 of 4096 pixels, and 41 would
        // fail. EXPECT lets the remaining pictures be compared after a miss.
        EXPECT_LE(share, found == allowed.end() ? 1.0 : found->second) << name;
        ++compared;
    }
    // Without a minimum count, a directory holding no SVG files would pass.
    EXPECT_GE(compared, 40);
}

} // namespace
} // namespace zendra

namespace zendra {
namespace {

// The canvas's image loader reaches the renderer through the start-up's registration: an ".svg"
// file and an SVG data URL become images that keep their document and draw as vectors.
TEST(SvgPictures, CanvasLoadsSvgImages) {
    // Repeated here so that this test also works when run alone.
    ZendraSvgStartup();
    TZendraCairoCanvas canvas;
    const std::string file = (kPictures / "circle.svg").string();
    TZendraImageHandle image = canvas.LoadImageFile(file);
    ASSERT_NE(image, 0u);
    float w = 0, h = 0;
    canvas.GetImageSize(image, w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    ASSERT_NE(canvas.GetImageSvgDocument(image), nullptr);

    // Drawn four times its size, the circle's edge stays one pixel soft, as a vector's does.
    canvas.BeginCapture(256, 256, TZendraWebColor::Transparent());
    canvas.DrawImage(image, 0, 0, 256, 256);
    uint8_t *pixels = nullptr;
    int32_t pw = 0, ph = 0, stride = 0;
    ASSERT_TRUE(canvas.ReadPixels(pixels, pw, ph, stride));
    int soft = 0;
    for (int32_t x = 0; x < pw; ++x) {
        // Row 128 is the middle of the 256 rows, and offset 3 is the alpha byte. The row crosses
        // the circle's edge twice, so a sharp edge leaves only a few partly transparent pixels,
        // whereas an enlarged bitmap would smear each crossing over several.
        uint8_t alpha = pixels[size_t(128) * stride + size_t(x) * 4 + 3];
        soft += alpha > 0 && alpha < 255;
    }
    canvas.FreePixels(pixels);
    canvas.EndCapture();
    EXPECT_GT(soft, 0);
    EXPECT_LE(soft, 4);

    TZendraSvgCanvasRenderer svg(&canvas);
    // %3C and %3E are the angle brackets, so the loader has to undo the percent escapes before it
    // can parse the markup.
    const std::string url = "data:image/svg+xml,%3Csvg width='8' height='4'/%3E";
    TZendraImageHandle fromData = svg.GetCachedImage(url);
    ASSERT_NE(fromData, 0u);
    canvas.GetImageSize(fromData, w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    canvas.FreeImage(image);
}

} // namespace
} // namespace zendra
