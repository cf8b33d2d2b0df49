/*
 * Checks what paint servers, clip paths and masks come to once their references are followed. The
 * gradient and pattern tests load definitions and query them by id, looking at which values pass
 * along href links, which stay behind and where a chain ends. The clipping test instead draws
 * small documents and compares the whole recorded trace, since there the order of outline, clip
 * and paint is the result.
 */
#include <gtest/gtest.h>

#include "recording_sink.h"

namespace zendra {
namespace {

using svgtest::FormatNumber;
using svgtest::TRecordingSink;

// Writes each stop as offset:rrggbb/alpha, with the alpha in decimal from 0 to 255, in the order
// the gradient stores them.
std::string Stops(const TZendraSvgGradient &g) {
    std::string out;
    for (const TZendraSvgGradientStop &s : g.Stops) {
        char text[48];
        // The text returned by FormatNumber is a temporary that lives until the end of this
        // statement, so its pointer is valid during the call. snprintf cuts the text short if it
        // would not fit in the buffer.
        std::snprintf(text, sizeof text, "%s:%02x%02x%02x/%d", FormatNumber(s.Offset).c_str(), s.Color.R, s.Color.G,
                      s.Color.B, s.Color.A);
        if (!out.empty())
            out += ' ';
        out += text;
    }
    return out;
}

// FindGradient gives the definition found under an id even when it has no stops. ResolveGradient
// also follows href and answers null when no stops turn up, so "r" is found by the first and
// refused by the second.
TEST(SvgGradients, Definitions) {
    TRecordingSink sink;
    ASSERT_TRUE(sink.Load(
        "<svg><defs>"
        "<radialGradient id='r'/>"
        "<linearGradient id='base' x2='50%' spreadMethod='REFLECT' gradientUnits='userSpaceOnUse' "
        "gradientTransform='rotate(5)'>"
        "<stop offset='-1' stop-color='red' stop-opacity='0.5'/>"
        "<stop offset='50%' style='stop-color: blue; stop-opacity: 2'/><stop offset='0.2' stop-color='bogus'/>"
        "<stop offset='2' stop-color='rgba(0,255,0,0.5)' stop-opacity='0.5'/></linearGradient>"
        "<linearGradient id='child' href='#base'/>"
        "<radialGradient id='radial' href='#base' cx='1'/>"
        "<linearGradient id='dup' x1='7'><stop/></linearGradient>"
        "</defs><linearGradient id='dup' x1='9'><stop/></linearGradient>"
        "<linearGradient id='empty' href='#alsoempty'/><linearGradient id='alsoempty'/>"
        "<linearGradient id='loop' href='#loop'/></svg>"));
    TZendraSvgGradient *r = nullptr;
    ASSERT_TRUE(sink.FindGradient("r", r));
    EXPECT_TRUE(r->Radial);
    EXPECT_FLOAT_EQ(r->Cx, 0.5f);
    EXPECT_FLOAT_EQ(r->R, 0.5f);
    // No focal point was given, and -1 is how that shows.
    EXPECT_FLOAT_EQ(r->Fx, -1);
    EXPECT_FALSE(r->CoordinatesSet);
    EXPECT_EQ(sink.ResolveGradient("r"), nullptr); // no stops

    TZendraSvgGradient *child = sink.ResolveGradient("child");
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->Radial);
    // A percentage becomes a fraction, 0.5 for 50%, even though this gradient uses user space
    // units.
    EXPECT_FLOAT_EQ(child->X2, 0.5f);
    EXPECT_TRUE(child->UserSpace);
    // The spread method was written in capitals, so the keyword is matched without regard to case.
    EXPECT_EQ(child->Spread, 2);
    EXPECT_EQ(child->Transform, "rotate(5)");
    // Offsets are clamped to 0 to 1, so -1 becomes 0 and 2 becomes 1, but the 0.2 after 0.5 is
    // left as it is. Opacity is clamped too and multiplies the colour's own alpha: 0.5 of 255
    // rounds to 128, and 0.5 times 0.5 gives 64. The unknown colour becomes black.
    EXPECT_EQ(Stops(*child), "0:ff0000/128 0.5:0000ff/255 0.2:000000/255 1:00ff00/64");

    TZendraSvgGradient *radial = sink.ResolveGradient("radial");
    ASSERT_NE(radial, nullptr);
    EXPECT_TRUE(radial->Radial);    // the kind is never inherited
    EXPECT_FLOAT_EQ(radial->Cx, 1); // its own coordinates stay
    // The base has x2 at 0.5, yet it does not come through: setting cx alone is enough to keep out
    // all coordinates of the base.
    EXPECT_FLOAT_EQ(radial->X2, 1);

    TZendraSvgGradient *dup = nullptr;
    ASSERT_TRUE(sink.FindGradient("dup", dup));
    EXPECT_FLOAT_EQ(dup->X1, 7); // the first definition wins
    // Following the link finds no stops in any of these: one leads to another gradient without
    // stops, one to itself, and the last id does not exist.
    EXPECT_EQ(sink.ResolveGradient("empty"), nullptr);
    EXPECT_EQ(sink.ResolveGradient("loop"), nullptr);
    EXPECT_EQ(sink.ResolveGradient("nothing"), nullptr);
}

// Tests both sides of the limit on links, so a change by one in either direction fails.
TEST(SvgGradients, ChainOfElevenLinks) {
    // g0 -> g1 -> ... -> g11; only g11 has stops and x1, so g0 reaches it only through 11 links.
    for (int links : {10, 11}) {
        std::string svg = "<svg>";
        for (int i = 0; i < links; ++i)
            svg += "<linearGradient id='g" + std::to_string(i) + "' href='#g" + std::to_string(i + 1) + "'/>";
        svg += "<linearGradient id='g" + std::to_string(links) + "' x1='3'><stop/></linearGradient></svg>";
        TRecordingSink sink;
        ASSERT_TRUE(sink.Load(svg));
        TZendraSvgGradient *g = sink.ResolveGradient("g0");
        // Ten links still reach the gradient that holds the stops, and its x1 of 3 arrives at g0.
        // With eleven the search ends one short, at a gradient without stops, and the answer is
        // null.
        if (links == 10) {
            ASSERT_NE(g, nullptr);
            EXPECT_FLOAT_EQ(g->X1, 3);
        } else {
            EXPECT_EQ(g, nullptr) << "eleven links";
        }
    }
}

// Wraps the body in a root with a 100 by 100 viewBox, which gives percentages a known base: the
// mask image of width 50% is recorded as 50.
std::string Draw(const std::string &body) {
    TRecordingSink sink;
    EXPECT_TRUE(sink.Load("<svg viewBox='0 0 100 100'>" + body + "</svg>"));
    return sink.Render();
}

// Transforms are multiplied from the outer group inwards: under translate(5 0) and scale(3) the
// point 1 1 lands at 8 3. Scales of 1e15 inside each other are held at 1e15, which as a float
// prints as 999999986991104. Shapes hidden by display='none' still take part when a use refers to
// them, and a line adds no outline.
TEST(SvgClipping, ClipPathsAndMasks) {
    struct Case {
        // A clip's outline and its "clip" come before the element's own path. An image mask
        // instead encloses the drawing between "mask" and "end mask". Circles are traced as four
        // curves, hence the 0.5523 in their control points.
        const char *name, *body, *trace;
    } cases[] = {
        {"a use in a clip path ignores its x and y",
         "<clipPath id='c'><use href='#dot' x='50' y='50'/></clipPath><circle id='dot' r='1' display='none'/>"
         "<rect width='4' height='4' clip-path='url(#c)'/>",
         "M 0 -1; C 0.5523 -1 1 -0.5523 1 0; C 1 0.5523 0.5523 1 0 1; C -0.5523 1 -1 0.5523 -1 0; "
         "C -1 -0.5523 -0.5523 -1 0 -1; Z; clip; M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
        {"a child's transform maps the outline",
         "<clipPath id='c'><rect width='1' height='2' transform='scale(2)'/></clipPath>"
         "<rect width='4' height='4' clip-path='url(#c)'/>",
         "M 0 0; L 2 0; L 2 4; L 0 4; Z; clip; M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
        {"a path outline under a matrix",
         "<clipPath id='c'><path d='m1 1 h2 v2 a1 1 0 0 1 -1 1 z' transform='translate(10 0)'/></clipPath>"
         "<rect width='4' height='4' clip-path='url(#c)'/>",
         "M 11 1; L 13 1; L 13 3; C 13 3.5523 12.5523 4 12 4; Z; clip; M 0 0; L 4 0; L 4 4; L 0 4; Z; "
         "fill #000000"},
        {"groups multiply their transforms",
         "<clipPath id='c'><g transform='translate(5 0)'><polygon points='0 0 1 0 1 1' transform='scale(3)'/>"
         "<line x2='9'/></g></clipPath><rect width='4' height='4' clip-path='url(#c)'/>",
         "M 5 0; L 8 0; L 8 3; Z; clip; M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
        {"nested scales stay within the number bound",
         "<clipPath id='c'><g transform='scale(1e15)'><g transform='scale(1e15)'><rect width='1' height='1' "
         "transform='scale(1e15)'/></g></g></clipPath><rect width='4' height='4' clip-path='url(#c)'/>",
         "M 0 0; L 999999986991104 0; L 999999986991104 999999986991104; L 0 999999986991104; Z; clip; "
         "M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
        {"an unresolved clip leaves the element unclipped", "<rect width='4' height='4' clip-path='url(#none)'/>",
         "M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
        {"a mask of shapes clips hard, even-odd",
         "<mask id='m'><rect width='2' height='2'/></mask><rect width='4' height='4' mask='url(#m)'/>",
         "M 0 0; L 2 0; L 2 2; L 0 2; Z; clip evenodd; M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
        {"a mask from the style",
         "<mask id='m'><rect width='2' height='2'/></mask><rect width='4' height='4' style='mask:url(#m)'/>",
         "M 0 0; L 2 0; L 2 2; L 0 2; Z; clip evenodd; M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
        {"a mask holding an image is an image mask",
         "<mask id='m'><image href='m.png' x='1' width='50%' height='3'/></mask>"
         "<rect width='4' height='4' mask='url(#m)'/>",
         "mask m.png 1 0 50 3; M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000; end mask"},
        {"an image through a use",
         "<image id='i' href='i.png' width='1' height='1' display='none'/><mask id='m'><use href='#i'/></mask>"
         "<rect width='4' height='4' mask='url(#m)'/>",
         "mask i.png 0 0 1 1; M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000; end mask"},
        {"a mask with no outline does not clip",
         "<mask id='m'><line x2='1'/></mask><rect width='4' height='4' mask='url(#m)'/>",
         "M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
        {"a mask reference to something else does nothing",
         "<clipPath id='m'><rect width='1' height='1'/></clipPath><rect width='4' height='4' mask='url(#m)'/>",
         "M 0 0; L 4 0; L 4 4; L 0 4; Z; fill #000000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Draw(c.body), c.trace) << c.name;
}

// Checks how a pattern gathers size, units, viewBox, transform and content over its links, and
// when the result counts as valid.
TEST(SvgPatterns, Info) {
    TRecordingSink sink;
    ASSERT_TRUE(sink.Load("<svg viewBox='0 0 200 100'>"
                          "<pattern id='base' width='10' height='20' patternUnits='USERSPACEONUSE' "
                          "viewBox='0 0 5 5' patternTransform='scale(2)'><rect width='1' height='1'/></pattern>"
                          "<pattern id='p' href='#base' x='50%'><circle r='1'/></pattern>"
                          "<pattern id='img' width='1' height='1' patternContentUnits='objectBoundingBox'>"
                          "<g><use href='#pic'/></g></pattern><image id='pic' href='a.png' width='50%' height='5'/>"
                          "<pattern id='zero' width='0' height='5'><rect/></pattern>"
                          "<pattern id='a' href='#b' width='1' height='1'/><pattern id='b' href='#a'/>"
                          "<pattern id='self' href='#self' width='1' height='1'><use href='#self'/></pattern>"
                          "<rect id='notpattern'/></svg>"));
    TZendraSvgPatternInfo info;
    // This pattern declares only x and a child, so its size, units, viewBox and transform all come
    // from the base.
    ASSERT_TRUE(sink.GetPatternInfo("p", info));
    EXPECT_FLOAT_EQ(info.X, 0.5f);
    EXPECT_FLOAT_EQ(info.Width, 10);
    EXPECT_FLOAT_EQ(info.Height, 20);
    EXPECT_TRUE(info.UserSpace);
    EXPECT_TRUE(info.HasViewBox);
    EXPECT_TRUE(info.HasTransform);
    EXPECT_FLOAT_EQ(info.Transform.A, 2);
    EXPECT_EQ(info.ContentElement, sink.FindElement("p")); // its own children override
    EXPECT_TRUE(sink.IsPatternReference("p"));
    EXPECT_FALSE(sink.IsPatternReference("notpattern"));

    // The viewport gets the viewBox's size before the query, so the image's width of 50% comes out
    // as 100, half of 200.
    sink.ViewportWidth = 200;
    sink.ViewportHeight = 100;
    ASSERT_TRUE(sink.GetPatternInfo("img", info));
    EXPECT_TRUE(info.ContentBoundingBox);
    // The image is found although it sits behind a group and a use.
    EXPECT_EQ(info.ImageUrl, "a.png");
    EXPECT_FLOAT_EQ(info.ImageWidth, 100);
    EXPECT_FLOAT_EQ(info.ImageHeight, 5);

    // A width of zero makes the pattern invalid, even with a height and a child.
    EXPECT_FALSE(sink.GetPatternInfo("zero", info));
    EXPECT_FALSE(sink.GetPatternInfo("zero", info)); // cached, still invalid
    EXPECT_EQ(sink.PatternCache.count("zero"), 1u);
    // Two patterns that name each other: the chain stops after ten links; without content or an
    // image neither is valid.
    EXPECT_FALSE(sink.GetPatternInfo("b", info));
    // Pattern b declares no size itself; the 1 is the width of a, to which it links.
    EXPECT_FLOAT_EQ(info.Width, 1);
    EXPECT_FALSE(sink.GetPatternInfo("a", info));
    EXPECT_TRUE(sink.GetPatternInfo("self", info)); // names itself: bounded, valid by its size and content
    EXPECT_FALSE(sink.GetPatternInfo("notpattern", info));
    // An id that belongs to another kind of element leaves no entry in the cache, unlike the
    // invalid pattern above.
    EXPECT_EQ(sink.PatternCache.count("notpattern"), 0u);
}

} // namespace
} // namespace zendra
