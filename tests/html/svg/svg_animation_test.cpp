// SMIL: animated values at set times, value and clock parsing, and the timeline's next change.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>

#include "recording_sink.h"

namespace zendra {
namespace {

using svgtest::TRecordingSink;

// One row of the value table. Expected is compared as exact text, so it also fixes how the
// animated number, colour or matrix is written.
struct TValueCase {
    const char *Animation; // inside a rect with id r
    const char *Attribute;
    double Time;
    const char *Expected;
};

// Loads the rect with the animations inside, moves to the time and reads the attribute back. The
// rect has x='1' and translate(5 0) of its own, so an expected "1" means that the animation is not
// in effect. For an attribute the rect does not have, such as opacity, the same outcome reads as
// "".
std::string ValueAt(TRecordingSink &sink, const std::string &body, const char *attribute, double time) {
    float w, h;
    EXPECT_TRUE(sink.LoadSvgText(
        "<svg><rect id='r' x='1' width='10' height='10' transform='translate(5 0)'>" + body + "</rect></svg>", w, h));
    // The time has to be set before ApplyAnimations, which computes the values for it.
    sink.SetAnimationTime(time);
    sink.ApplyAnimations();
    return sink.GetSvgAttribute(*sink.FindElement("r"), attribute, "");
}

TEST(SvgAnimation, ValuesAtTimes) {
    // Some rows worked out. With begins 1, 2 and 3, time 1.9 is 0.9 of 1.5 s, so 15 x 0.6 = 9.
    // Paced values 0;10;30 cover a distance of 30 in 3 s, so 1 s reaches 10. A lone by='4' ends at
    // 1 + 4 = 5, and a lone to='11' starts at the base 1 and is at 6 halfway. Red to 10 cannot be
    // blended, so it switches at half the duration. Three key splines for two intervals do not
    // match, and x stays 1.
    const TValueCase cases[] = {
        {"<animate attributeName='opacity' from='0' to='1' dur='2s' fill='freeze'/>", "opacity", 1, "0.5"},
        {"<animate attributeName='opacity' from='0' to='1' dur='2s' fill='freeze'/>", "opacity", 3, "1"},
        {"<animate attributeName='opacity' from='0' to='1' dur='2s'/>", "opacity", 2, ""},
        {"<animate attributeName='x' from='0' to='10' dur='0s'/>", "x", 0.5, "1"},
        {"<animate attributeName='x' from='0' to='10' dur='bad'/>", "x", 100, "0"},
        // Begins sort to 1, 2, 3; the restart at 2 cuts the first interval to 1 s.
        {"<animate attributeName='x' from='0' to='15' dur='1.5s' begin='2s;1s;3s'/>", "x", 1.9, "9"},
        {"<animate attributeName='x' from='0' to='15' dur='1.5s' begin='2s;1s;3s'/>", "x", 2.5, "5"},
        {"<animate attributeName='x' from='0' to='10' dur='4s' end='-1s;2s'/>", "x", 1, "2.5"},
        {"<animate attributeName='x' from='0' to='10' dur='4s' end='2s'/>", "x", 2.5, "1"},
        // repeatCount 2.5 with accumulate: the third iteration shows 20 + 10 x progress.
        {"<animate attributeName='x' from='0' to='10' dur='2s' repeatCount='2.5' accumulate='sum'/>", "x", 4.5, "22.5"},
        {"<animate attributeName='x' from='0' to='10' dur='2s' repeatCount='2.5' accumulate='sum'/>", "x", 5, "1"},
        // Frozen on an iteration boundary: the last value of the last iteration.
        {"<animate attributeName='x' from='0' to='10' dur='1s' repeatCount='2' fill='freeze'/>", "x", 9, "10"},
        {"<animate attributeName='x' values='0;10;30' calcMode='paced' dur='3s'/>", "x", 1, "10"},
        {"<animate attributeName='x' values='1;2;3' calcMode='discrete' dur='3s'/>", "x", 0.99, "1"},
        {"<animate attributeName='x' values='1;2;3' calcMode='discrete' dur='3s'/>", "x", 2.5, "3"},
        {"<animate attributeName='x' values='0;10' calcMode='spline' keySplines='0 0 1 1' dur='1s'/>", "x", 0.5, "5"},
        {"<animate attributeName='x' values='0;10' calcMode='spline' keySplines='.5 0 .5 1' dur='1s'/>", "x", 0.5, "5"},
        {"<animate attributeName='x' values='0;10;20' calcMode='spline' keySplines='0 0 1 1;0 0 1 1;0 0 1 1' "
         "dur='1s'/>",
         "x", 0.5, "1"},
        {"<animate attributeName='fill' values='red;blue' dur='2s'/>", "fill", 1, "rgba(128,0,128,1)"},
        {"<animate attributeName='fill' values='red;10' dur='2s'/>", "fill", 0.4, "red"},
        {"<animate attributeName='fill' values='red;10' dur='2s'/>", "fill", 1.2, "10"},
        {"<set attributeName='visibility' to='hidden' begin='1s'/>", "visibility", 1.5, "hidden"},
        {"<animate attributeName='x' by='4' dur='1s' fill='freeze'/>", "x", 2, "5"},
        {"<animate attributeName='x' from='2' by='4' dur='2s'/>", "x", 1, "4"},
        {"<animate attributeName='x' to='11' dur='2s'/>", "x", 1, "6"},
        {"<animateTransform attributeName='transform' type='scale' from='1' to='3' dur='2s'/>", "transform", 1,
         "matrix(2 0 0 2 0 0)"},
        // Two additive transforms compose after the element's own transform.
        {"<animateTransform attributeName='transform' type='translate' from='0 0' to='10 0' dur='1s' "
         "fill='freeze' additive='sum'/><animateTransform attributeName='transform' type='scale' from='1' to='2' "
         "dur='1s' fill='freeze' additive='sum'/>",
         "transform", 5, "translate(5 0) matrix(2 0 0 2 10 0)"},
        {"<animate attributeName='onclick' to='x' dur='1s'/>", "onclick", 0.5, ""},
        {"<animate attributeName='href' to='#x' dur='1s'/>", "href", 0.5, ""},
        {"<animate href='other.svg#r' attributeName='x' to='9' dur='1s'/>", "x", 0.5, "1"},
    };
    for (const TValueCase &c : cases) {
        // A new sink for each row keeps animations and time of one case out of the next.
        TRecordingSink sink;
        EXPECT_EQ(ValueAt(sink, c.Animation, c.Attribute, c.Time), c.Expected) << c.Animation << " @" << c.Time;
    }
    // A rotation about (50, 50) by 90 degrees: the centre stays put.
    TRecordingSink sink;
    // 360 degrees in 4 s is 90 degrees at 1 s.
    std::string rotated =
        ValueAt(sink, "<animateTransform attributeName='transform' type='rotate' values='0 50 50;360 50 50' dur='4s'/>",
                "transform", 1);
    float a, b, c, d, e, f;
    ASSERT_EQ(std::sscanf(rotated.c_str(), "matrix(%f %f %f %f %f %f)", &a, &b, &c, &d, &e, &f), 6) << rotated;
    // The matrix maps x to a*x + c*y + e and y to b*x + d*y + f, so (50, 50) must come out as
    // itself. That would hold for other angles too; b is the sine of the angle, and 1 pins it to
    // 90 degrees.
    EXPECT_NEAR(a * 50 + c * 50 + e, 50, 1e-3);
    EXPECT_NEAR(b * 50 + d * 50 + f, 50, 1e-3);
    EXPECT_NEAR(b, 1, 1e-6);
}

// Here the animations stand beside the rect and find it by href. The one whose target does not
// exist must not keep the other from working, and StateOf has to see the animated fill, not the
// attribute.
TEST(SvgAnimation, AnimatedStateAndTargets) {
    TRecordingSink sink;
    float w, h;
    ASSERT_TRUE(sink.LoadSvgText("<svg><rect id='r' width='10' height='10' fill='red'/>"
                                 "<animate href='#r' attributeName='fill' to='blue' dur='1s' fill='freeze'/>"
                                 "<animate href='#nobody' attributeName='x' to='9' dur='1s'/></svg>",
                                 w, h));
    ASSERT_TRUE(sink.HasAnimations());
    sink.SetAnimationTime(2);
    sink.ApplyAnimations();
    // Time 2 is past the end at 1 s, so this is the frozen value; the rect's own red would give 0.
    EXPECT_EQ(sink.StateOf("r").FillColor.B, 255);
    // A document whose animations all fail to compile has none.
    ASSERT_TRUE(sink.LoadSvgText("<svg><rect><animate attributeName='x' dur='0'/></rect></svg>", w, h));
    EXPECT_FALSE(sink.HasAnimations());
    // Callers get null instead of an empty timeline and have to check for it.
    EXPECT_EQ(sink.CreateTimeline(), nullptr);
}

TEST(SvgAnimation, NumbersAndClocks) {
    // Fields count in sixties from the right: 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5. Spaces
    // around the text and a leading minus are accepted, a bare number means seconds, and a huge
    // finite time is cut to 1e7.
    const std::pair<const char *, double> clocks[] = {
        {"2s", 2},     {"1.5", 1.5}, {"250ms", 0.25},       {"2min", 120},      {"1h", 3600},
        {" -3s ", -3}, {"1:30", 90}, {"1:02:03.5", 3723.5}, {"99999999h", 1e7}, {"indefinite", INFINITY},
    };
    for (auto [text, seconds] : clocks) {
        double value = 0;
        EXPECT_TRUE(ParseClockValue(text, value)) << text;
        EXPECT_EQ(value, seconds) << text;
    }
    // A fraction is accepted in the seconds field alone, a sign just at the front, and at most
    // three fields. A number too large for a double is refused, not cut to the limit.
    for (const char *bad : {"", "s", "--1s", "1.5:30", "1:2:3:4", "1:-2", "1e99999s", "x"}) {
        double value = 0;
        EXPECT_FALSE(ParseClockValue(bad, value)) << bad;
    }
    TZendraSvgAnimValue value;
    // Numbers may be parted by commas or spaces, and the unit is matched without regard to case
    // and stored in lower case. The whole list has to share one known unit, as the two refusals
    // below show.
    EXPECT_TRUE(ParseAnimNumbers("1px, 2.5px 3e2PX", value));
    EXPECT_EQ(value.Unit, "px");
    EXPECT_EQ(value.Numbers, (std::vector<double>{1, 2.5, 300}));
    EXPECT_FALSE(ParseAnimNumbers("1px 2em", value));
    EXPECT_FALSE(ParseAnimNumbers("1furlong", value));
    // A blank item inside the list stays as an empty string, but the semicolon at the end adds
    // none. A list longer than the limit comes back empty, not shortened.
    EXPECT_EQ(SplitAnimList("a; ;b;", 10), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitAnimList("a;b;c", 2).empty());

    // Nine significant digits and a point, whatever the locale.
    const char *locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // With the German locale a plain printf would write a decimal comma here. If that locale is
    // not installed, setlocale returns null and the checks run in the current one.
    EXPECT_EQ(FormatAnimNumber(1.0 / 3), "0.333333333");
    EXPECT_EQ(FormatAnimNumber(1234567891234), "1.23456789e+12");
    EXPECT_EQ(FormatAnimNumber(1e-12), "0");
    EXPECT_EQ(FormatAnimNumber(NAN), "0");
    // Puts the point back, since the locale belongs to the whole process and later tests would
    // inherit the comma.
    if (locale)
        std::setlocale(LC_NUMERIC, "C");
}

TEST(SvgAnimation, MillionValuesStayBounded) {
    std::string values;
    for (int i = 0; i < 1000000; ++i)
        values += std::to_string(i % 7) + ";";
    std::string quads;
    for (int i = 0; i < 1000; ++i)
        quads += "1 2 3 4;";
    // The clock starts before the document is put together, so the bound covers building, parsing
    // and rendering.
    auto started = std::chrono::steady_clock::now();
    std::string svg = "<svg><rect id='r'><animate attributeName='x' values='" + values + "' dur='1s'/>";
    // Each within the list limits; together 1.2 million numbers, past the value budget.
    for (int i = 0; i < 300; ++i)
        svg += "<animate attributeName='y" + std::to_string(i) + "' values='" + quads + "' dur='1s'/>";
    svg += "</rect></svg>";
    TRecordingSink sink;
    float w, h;
    ASSERT_TRUE(sink.LoadSvgText(svg, w, h));
    sink.SetAnimationTime(0.5);
    // No ApplyAnimations here: rendering itself applies the values for the time set above.
    sink.Render();
    const TDOMElement &rect = *sink.FindElement("r");
    EXPECT_EQ(sink.GetSvgAttribute(rect, "x", ""), ""); // over 1,024 values: dropped
    // The items of this list are equal, so the result is the same at whatever time it is sampled.
    EXPECT_EQ(sink.GetSvgAttribute(rect, "y0", ""), "1 2 3 4");
    EXPECT_EQ(sink.GetSvgAttribute(rect, "y299", ""), ""); // the budget ran out before it
    // A wide bound that catches running time growing out of hand, not a speed measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Expected is the time of the next change as seen from Time, in seconds on the same clock.
struct TTimelineCase {
    const char *Animations;
    double Time, Expected;
};

TEST(SvgAnimation, TimelineNextChange) {
    const double kNever = INFINITY, e = 1e-6;
    // Three kinds of answer. A value that is moving gives the time asked about, as at 1 in the
    // second row. A value at rest gives the next boundary less 1e-6: values 0;0;10 over 2 s stand
    // still until 1. Infinity means that nothing changes again, as after a freeze or in an endless
    // set of one value.
    const TTimelineCase cases[] = {
        {"<animate attributeName='x' from='0' to='1' dur='1s' begin='5s'/>", 0, 5 - e},
        {"<animate attributeName='x' from='0' to='10' dur='2s'/>", 1, 1},
        {"<animate attributeName='x' values='1;2;3' calcMode='discrete' dur='3s'/>", 0.5, 1 - e},
        {"<animate attributeName='x' values='0;0;10' dur='2s'/>", 0.2, 1 - e},
        {"<animate attributeName='x' values='0;0;10' dur='2s'/>", 1.2, 1.2},
        {"<animate attributeName='x' from='0' to='10' dur='2s' fill='freeze'/>", 3, kNever},
        {"<animate attributeName='x' from='0' to='10' dur='2s' begin='0s;10s'/>", 3, 10 - e},
        {"<set attributeName='x' to='3' dur='1s' repeatCount='indefinite'/>", 0.5, kNever},
        // A seamless repeat: the constant end carries into the next iteration's constant start,
        // so the next change is at 1.25 iterations of the next one, not in the past.
        {"<animate attributeName='x' values='5;5;10;5;5' dur='4s' repeatCount='indefinite'/>", 3.5, 5 - e},
    };
    for (const TTimelineCase &c : cases) {
        TRecordingSink sink;
        float w, h;
        ASSERT_TRUE(sink.LoadSvgText(std::string("<svg><rect>") + c.Animations + "</rect></svg>", w, h));
        auto timeline = sink.CreateTimeline();
        ASSERT_NE(timeline, nullptr) << c.Animations;
        const double next = timeline->NextChangeTime(c.Time);
        // Infinity less infinity is not a number, so EXPECT_NEAR would fail on two equal
        // infinities. In the other branch the tolerance is far below 1e-6, so the small lead
        // before a boundary is checked as well.
        if (std::isinf(c.Expected))
            EXPECT_EQ(next, c.Expected) << c.Animations << " @" << c.Time;
        else
            EXPECT_NEAR(next, c.Expected, 1e-9) << c.Animations << " @" << c.Time;
    }
    // A timeline without animations can be asked too and has no next change.
    EXPECT_EQ(TZendraSvgAnimTimeline({}).NextChangeTime(0), kNever);
}

} // namespace
} // namespace zendra
