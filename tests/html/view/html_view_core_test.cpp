// The view core without a window: a fake owner of 400 x 300 device px, a cairo canvas painting
// into a buffer, and the component library's manual clock for every timer.
#include "html_view_core.h"

#include "forms_startup.h"
#include "layout_startup.h"
#include "native_container_test_support.h"

#include "components/loop/timer_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace zendra {
namespace {

struct TRepaint {
    float X, Y, Width, Height;
};

class ViewCore : public ::testing::Test {
protected:
    void SetUp() override {
        ZendraFormsStartup();
        ZendraLayoutStartup();
        tvui::SetTimerSource(&Clock);
        Clock.Advance(1000); // a clock that is not at 0
        Core = std::make_unique<TZendraHtmlViewCore>(&Canvas);
        Core->Owner.Invalidate = [this] { ++Invalidations; };
        Core->Owner.InvalidateRect = [this](float x, float y, float w, float h) { Rects.push_back({x, y, w, h}); };
        Core->Owner.ClientWidth = [this] { return Width; };
        Core->Owner.ClientHeight = [this] { return Height; };
        Core->Owner.DpiScale = [this] { return Dpi; };
        Core->Owner.CopyText = [this](const std::string &text) { Copied = text; };
        Core->Owner.SetCursorKind = [this](int32_t kind) { Cursor = kind; };
        Core->Resize();
    }
    void TearDown() override {
        Core.reset();
        tvui::SetTimerSource(nullptr);
    }
    // Paints the whole view (which lays the page out).
    void Paint() {
        Pixels.assign(size_t(Width) * Height * 4, 0);
        TZendraPixelTarget target{Pixels.data(), Width, Height, Width * 4};
        Canvas.SetSize(Width, Height, 1);
        TZendraPosition all;
        all.Init(0, 0, float(Width), float(Height));
        Core->Paint(&target, all);
    }
    void Load(const std::string &html) {
        Core->LoadHtml(html, "");
        Paint();
    }
    // A page of n paragraphs of 100 px each.
    static std::string TallPage(int n) {
        std::string html = "<body style='margin:0'>";
        for (int i = 0; i < n; ++i)
            html += "<p id=p" + std::to_string(i) + " style='margin:0;height:100px'>line " + std::to_string(i) + "</p>";
        return html + "</body>";
    }

    // The pixel at x, y of the last paint as 0xRRGGBB.
    uint32_t RgbAt(int32_t x, int32_t y) const {
        const uint8_t *p = &Pixels[(size_t(y) * Width + x) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    tvui::TManualTimerSource Clock;
    test::TCountingCanvas Canvas;
    std::unique_ptr<TZendraHtmlViewCore> Core;
    int32_t Width = 400, Height = 300;
    float Dpi = 1;
    int Invalidations = 0;
    std::vector<TRepaint> Rects;
    std::string Copied;
    int32_t Cursor = -1;
    std::vector<uint8_t> Pixels;
};

TEST_F(ViewCore, CtrlWheelZoomsBySteps_SnapsToOneAndStaysWithinItsLimits) {
    Load(TallPage(3));
    struct {
        double From;
        int Delta;
        double To;
    } cases[] = {
        {0.95, 120, 1.0},   // 1.045 is inside the snap band
        {1.1, -120, 1.0},   // 1.1 / 1.1
        {4.0, 120, 4.0},    // the top stays
        {0.25, -120, 0.25}, // the bottom stays
        {2.0, 120, 2.2},    {1.0, -120, 1.0 / 1.1},
    };
    for (const auto &c : cases) {
        Core->SetZoom(c.From);
        EXPECT_TRUE(Core->MouseWheel(c.Delta, true, 10, 10));
        EXPECT_NEAR(Core->GetZoom(), c.To, 1e-12) << "from " << c.From;
        if (c.To == 1.0) {
            EXPECT_EQ(Core->GetZoom(), 1.0);
        }
    }
    EXPECT_EQ(Core->GetScrollY(), 0); // zooming never scrolls
    Dpi = 1.5;
    Core->SetZoom(2);
    EXPECT_DOUBLE_EQ(Core->GetEffectiveScale(), 3.0);
    EXPECT_TRUE(Core->KeyDown(0x30, 4, true)); // Ctrl+0
    EXPECT_EQ(Core->GetZoom(), 1.0);
}

TEST_F(ViewCore, KeysAndWheelScrollWithinThePageAndAShortPageDoesNotScroll) {
    Load(TallPage(20)); // 2,000 px in a view of 300
    ASSERT_FLOAT_EQ(Core->GetContentHeight(), 2000);
    Core->KeyDown(0x22, 0, false); // Page Down
    EXPECT_FLOAT_EQ(Core->GetScrollY(), 300);
    Core->KeyDown(0x28, 0, false); // Down
    EXPECT_FLOAT_EQ(Core->GetScrollY(), 340);
    Core->MouseWheel(-240, false, 10, 10);
    EXPECT_FLOAT_EQ(Core->GetScrollY(), 420);
    Core->KeyDown(0x23, 0, false); // End
    EXPECT_FLOAT_EQ(Core->GetScrollY(), 1700);
    Core->KeyDown(0x22, 0, false);
    EXPECT_FLOAT_EQ(Core->GetScrollY(), 1700);
    Core->KeyDown(0x24, 0, false); // Home
    EXPECT_FLOAT_EQ(Core->GetScrollY(), 0);
    EXPECT_FALSE(Core->KeyDown(0x41, 0, false)); // a plain letter is not the view's

    Load(TallPage(2));
    for (uint16_t key : {0x22, 0x28, 0x23})
        Core->KeyDown(key, 0, false);
    Core->MouseWheel(-120, false, 10, 10);
    EXPECT_EQ(Core->GetScrollY(), 0);
}

TEST_F(ViewCore, TheScrollBarShowsWhileScrollingFadesOutAndItsThumbDrags) {
    Load(TallPage(20));
    EXPECT_EQ(Core->GetScrollbarOpacity(), 0);
    Core->KeyDown(0x28, 0, false);
    EXPECT_EQ(Core->GetScrollbarOpacity(), 1);
    EXPECT_TRUE(Core->Fading());
    Clock.Advance(250);
    EXPECT_NEAR(Core->GetScrollbarOpacity(), 0.5f, 1e-5);
    Clock.Advance(250);
    EXPECT_EQ(Core->GetScrollbarOpacity(), 0);
    EXPECT_FALSE(Core->Fading());

    // The pointer over the bar shows it and holds it; the thumb drags the page.
    Core->SetScrollY(0);
    Core->MouseMove(398, 10);
    Clock.Advance(2000);
    EXPECT_EQ(Core->GetScrollbarOpacity(), 1);
    // Thumb: track 296 px, thumb 300 / 2000 x 296 = 44.4 px from y 2.
    Core->MouseDown(true, false, 398, 20);
    Core->MouseMove(398, 20 + 126); // thumb top 128: (128 - 2) / 251.6 of the range of 1,700
    EXPECT_NEAR(Core->GetScrollY(), 126 / 251.6 * 1700, 0.01);
    Core->MouseUp(true, 398, 146);
    // A press below the thumb pages down.
    const float before = Core->GetScrollY();
    Core->MouseDown(true, false, 398, 290);
    Core->MouseUp(true, 398, 290);
    EXPECT_FLOAT_EQ(Core->GetScrollY(), before + 300);
}

TEST_F(ViewCore, ASelectionDraggedPastTheTopAutoScrollsFasterWhileThePointerMoves) {
    Load(TallPage(20));
    Core->SetScrollY(1000);
    Core->MouseDown(true, false, 50, 150);
    Core->MouseMove(50, -5); // 5 px above the view, no sideways move
    ASSERT_TRUE(Core->AutoScrolling());
    Clock.Advance(50);
    EXPECT_FLOAT_EQ(Core->GetScrollY(), 980);
    Clock.Advance(50);
    EXPECT_FLOAT_EQ(Core->GetScrollY(), 960);
    // Each move of 3 px or more sideways raises a level (up to 3), each tick lowers one.
    float last = Core->GetScrollY();
    int x = 50;
    const struct {
        int Moves;
        float Step;
    } ticks[] = {{1, 40}, {2, 60}, {3, 80}, {0, 60}, {0, 40}, {0, 20}};
    for (const auto &tick : ticks) {
        for (int i = 0; i < tick.Moves; ++i)
            Core->MouseMove(x += 4, -5);
        Clock.Advance(50);
        EXPECT_FLOAT_EQ(last - Core->GetScrollY(), tick.Step) << tick.Moves << " moves";
        last = Core->GetScrollY();
    }
    // Back inside the view the scrolling stops; the release ends the selection.
    Core->MouseMove(70, 150);
    EXPECT_FALSE(Core->AutoScrolling());
    Core->MouseUp(true, 70, 150);
    EXPECT_TRUE(Core->GetDocument()->HasSelection());
}

TEST_F(ViewCore, ASelectionAcrossElementsIsCopiedWithCtrlC) {
    Load("<body style='margin:0'><p style='margin:0'>Alpha one</p><p style='margin:0'>Beta two</p></body>");
    Core->MouseDown(true, false, 1, 8);
    Core->MouseMove(200, 26);
    Core->MouseUp(true, 200, 26);
    ASSERT_TRUE(Core->GetDocument()->HasSelection());
    EXPECT_TRUE(Core->KeyDown(0x43, 4, true));
    EXPECT_EQ(Copied, "Alpha one\nBeta two");
    Copied.clear();
    Core->KeyDown(0x41, 4, true); // Ctrl+A
    Core->KeyDown(0x43, 4, true);
    EXPECT_EQ(Copied, "Alpha one\nBeta two");
}

TEST_F(ViewCore, LinksGoToTheOwnerAndHashLinksScrollToTheirAnchor) {
    std::vector<std::string> clicked;
    Core->OnAnchorClick = [&](TZendraElement &, std::string_view url) { clicked.emplace_back(url); };
    std::string html = "<body style='margin:0'>";
    for (const char *href : {"page2.html", "#far", "#none", "#"})
        html += std::string("<a style='display:block;height:20px' href='") + href + "'>link</a>";
    html += TallPage(20).substr(23) + "<p id='far' style='margin:0;height:20px'>Far</p>";
    Load(html);
    ASSERT_FLOAT_EQ(Core->GetContentHeight(), 2100);
    for (int y : {10, 30, 50, 70}) {
        Core->MouseDown(true, false, 5, y);
        Core->MouseUp(true, 5, y);
        if (y == 30) {
            EXPECT_FLOAT_EQ(Core->GetScrollY(), 1800); // the anchor's top, limited to the end
            Core->SetScrollY(0);
        }
    }
    EXPECT_EQ(clicked, (std::vector<std::string>{"page2.html", "#"}));
    Core->MouseDown(true, false, 5, 30);
    Core->MouseUp(true, 5, 30);
    // A wheel turn within 200 ms of the jump is swallowed.
    const float jumped = Core->GetScrollY();
    Core->MouseWheel(120, false, 10, 10);
    EXPECT_EQ(Core->GetScrollY(), jumped);
    Clock.Advance(250);
    Core->MouseWheel(120, false, 10, 10);
    EXPECT_FLOAT_EQ(Core->GetScrollY(), jumped - 40);
}

TEST_F(ViewCore, APageReloadedInsideItsOwnClickHandlerIsFreedAfterTheHandler) {
    TZendraDocument *during = nullptr;
    Core->OnAnchorClick = [&](TZendraElement &element, std::string_view) {
        during = Core->GetDocument();
        Core->LoadHtml("<p>second page</p>", "");
        // The old document is still alive here: its element is readable.
        EXPECT_FALSE(element.IsReplaced());
    };
    Load("<body style='margin:0'><a href='x.html' style='display:block;height:50px'>go</a></body>");
    TZendraDocument *first = Core->GetDocument();
    Core->MouseDown(true, false, 5, 5);
    Core->MouseUp(true, 5, 5);
    EXPECT_EQ(during, first);
    ASSERT_NE(Core->GetDocument(), nullptr);
    EXPECT_NE(Core->GetDocument(), first);
    EXPECT_EQ(Core->GetLoadCount(), 2);
    Paint();
    EXPECT_GT(Core->GetContentHeight(), 0);
}

TEST_F(ViewCore, BinarySourceIsRefusedAndAnEmptySourceShowsNothing) {
    EXPECT_THROW(
        try { Core->LoadHtml(std::string("\x01\x02 binary", 9), ""); } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Binary content");
            throw;
        },
        std::runtime_error);
    EXPECT_EQ(Core->GetDocument(), nullptr);
    Core->LoadHtml("", "");
    Paint();
    EXPECT_EQ(Core->GetDocument(), nullptr);
    EXPECT_EQ(Pixels[0], 255); // the background, white
}

TEST_F(ViewCore, AResizeThatKeepsTheViewportDoesNotLayOutAgain) {
    Load(TallPage(5));
    int parses = 0;
    Core->OnScrollChanged = [&] { ++parses; };
    const int before = Invalidations;
    Core->Resize(); // nothing changed
    EXPECT_EQ(Invalidations, before);
    Width = 500;
    Core->Resize();
    EXPECT_EQ(Invalidations, before + 1);
}

TEST_F(ViewCore, AnAnimatedImageTicksNoFasterThan15msAndRepaintsOnlyItsBox) {
    const std::string gif = test::GifBytes(3);
    auto stream = test::StreamOf(gif);
    Core->AddImage("spin", stream);
    Load("<body style='margin:0'><p style='margin:0;height:40px'>x</p>"
         "<img src='#spin' style='width:20px;height:20px;margin-left:30px;display:block'></body>");
    ASSERT_EQ(Core->AnimationCount(), 1u);
    EXPECT_EQ(Core->AnimationInterval(), 100u);
    Rects.clear();
    Clock.Advance(100);
    ASSERT_FALSE(Rects.empty());
    EXPECT_FLOAT_EQ(Rects.back().X, 30);
    EXPECT_FLOAT_EQ(Rects.back().Y, 40);
    EXPECT_FLOAT_EQ(Rects.back().Width, 20);
    EXPECT_FLOAT_EQ(Rects.back().Height, 20);
    EXPECT_GE(Core->AnimationInterval(), 15u);

    // Paused, nothing runs; resumed, the animation goes on from where it was.
    Core->PauseAnimations();
    EXPECT_EQ(Core->AnimationInterval(), 0u);
    Rects.clear();
    Clock.Advance(10000);
    EXPECT_TRUE(Rects.empty());
    Core->ResumeAnimations();
    EXPECT_EQ(Core->AnimationInterval(), 100u);

    // A page at rest has no timer at all.
    Load(TallPage(3));
    EXPECT_EQ(Core->AnimationCount(), 0u);
    EXPECT_EQ(Core->AnimationInterval(), 0u);
    EXPECT_FALSE(Core->Fading());
    EXPECT_FALSE(Core->AutoScrolling());
    EXPECT_EQ(Clock.Count(), 0u);
}

TEST_F(ViewCore, AnSvgSourceIsDrawnScaledIntoTheViewInTheCurrentColour) {
    Load("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50' viewBox='0 0 100 50'>"
         "<rect width='100' height='50' fill='currentColor'/></svg>");
    EXPECT_EQ(Core->GetDocument(), nullptr);
    ASSERT_NE(Core->GetPicture(), nullptr);
    EXPECT_FLOAT_EQ(Core->GetPictureWidth(), 100);
    EXPECT_FLOAT_EQ(Core->GetPictureHeight(), 50);
    EXPECT_EQ(Core->AnimationInterval(), 0u);
    // 100 x 50 fits 400 x 300 at 4 times, centred: rows 50 to 250 are the picture.
    EXPECT_EQ(RgbAt(200, 150), 0x000000u);
    EXPECT_EQ(RgbAt(200, 20), 0xFFFFFFu);
    EXPECT_EQ(RgbAt(200, 280), 0xFFFFFFu);

    // A page loaded after it replaces the picture.
    Load(TallPage(1));
    EXPECT_EQ(Core->GetPicture(), nullptr);
    EXPECT_NE(Core->GetDocument(), nullptr);
}

TEST_F(ViewCore, AnAnimatedSvgWakesAtItsTimelinesNextChangeAndAFrozenOneRests) {
    Load("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'><rect width='100' height='50' fill='red'>"
         "<animate attributeName='fill' values='red;blue' dur='1s' calcMode='discrete' repeatCount='indefinite'/>"
         "</rect></svg>");
    ASSERT_EQ(Core->AnimationCount(), 1u);
    EXPECT_EQ(Core->AnimationInterval(), 500u); // blue at half a second
    EXPECT_EQ(RgbAt(200, 150), 0xFF0000u);
    const int before = Invalidations;
    Clock.Advance(500);
    EXPECT_EQ(Invalidations, before + 1); // the whole view
    Paint();
    EXPECT_EQ(RgbAt(200, 150), 0x0000FFu);
    EXPECT_EQ(Core->AnimationInterval(), 500u); // red again at one second

    // Paused while hidden, then on from the same animation time.
    Core->PauseAnimations();
    Clock.Advance(10000);
    EXPECT_EQ(Invalidations, before + 1);
    Core->ResumeAnimations();
    EXPECT_EQ(Core->AnimationInterval(), 500u);

    // A motion that runs continuously ticks at 15 ms; once it freezes nothing wakes the view.
    Load("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'><rect width='10' height='50'>"
         "<animate attributeName='x' from='0' to='90' dur='0.2s' fill='freeze'/></rect></svg>");
    EXPECT_EQ(Core->AnimationInterval(), 15u);
    for (int i = 0; i < 20; ++i)
        Clock.Advance(15);
    EXPECT_EQ(Core->AnimationInterval(), 0u);
    EXPECT_EQ(Core->AnimationCount(), 1u); // the cursor stays for a later reload to release
    Paint();
    EXPECT_EQ(RgbAt(4 * 95, 150), 0x000000u); // frozen at the end, x 90 to 100
    EXPECT_EQ(RgbAt(20, 150), 0xFFFFFFu);
    Load(TallPage(1));
    EXPECT_EQ(Core->AnimationCount(), 0u);
    EXPECT_EQ(Clock.Count(), 0u);
}

} // namespace
} // namespace zendra
