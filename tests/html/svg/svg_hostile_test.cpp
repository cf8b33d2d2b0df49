// Documents built to make the renderer work without end: each must draw in bounded time and
// memory.
#include <gtest/gtest.h>

#include "recording_sink.h"

namespace zendra {
namespace {

using svgtest::TRecordingSink;

// Renders with lines off and returns the number of shapes painted.
size_t Paints(const std::string &svg) {
    TRecordingSink sink;
    sink.Record = false;
    EXPECT_TRUE(sink.Load(svg));
    sink.Render();
    return sink.Fills;
}

// Ten levels of ten uses each; a use of level 9 would draw 10^9 squares if nothing stopped it.
std::string Laughs(const std::string &wrapper) {
    std::string svg = "<svg><defs><rect id='l0' width='1' height='1'/>";
    for (int level = 1; level <= 10; ++level) {
        svg += "<g id='l" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i)
            svg += "<use href='#l" + std::to_string(level - 1) + "'/>";
        svg += "</g>";
    }
    return svg + "</defs>" + wrapper + "</svg>";
}

TEST(SvgHostile, BillionLaughsOfUse) {
    TRecordingSink sink;
    sink.Record = false;
    ASSERT_TRUE(sink.Load(Laughs("<use href='#l9'/>")));
    sink.Render();
    size_t first = sink.Fills;
    EXPECT_LE(first, size_t(kSvgElementBudget));
    EXPECT_GT(first, 0u);
    // Each drawing starts with a whole budget.
    sink.Render();
    EXPECT_EQ(sink.Fills, 2 * first);
}

TEST(SvgHostile, BillionLaughsInAClipPath) {
    TRecordingSink sink;
    sink.Record = false;
    ASSERT_TRUE(sink.Load(Laughs("<clipPath id='c'><use href='#l9'/></clipPath>"
                                 "<rect width='1' height='1' clip-path='url(#c)'/>")));
    sink.Render();
    EXPECT_LE(sink.Calls, size_t(6 * kSvgElementBudget));
}

TEST(SvgHostile, ManyUsesOfOneGroupShareTheBudget) {
    // 2,000 uses of a group of 1,000 squares: two million squares from a file of linear size.
    std::string svg = "<svg><defs><g id='g'>";
    for (int i = 0; i < 1000; ++i)
        svg += "<rect width='1' height='1'/>";
    svg += "</g></defs>";
    for (int i = 0; i < 2000; ++i)
        svg += "<use href='#g'/>";
    svg += "</svg>";
    size_t paints = Paints(svg);
    EXPECT_LE(paints, size_t(kSvgElementBudget));
    EXPECT_GE(paints, size_t(kSvgElementBudget) - 2000); // each use's own group costs one unit
}

TEST(SvgHostile, OrdinaryDocumentsDrawCompletely) {
    std::string svg = "<svg>";
    for (int i = 0; i < 120000; ++i)
        svg += "<rect width='1' height='1'/>";
    EXPECT_EQ(Paints(svg + "</svg>"), 120000u);
}

TEST(SvgHostile, LargeRuleForManyElements) {
    // One rule of 100,000 declarations, most of them of names nothing reads, for 20,000 elements:
    // parsed once, not once per element.
    std::string svg = "<svg><style>rect {";
    for (int i = 0; i < 50000; ++i)
        svg += "fill:red;x" + std::to_string(i) + ":1;";
    svg += "}</style>";
    for (int i = 0; i < 20000; ++i)
        svg += "<rect width='1' height='1'/>";
    TRecordingSink sink;
    ASSERT_TRUE(sink.Load(svg + "</svg>"));
    sink.Render();
    ASSERT_EQ(sink.Lines.size(), 6u * 20000);
    EXPECT_EQ(sink.Lines[5], "fill #ff0000");
    EXPECT_EQ(sink.ParsedRules["@rect"].size(), 1u);
}

TEST(SvgHostile, DeepNesting) {
    std::string svg = "<svg>";
    for (int i = 0; i < 10000; ++i)
        svg += "<g>";
    svg += "<rect width='1' height='1'/>";
    for (int i = 0; i < 10000; ++i)
        svg += "</g>";
    // The reader keeps 256 levels; what lies deeper is dropped, not drawn.
    EXPECT_EQ(Paints(svg + "</svg>"), 0u);

    // Uses chaining deep groups into each other: ten levels of 250 groups each.
    svg = "<svg><defs>";
    for (int level = 0; level < 11; ++level) {
        svg += "<g id='d" + std::to_string(level) + "'>";
        for (int i = 0; i < 250; ++i)
            svg += "<g>";
        svg += level ? "<use href='#d" + std::to_string(level - 1) + "'/>" : "<rect width='1' height='1'/>";
        for (int i = 0; i < 250; ++i)
            svg += "</g>";
        svg += "</g>";
    }
    EXPECT_EQ(Paints(svg + "</defs><use href='#d9'/></svg>"), 1u);
}

TEST(SvgHostile, MillionCommandPath) {
    std::string d = "M0 0";
    for (int i = 0; i < 1000000; ++i)
        d += " a.5 .5 0 0 1 1 0";
    TRecordingSink sink;
    sink.Record = false;
    ASSERT_TRUE(sink.Load("<svg><path d='" + d + "' marker-end='url(#m)'/><marker id='m'><rect/></marker></svg>"));
    sink.Render();
    EXPECT_EQ(sink.Fills, 1u);
    // A move and two quarter turns per arc, then the frame, the paint and the empty marker.
    EXPECT_GE(sink.Calls, 2000001u);
    EXPECT_LE(sink.Calls, 2000010u);
}

TEST(SvgHostile, MarkersOfMarkers) {
    // Each marker draws ten lines that carry the marker again: four levels at most.
    std::string lines;
    for (int i = 0; i < 10; ++i)
        lines += "<line x2='1' stroke='red' marker-start='url(#m)' marker-end='url(#m)'/>";
    size_t paints = Paints("<svg><marker id='m'>" + lines + "</marker>" + lines + "</svg>");
    EXPECT_LE(paints, size_t(kSvgElementBudget) + 10);
}

} // namespace
} // namespace zendra
