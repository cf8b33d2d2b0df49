// SMIL animation of SVG documents (animate, set, animateTransform) with offset timing: the raw
// attribute texts of each animation element are compiled once, grouped by target element and
// attribute, and applied at any time: every value at time t follows from the animations alone.
// Single threaded, like the renderer that owns the set.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web_color.h"
#include "zendra_xml.h"

namespace zendra {

inline constexpr size_t kSvgMaxAnimations = 4096;
inline constexpr size_t kSvgMaxAnimNumbers = 4096;
inline constexpr size_t kSvgMaxAnimListEntries = 1024;
inline constexpr size_t kSvgMaxAnimTimes = 16;
inline constexpr long kSvgAnimValueBudget = 1000000;
inline constexpr double kSvgLongestClock = 10000000;

// The raw texts of one animation element; an absent attribute is an empty text.
struct TZendraSvgAnimSource {
    enum : uint8_t { kAnimate = 0, kAnimateTransform = 1, kSet = 2 };
    uint8_t Kind = kAnimate;
    std::string AttributeName, Type, Values, From, To, By, Dur, Begin, End, RepeatCount, RepeatDur, Fill, CalcMode,
        KeyTimes, KeySplines, Additive, Accumulate;
};

struct TZendraSvgAnimValue {
    std::vector<double> Numbers;
    std::string Unit; // lower case, common to all numbers
    TZendraWebColor Color;
    std::string Text;
};

struct TZendraSvgSpline {
    double X1 = 0, Y1 = 0, X2 = 1, Y2 = 1;
};

enum class TSvgAnimKind : uint8_t { Numbers, Color, Text };

struct TZendraSvgAnimation {
    const TDOMElement *Target = nullptr;
    std::string TargetId, AttributeName;
    TZendraSvgAnimSource Source;
    // Compiled.
    uint8_t TransformType = 0; // translate, scale, rotate, skewX, skewY
    uint8_t CalcMode = 1;      // discrete, linear, paced, spline
    TSvgAnimKind Kind = TSvgAnimKind::Numbers;
    std::vector<TZendraSvgAnimValue> Values;
    std::vector<double> KeyTimes;
    std::vector<TZendraSvgSpline> KeySplines;
    std::vector<double> Begins, Ends;
    double Dur = std::numeric_limits<double>::infinity();
    double RepeatCount = 0, RepeatDur = 0;
    bool Freeze = false, AdditiveSum = false, AccumulateSum = false;

    // The interval that begins at begin i: the active duration cut by the next begin and the
    // first end after it; 0 or less when none.
    double IntervalLength(size_t i) const;
    // The value at progress p (0 ... 1) of one iteration, before accumulation.
    TZendraSvgAnimValue ValueAtProgress(double p) const;
    // The value at time t; false while inactive.
    bool ValueAt(double t, TZendraSvgAnimValue &value) const;
};

struct TZendraSvgAnimGroup {
    const TDOMElement *Target = nullptr;
    std::string AttributeName, LowerName;
    std::vector<TZendraSvgAnimation *> Animations; // in first-begin order
    std::string BaseText;
    TZendraSvgAnimValue BaseValue;
    bool HasValue = false;
    std::string ValueText;
};

using TSvgColorParser = std::function<bool(std::string_view, TZendraWebColor &)>;
using TSvgBaseValueGetter = std::function<std::string(const TDOMElement &, const std::string &)>;

class TZendraSvgAnimTimeline;

class TZendraSvgAnimationSet {
public:
    // Null when the set already holds kSvgMaxAnimations.
    TZendraSvgAnimation *AddAnimation(const TDOMElement *target, std::string targetId,
                                      const TZendraSvgAnimSource &source);
    void Prepare(TSvgColorParser colorParser, TSvgBaseValueGetter baseValue);
    void ApplyAt(double time);
    bool GetAnimatedValue(const TDOMElement &element, std::string_view name, std::string &value);
    // Every animated value of the element under its lower-case attribute name.
    void CopyAnimatedValues(const TDOMElement &element, std::unordered_map<std::string, std::string> &properties);
    bool IsAnimated(const TDOMElement &element) { return Groups(element) != nullptr; }
    std::unique_ptr<TZendraSvgAnimTimeline> CreateTimeline() const;

    std::vector<std::unique_ptr<TZendraSvgAnimation>> Animations;
    std::vector<std::unique_ptr<TZendraSvgAnimGroup>> GroupList;

private:
    bool Compile(TZendraSvgAnimation &animation);
    bool ParseValue(const TZendraSvgAnimation &animation, std::string_view text, TZendraSvgAnimValue &value);
    void ApplyGroup(TZendraSvgAnimGroup &group, double time);
    const std::vector<TZendraSvgAnimGroup *> *Groups(const TDOMElement &element);

    std::unordered_map<const TDOMElement *, std::vector<TZendraSvgAnimGroup *>> ByElement;
    const TDOMElement *LastElement = nullptr;
    const std::vector<TZendraSvgAnimGroup *> *LastGroups = nullptr;
    long Budget = kSvgAnimValueBudget;
    TSvgColorParser ColorParser;
    TSvgBaseValueGetter BaseValueGetter;
};

// Value syntax, exposed for the tests and the fuzz target.
double SvgAnimClamp(double value);
bool ParseAnimNumber(std::string_view text, double &value);
bool ParseAnimNumbers(std::string_view text, TZendraSvgAnimValue &value);
bool ParseClockValue(std::string_view text, double &seconds);
std::vector<std::string> SplitAnimList(std::string_view text, size_t limit);
bool ParseTimeList(std::string_view text, std::vector<double> &times);
// 9 significant digits, '.' whatever the locale; magnitudes below 1e-9 are 0.
std::string FormatAnimNumber(double value);
std::string FormatAnimValue(const TZendraSvgAnimValue &value, TSvgAnimKind kind);
bool SameAnimValue(const TZendraSvgAnimValue &a, const TZendraSvgAnimValue &b, TSvgAnimKind kind);
double KeySplineAt(const TZendraSvgSpline &spline, double x);

} // namespace zendra
