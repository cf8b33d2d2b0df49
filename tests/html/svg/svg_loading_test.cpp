// Loading: sizes, overflow, the DOCTYPE's entities within their budget, the current colour and
// the animation clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "recording_sink.h"
#include "svg_source.h"

namespace zendra {
namespace {

using svgtest::TRecordingSink;

struct TSizeCase {
    const char *Root;
    float Width, Height, ViewWidth, ViewHeight;
    bool Explicit;
};

TEST(SvgLoading, SizeRules) {
    const TSizeCase cases[] = {
        {"<svg width='50%' height='40'/>", 40, 40, 40, 40, false},
        {"<svg viewBox='0 0 200 100' width='50'/>", 50, 25, 200, 100, false},
        {"<svg viewBox='0 0 200 100' height='50'/>", 100, 50, 200, 100, false},
        {"<svg/>", 300, 150, 300, 150, false},
        {"<svg viewBox='0 0 64 32'/>", 64, 32, 64, 32, false},
        {"<svg width='1in' height='2pt'/>", 96, 2.6667f, 96, 2.6667f, true},
        {"<svg width='10' height='20' viewBox='0 0 5 5'/>", 10, 20, 5, 5, true},
    };
    for (const TSizeCase &c : cases) {
        TRecordingSink sink;
        float w = 0, h = 0;
        ASSERT_TRUE(sink.LoadSvgText(c.Root, w, h)) << c.Root;
        EXPECT_NEAR(w, c.Width, 1e-3) << c.Root;
        EXPECT_NEAR(h, c.Height, 1e-3) << c.Root;
        EXPECT_NEAR(sink.ViewBoxWidth, c.ViewWidth, 1e-3) << c.Root;
        EXPECT_NEAR(sink.ViewBoxHeight, c.ViewHeight, 1e-3) << c.Root;
        EXPECT_EQ(sink.HasExplicitSize(), c.Explicit) << c.Root;
    }
    TRecordingSink sink;
    float w, h;
    ASSERT_TRUE(sink.LoadSvgText("<svg viewBox='0 0 200 100' width='50'/>", w, h));
    EXPECT_FLOAT_EQ(sink.GetAspectRatio(), 2);
}

TEST(SvgLoading, OverflowAndFailures) {
    TRecordingSink sink;
    float w, h;
    ASSERT_TRUE(sink.LoadSvgText("<svg overflow=' HIDDEN '/>", w, h));
    EXPECT_FALSE(sink.OverflowVisible);
    ASSERT_TRUE(sink.LoadSvgText("<svg overflow='scroll'><rect width='5' height='5'/></svg>", w, h));
    EXPECT_TRUE(sink.OverflowVisible);
    // An empty text keeps the document drawable; text without an element clears it.
    EXPECT_FALSE(sink.LoadSvgText("", w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_NE(sink.Render(), "");
    EXPECT_FALSE(sink.LoadSvgBuffer(nullptr, 10, w, h));
    EXPECT_NE(sink.Render(), "");
    EXPECT_FALSE(sink.LoadSvgText("just words", w, h));
    EXPECT_EQ(sink.RootElement, nullptr);
}

struct TEntityCase {
    const char *Text, *Expected;
};

TEST(SvgLoading, DoctypeEntities) {
    const TEntityCase cases[] = {
        {"<!DOCTYPE svg [<!ENTITY c \"red\">]><svg fill='&c;'/>", "<svg fill='red'/>"},
        // The first declaration wins: its pass replaced every reference.
        {"<!DOCTYPE svg [<!ENTITY c 'a'><!ENTITY c 'b'>]>&c;&c;", "aa"},
        // A later entity's pass covers what earlier ones inserted, never the other way round.
        {"<!DOCTYPE s [<!ENTITY a '&b;'><!ENTITY b 'x'>]>&a;", "x"},
        {"<!DOCTYPE s [<!ENTITY b 'x'><!ENTITY a '&b;'>]>&a;", "&b;"},
        // A value is not searched again for its own entity.
        {"<!DOCTYPE s [<!ENTITY a '&a;&a;'>]>&a;", "&a;&a;"},
        // Parameter, external and malformed declarations expand nothing; '>' inside the subset.
        {"<!DOCTYPE s [<!ENTITY % p 'x'><!ENTITY e SYSTEM 'f'><!ENTITY g>]>&p;&e;&g;", "&p;&e;&g;"},
        {"<!DOCTYPE s [<!ENTITY gt2 '>'>]>&gt2;", ">"},
        {"head<!DOCTYPE svg>tail", "headtail"},
        {"a<!DOCTYPE svg [ never closed", "a"},
        {"no doctype &x;", "no doctype &x;"},
    };
    for (const TEntityCase &c : cases)
        EXPECT_EQ(PrepareSvgSource(c.Text), c.Expected) << c.Text;
}

TEST(SvgLoading, EntityBudget) {
    // 2,000 references of 1,000 characters: the 1,049th would pass the budget and stays, and so
    // does every later reference, of any entity.
    std::string text("<!DOCTYPE s [<!ENTITY k '");
    text.append(1000, 'k').append("'><!ENTITY z 'Z'>]>");
    for (int i = 0; i < 2000; ++i)
        text += "&k;";
    text += "&z;";
    std::string out = PrepareSvgSource(text);
    EXPECT_EQ(out.size(), 1048u * 1000 + 952u * 3 + 3);
    EXPECT_EQ(out.substr(out.size() - 3), "&z;");

    // Billion laughs: ten levels of ten references each load quickly and within the budget.
    std::string laughs = "<!DOCTYPE svg [<!ENTITY l0 'lol'>";
    for (int level = 1; level <= 9; ++level) {
        std::string value;
        for (int i = 0; i < 10; ++i)
            value += "&l" + std::to_string(level - 1) + ";";
        laughs += "<!ENTITY l" + std::to_string(level) + " '" + value + "'>";
    }
    laughs += "]><svg><text>&l9;&l9;&l9;</text></svg>";
    auto started = std::chrono::steady_clock::now();
    TRecordingSink sink;
    float w, h;
    ASSERT_TRUE(sink.LoadSvgText(laughs, w, h));
    EXPECT_LE(PrepareSvgSource(laughs).size(), laughs.size() + size_t(kSvgEntityBudget));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(SvgLoading, CurrentColorAndClock) {
    TRecordingSink sink;
    float w, h;
    ASSERT_TRUE(sink.LoadSvgText("<svg color='inherit'><rect width='5' height='5' fill='currentColor'/></svg>", w, h));
    EXPECT_EQ(sink.Render(), "M 0 0; L 5 0; L 5 5; L 0 5; Z; fill #000000");
    sink.SetCurrentColor(TZendraWebColor::Init(0, 0, 255, 255));
    EXPECT_EQ(sink.Render(), "M 0 0; L 5 0; L 5 5; L 0 5; Z; fill #0000ff");

    const std::pair<double, double> clock[] = {{std::nan(""), 0}, {-1, 0}, {2e7, 1e7}, {3.5, 3.5}};
    for (auto [given, stored] : clock) {
        sink.SetAnimationTime(given);
        EXPECT_EQ(sink.GetAnimationTime(), stored);
    }
    sink.AnimationDirty = false;
    sink.SetAnimationTime(3.5);
    EXPECT_FALSE(sink.AnimationDirty);
    ASSERT_TRUE(sink.LoadSvgText("<svg/>", w, h));
    EXPECT_EQ(sink.GetAnimationTime(), 0);
    sink.SetAnimationTime(-1);
    EXPECT_FALSE(sink.AnimationDirty);
}

} // namespace
} // namespace zendra
