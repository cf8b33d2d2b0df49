// Pictures: presentational attributes, the alt-text size and drawing of a missing picture, posters,
// frame animations across restyles, and painting a loaded picture through the host.
#include "background_layer.h"
#include "dom_test_support.h"
#include "zendra_el_image.h"
#include "zendra_render_item.h"

namespace zendra::test {
namespace {

// Knows one picture, "p.png" of 40 x 30, and animates "a.gif".
class TPictureHost : public TTestContainer {
public:
    // Besides counting, the two fields lend their addresses as non-null handles for the animated
    // image and its cursor.
    int Started = 0, Released = 0;
    std::vector<std::string> Drawn;
    void GetImageSize(std::string_view url, std::string_view, float &w, float &h) override {
        // Any other URL measures 0 x 0, which makes the picture a missing one and brings in the
        // alt text.
        w = url == "p.png" ? 40 : 0;
        h = url == "p.png" ? 30 : 0;
    }
    TZendraAnimatedImage *GetAnimatedImage(std::string_view url, std::string_view) override {
        return url == "a.gif" ? reinterpret_cast<TZendraAnimatedImage *>(&Started) : nullptr;
    }
    TZendraAnimationCursor *StartFrameAnimation(TZendraElement &, TZendraAnimatedImage &) override {
        ++Started;
        return reinterpret_cast<TZendraAnimationCursor *>(&Released); // never dereferenced here
    }
    void ReleaseAnimation(TZendraAnimationCursor *) override { ++Released; }
    void DrawBackground(TZendraCanvas *, const TZendraBackgroundLayer &l, std::string_view url, std::string_view,
                        uintptr_t frame, double) override {
        Drawn.push_back(std::string(url) + " box " + Rect(l.BorderBox) + " clip " + Rect(l.ClipBox) + " image " +
                        Rect(l.ImageRect) + " r" + Num(l.Radii.TopLeftX) + " repeat " + std::to_string(l.Repeat) +
                        " frame " + std::to_string(frame));
    }
};

class ImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZendraDomStartup(); }
    // Returns the first image element of a new document. Each call replaces Document, so a
    // reference from an earlier call is dead after the next one; finish with one image before
    // asking for another. Video and audio elements are found too, as they share the class.
    TZendraElImage &Image(const std::string &markup, const std::string &css = {}) {
        Document = TZendraDocument::CreateFromString("<!DOCTYPE html><style>" + css + "</style><body>" + markup, &Host,
                                                     "head{display:none}", {});
        for (const auto &e : Document->Elements)
            if (auto *image = dynamic_cast<TZendraElImage *>(e.get()))
                return *image;
        ADD_FAILURE() << markup;
        // ADD_FAILURE does not leave the function, so a reference to something that outlives the
        // call is still needed.
        static TZendraElImage none(nullptr);
        return none;
    }
    // Declared before Document and so destroyed after it: the document holds a pointer to the host
    // and can still release animations while it goes.
    TPictureHost Host;
    std::unique_ptr<TZendraDocument> Document;
};

TEST_F(ImageTest, AttributesBecomeDeclarations) {
    struct TCase {
        const char *Markup;
        const char *Css;
        uint8_t Float, VerticalAlign;
        float MarginLeft;
    };
    // float: none 0, left 1, right 2; vertical-align: baseline 0, middle 5.
    const TCase cases[] = {
        {"<img align=AbsMiddle>", "", 0, 5, 0},
        {"<img align=right hspace=5>", "", 2, 0, 5},
        {"<img hspace=5>", "img{margin-left:1px}", 0, 0, 1}, // an author rule wins
        {"<img align=nonsense>", "", 0, 0, 0},
    };
    // In the cases above, AbsMiddle matches despite its capitals, align=right turns into a float,
    // hspace=5 into a left margin of 5, and an unknown align value declares nothing.
    for (const TCase &c : cases) {
        TZendraElImage &image = Image(c.Markup, c.Css);
        EXPECT_EQ(image.Css().Float, c.Float) << c.Markup;
        EXPECT_EQ(image.Css().VerticalAlign, c.VerticalAlign) << c.Markup;
        EXPECT_EQ(image.Css().Margin.Left.GetValue(), c.MarginLeft) << c.Markup;
    }
}

TEST_F(ImageTest, AMissingPictureSizesItselfByItsAltText) {
    // 16 px font: 8 px a byte, lines 20 px high.
    struct TCase {
        const char *Css;
        float Width, Height;
    };
    // The double blank counts: 20 bytes of 8 px make 160. Under max-width 50 the width is the
    // limit itself, not the 40 of the longest line, and four lines of 20 px make 80.
    const TCase cases[] = {
        {"", 160, 20},                   // "alpha beta gamma de" on one line
        {"img{max-width:50px}", 50, 80}, // alpha / beta / gamma / de
        {"img{width:200px}", 200, 20},
        {"img{height:30px}", 160, 30},
        {"img{height:50%}", 160, 20}, // a percentage height leaves it
    };
    for (const TCase &c : cases) {
        TZendraElImage &image = Image("<img src=missing.png alt='alpha beta  gamma de'>", c.Css);
        TZendraSizeF size;
        image.GetContentSize(size, 500);
        EXPECT_EQ(size.Width, c.Width) << c.Css;
        EXPECT_EQ(size.Height, c.Height) << c.Css;
    }
    int32_t lines = 0;
    // 30 px hold three bytes, so the 12-byte word overflows; it gets a line of its own and is not
    // cut.
    EXPECT_EQ(Image("<img alt='a verylongword b'>").WrapAltText(30, lines), "a\nverylongword\nb");
    EXPECT_EQ(lines, 3);
    TZendraSizeF size;
    Image("<img src=p.png alt=x>").GetContentSize(size, 500);
    EXPECT_EQ(size.Width, 40); // a picture's own size
}

TEST_F(ImageTest, Drawing) {
    TZendraElImage &image = Image("<img src=p.png>", "img{border-radius:4px}");
    TZendraRenderItem box(&image, bkBlock);
    // Position and size describe the area inside the borders. The 2 px borders widen it to the
    // border box 8,3,44,34, while clip and image stay at 10,5,40,30; the fraction of 10.4 is gone
    // in the record.
    box.X = 10.4f, box.Y = 5, box.Width = 40, box.Height = 30;
    box.SetBorders({2, 2, 2, 2});
    image.Draw(nullptr, 0, 0, nullptr, box);
    EXPECT_EQ(Host.Drawn, std::vector<std::string>{"p.png box 8,3,44,34 clip 10,5,40,30 image 10,5,40,30 r4 repeat 3 "
                                                   "frame 0"});
    TZendraElImage &alt = Image("<img alt='ab cd'>");
    TZendraRenderItem altBox(&alt, bkBlock);
    // The five bytes need 40 px and the box has 30, so the text wraps. The second line moves down
    // by 20 px but keeps the full size of the rectangle.
    altBox.Width = 30, altBox.Height = 40;
    Host.Calls.clear();
    alt.Draw(nullptr, 0, 0, nullptr, altBox);
    EXPECT_EQ(Host.Calls, (std::vector<std::string>{"clip 0,0,30,40 radii 0", "text 'ab' #000000FF 0,0,30,40",
                                                    "text 'cd' #000000FF 0,20,30,40", "unclip"}));
}

TEST_F(ImageTest, PostersAndAnimations) {
    EXPECT_EQ(Image("<video poster=p.png></video>").Src, "p.png");
    EXPECT_EQ(Image("<video src=v.mp4 poster=p.png></video>").GetDescription(), "video poster=\"v.mp4\"");
    EXPECT_EQ(Image("<audio></audio>").GetDescription(), "audio");
    TZendraElImage &gif = Image("<img src=a.gif>");
    EXPECT_NE(gif.AnimCursor, nullptr);
    EXPECT_EQ(gif.GetDescription(), "img src=\"a.gif\"");
    Document->ReapplyStyles(); // the same src keeps its cursor
    EXPECT_EQ(Host.Started, 1);
    // The new src takes effect through ParseAttributes and then ComputeStyles. An empty src has no
    // animation, so the cursor is given back, exactly once.
    gif.SetAttribute("src", "");
    gif.ParseAttributes();
    gif.ComputeStyles(false);
    EXPECT_EQ(gif.AnimCursor, nullptr);
    EXPECT_EQ(Host.Released, 1);
}

} // namespace
} // namespace zendra::test
