// A page rendered the way a view shows it paints its elements' own backgrounds, borders and text
// with real fonts, and its form controls on the host's canvas: start-up sets the element painting
// that every box's paint calls.
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <fstream>

#include "page_render.h"

namespace zendra {
namespace {

// Pages are written into Folder, which TearDown deletes, so no test finds a page left by another.
// Render fills Pixels and Stride, so At and AnyDarkIn may be called only after it.
class PageRender : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(Folder); }
    // Renders the page and reads its picture back as B, G, R, A rows.
    void Render(const std::string &html) {
        std::filesystem::create_directories(Folder);
        // The temporary stream is closed at the end of the statement, so the page is whole on disk
        // when Load opens it.
        std::ofstream(Folder / "page.html") << html;
        TZendraPageRender page;
        std::string error;
        ASSERT_TRUE(page.Load((Folder / "page.html").string(), 200, error)) << error;
        ASSERT_TRUE(page.SavePng((Folder / "page.png").string(), error)) << error;
        TZendraCairoCanvas canvas;
        const TZendraImageHandle image = canvas.LoadImageFromFileStream((Folder / "page.png").string());
        ASSERT_NE(image, 0u);
        canvas.BeginCapture(200, 600, TZendraWebColor::Transparent());
        canvas.DrawImage(image, 0, 0, 200, 600);
        uint8_t *pixels = nullptr;
        int32_t w = 0, h = 0, stride = 0;
        ASSERT_TRUE(canvas.ReadPixels(pixels, w, h, stride));
        // Copies whole rows by stride, which may be wider than w * 4, and does so before
        // FreePixels gives the buffer back.
        Pixels.assign(pixels, pixels + size_t(stride) * size_t(h));
        Stride = stride;
        canvas.FreePixels(pixels);
        canvas.EndCapture();
        canvas.FreeImage(image);
    }
    // "#RRGGBB" at (x, y).
    std::string At(int x, int y) const {
        // A pixel takes 4 bytes in the order B, G, R, A, so p[2] is red: blue is stored as FF 00
        // 00 and comes out as "#0000FF".
        const uint8_t *p = Pixels.data() + y * Stride + x * 4;
        char text[8];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", p[2], p[1], p[0]);
        return text;
    }
    // Looks at the green byte alone, at offset 1: black text falls below 128, while a face of
    // #EFEFEF has 239 and does not count. x1 and y1 lie just outside the area searched.
    bool AnyDarkIn(int x0, int y0, int x1, int y1) const {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (Pixels[size_t(y * Stride + x * 4 + 1)] < 128)
                    return true;
        return false;
    }

    std::filesystem::path Folder = std::filesystem::temp_directory_path() / "page-render-test";
    std::vector<uint8_t> Pixels;
    int32_t Stride = 0;
};

TEST_F(PageRender, BackgroundsBordersAndTextArePainted) {
    Render("<!DOCTYPE html><body style='margin:0'>"
           "<div style='margin:10px;width:100px;height:40px;background:#0000FF;border:5px solid #00FF00'></div>"
           "<p style='margin:0 10px;font:16px/20px sans-serif;color:black'>Hello</p>");
    // The 10 px margin puts the border at 10 to 15, so (12, 12) is border. The div ends at 10 + 5
    // + 40 + 5 = 60, and its lower margin puts the paragraph's 20 px line at rows 70 to 90; the
    // area searched for text takes in the upper half.
    EXPECT_EQ(At(2, 2), "#FFFFFF") << "the margin";
    EXPECT_EQ(At(12, 12), "#00FF00") << "the border";
    EXPECT_EQ(At(60, 35), "#0000FF") << "the background";
    EXPECT_TRUE(AnyDarkIn(10, 60, 60, 80)) << "the text";
    EXPECT_FALSE(AnyDarkIn(100, 60, 200, 80)) << "nothing right of the word";
}

TEST_F(PageRender, FormControlsMeasureAndPaintOnTheHostsCanvas) {
    Render("<!DOCTYPE html><body style='margin:0;font:16px/20px sans-serif'>"
           "<button id=b style='margin:10px'>Press me</button>");
    EXPECT_EQ(At(13, 20), "#EFEFEF") << "the button's own face";
    EXPECT_TRUE(AnyDarkIn(14, 12, 100, 30)) << "its caption";
}

// Cairo's surfaces stop at 32,767 rows: a taller page came out as an empty file reported as saved.
TEST_F(PageRender, APageTallerThanASurfaceIsWrittenWholeInBands) {
    std::filesystem::create_directories(Folder);
    std::ofstream(Folder / "page.html") << "<!DOCTYPE html><body style='margin:0'>"
                                           "<div style='height:39990px;background:#00FF00'></div>"
                                           "<div style='height:10px;background:#FF0000'></div>";
    TZendraPageRender page;
    std::string error;
    ASSERT_TRUE(page.Load((Folder / "page.html").string(), 200, error)) << error;
    ASSERT_TRUE(page.SavePng((Folder / "page.png").string(), error)) << error;
    // libpng reads the file here because Render's capture holds only 600 rows. The struct must be
    // zeroed and carry the version before the read begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (Folder / "page.png").string().c_str()));
    ASSERT_EQ(image.width, 200u);
    ASSERT_EQ(image.height, 40000u);
    // The format is chosen before PNG_IMAGE_SIZE, which works from it: 200 * 40,000 * 3 =
    // 24,000,000 bytes. A row stride of 0 in the read means rows packed without gaps, as at()
    // counts on.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    auto at = [&](int x, int y) {
        const uint8_t *p = rgb.data() + (size_t(y) * 200 + size_t(x)) * 3;
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    // Green ends at row 39,989 and red begins at 39,990, so a row lost or doubled between bands
    // would move the change of colour, even where the rows around the seam are green.
    for (int y : {0, 4095, 4096, 32767, 32768, 39989})
        EXPECT_EQ(at(100, y), "0,255,0") << y;
    for (int y : {39990, 39999})
        for (int x : {0, 199})
            EXPECT_EQ(at(x, y), "255,0,0") << x << "," << y;
}

// End tags do not count: "two words" inside a p makes 4, the start tag, two words and the blank
// between them. A blank inside a quoted value does not split its tag, a run of mixed blanks is one
// piece, and a lone opening bracket is none.
TEST(PageRenderBudget, PiecesAreTagsWordsAndBlankRuns) {
    const struct {
        const char *Html;
        uint64_t Pieces;
    } cases[] = {{"", 0}, {"<p>two words</p>", 4}, {"a  \n b", 3}, {"<br/><b x='1 2'>x</b>", 3}, {"<", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(CountPagePieces(c.Html), c.Pieces) << c.Html;
}

TEST_F(PageRender, APageWhoseMarkupAlonePassesTheBudgetIsRefusedBeforeItIsParsed) {
    std::filesystem::create_directories(Folder);
    std::ofstream(Folder / "page.html") << "<p>eight pieces are here"; // the tag, four words, three blanks
    TZendraPageRender page;
    page.MemoryBudget = 7 * kBytesPerPagePiece;
    std::string error;
    EXPECT_FALSE(page.Load((Folder / "page.html").string(), 200, error));
    EXPECT_NE(error.find("alone would take"), std::string::npos) << error;
}

TEST_F(PageRender, APageIsMeasuredAsItIsBuiltAndRefusedPastTheBudget) {
    std::filesystem::create_directories(Folder);
    std::string html = "<!DOCTYPE html><body>";
    for (int i = 0; i < 20000; ++i)
        html += "<p>w" + std::to_string(i) + " <b>b</b></p>\n";
    std::ofstream(Folder / "page.html") << html; // 100,000 pieces, their tree well within 32 MiB
    std::ofstream(Folder / "small.html") << "<p>a few words";
    TZendraPageRender page;
    page.MemoryBudget = uint64_t(32) << 20;
    std::string error;
    EXPECT_TRUE(page.Load((Folder / "small.html").string(), 200, error)) << error;
    EXPECT_FALSE(page.Load((Folder / "page.html").string(), 200, error));
    // Tells the two refusals apart: the count of pieces let this page by, and the growing tree
    // stopped it.
    EXPECT_NE(error.find("while it was built"), std::string::npos) << error;
    // The refused page is gone; the next one loads.
    EXPECT_TRUE(page.Load((Folder / "small.html").string(), 200, error)) << error;
}

TEST(PageRenderHost, HandsItsCanvasAndCaretPhaseToTheDocument) {
    TZendraCairoCanvas canvas;
    TZendraNativeContainer native(&canvas);
    TZendraContainer &host = native;
    EXPECT_EQ(host.GetNativeCanvas(), &canvas);
    EXPECT_FALSE(host.GetCaretVisible());
    // Set after host was bound, so the getter must read the field when called and not a copy made
    // earlier.
    native.CaretVisible = true;
    EXPECT_TRUE(host.GetCaretVisible());
}

} // namespace
} // namespace zendra
