// Progress bars and meters as drawn on the native canvas.
#include "form_test_support.h"
#include "zendra_el_bars.h"

namespace zendra::test {
namespace {

class BarsTest : public FormControlTest {
protected:
    // The drawing of the one element of the markup in a 100 x 10 box.
    std::vector<std::string> Bar(const std::string &markup) {
        Build(markup);
        return Paint(*Get("e"), 0, 0, 100, 10);
    }
    static constexpr const char *kTrack = "box 0,0,100,10 r5 #E6E6E6FF";
};

TEST_F(BarsTest, Progress) {
    struct TCase {
        const char *Markup;
        const char *Fill; // the call after the track, or "stripes"
    };
    const TCase cases[] = {
        {"<progress id=e value=0.25>", "box 0,0,25,10 r5 #0070C9FF"},
        {"<progress id=e value=30 max=60>", "box 0,0,50,10 r5 #0070C9FF"},
        {"<progress id=e value=3 max=-2>", "box 0,0,100,10 r5 #0070C9FF"}, // max 1; the bar fills
        {"<progress id=e value=0.001>", "box 0,0,10,10 r5 #0070C9FF"},     // at least two radii
        {"<progress id=e value=0>", nullptr},                              // the bare track
        {"<progress id=e>", "stripes"},
        {"<progress id=e value=-1>", "stripes"},
        {"<progress id=e value=x>", "stripes"},
    };
    for (const TCase &c : cases) {
        const std::vector<std::string> calls = Bar(c.Markup);
        ASSERT_FALSE(calls.empty()) << c.Markup;
        EXPECT_EQ(calls[0], kTrack) << c.Markup;
        if (!c.Fill)
            EXPECT_EQ(calls.size(), 1u) << c.Markup;
        else if (std::string(c.Fill) == "stripes")
            EXPECT_EQ(calls[1], "save") << c.Markup;
        else
            EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), std::vector<std::string>{c.Fill})
                << c.Markup;
    }
}

TEST_F(BarsTest, MotionlessStripesInAPill) {
    const std::vector<std::string> calls = Bar("<progress id=e>");
    // Stripes 6 px wide every 12 px from x -10 while below 110: ten of them.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fillpath #0070C9FF"), 10);
    EXPECT_EQ(calls[2], "path");
    EXPECT_EQ(calls[3], "move 5,0");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "clippath"), calls.end());
    EXPECT_EQ(calls.back(), "restore");
}

TEST_F(BarsTest, MeterRegions) {
    struct TCase {
        float Optimum, Value;
        const char *Colour;
    };
    const TCase cases[] = {
        {50, 50, "#54B328FF"}, {50, 20, "#FAC437FF"}, {50, 80, "#FAC437FF"},
        {10, 30, "#54B328FF"}, {10, 50, "#FAC437FF"}, {10, 90, "#D9534FFF"},
        {90, 70, "#54B328FF"}, {90, 50, "#FAC437FF"}, {90, 20, "#D9534FFF"},
    };
    for (const TCase &c : cases) {
        const std::vector<std::string> calls =
            Bar("<meter id=e min=0 max=100 low=30 high=70 optimum=" + std::to_string(int(c.Optimum)) +
                " value=" + std::to_string(int(c.Value)) + ">");
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], "box 0,0," + std::to_string(int(c.Value)) + ",10 r5 " + c.Colour)
            << c.Optimum << " " << c.Value;
    }
    EXPECT_EQ(Bar("<meter id=e min=5 max=2 value=4>"), std::vector<std::string>{kTrack}); // max below min
    // A digit run too long to hold reads as no number: the defaults, never NaN geometry.
    EXPECT_EQ(Bar("<meter id=e value=0.5 max=" + std::string(60, '9') + ">")[1], "box 0,0,50,10 r5 #54B328FF");
}

} // namespace
} // namespace zendra::test
