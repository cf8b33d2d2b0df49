// Compiling animations, grouping them by target and attribute, and applying them at a time.
#include "svg_animation.h"

#include <algorithm>
#include <cmath>

#include "affine.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::string Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return std::string(text);
}

bool IsColorAttribute(const std::string &lower) {
    for (const char *name : {"fill", "stroke", "stop-color", "color", "flood-color", "lighting-color"})
        if (lower == name)
            return true;
    return false;
}

// Indexed by the position in Compile's kTypes: translate, scale, rotate, skewx, skewy.
// TransformMatrix switches on the same numbers, so the three have to change together.
size_t TransformArity(uint8_t type) {
    static constexpr size_t kArity[] = {2, 2, 3, 1, 1};
    return kArity[type];
}

// The length of one step for paced timing. Colours are measured over red, green and blue without
// alpha, rotations by the angle alone so that the centre does not affect the pace, and text has no
// distance.
double Distance(const TZendraSvgAnimValue &a, const TZendraSvgAnimValue &b, TSvgAnimKind kind, bool rotate) {
    if (kind == TSvgAnimKind::Color) {
        double dr = double(a.Color.R) - b.Color.R, dg = double(a.Color.G) - b.Color.G,
               db = double(a.Color.B) - b.Color.B;
        return std::sqrt(dr * dr + dg * dg + db * db);
    }
    if (kind != TSvgAnimKind::Numbers)
        return 0;
    size_t n = std::min(a.Numbers.size(), b.Numbers.size());
    if (rotate)
        n = std::min<size_t>(n, 1);
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (b.Numbers[i] - a.Numbers[i]) * (b.Numbers[i] - a.Numbers[i]);
    return std::sqrt(sum);
}

TZendraMatrix TransformMatrix(uint8_t type, const std::vector<double> &v) {
    auto at = [&](size_t i) { return i < v.size() ? float(v[i]) : 0.0f; };
    TZendraMatrix m;
    switch (type) {
    case 0:
        AffineTranslate(m, at(0), at(1));
        break;
    case 1:
        AffineScale(m, at(0), at(1));
        break;
    case 2:
        AffineRotateAround(m, at(0), at(1), at(2));
        break;
    case 3:
        AffineSkew(m, at(0), 0);
        break;
    default:
        AffineSkew(m, 0, at(0));
        break;
    }
    return m;
}

} // namespace

// The set owns the animation and the returned pointer stays valid as more are added, since each is
// allocated on its own. Null once the limit is reached. The source is only stored here; it is
// interpreted in Prepare.
TZendraSvgAnimation *TZendraSvgAnimationSet::AddAnimation(const TDOMElement *target, std::string targetId,
                                                          const TZendraSvgAnimSource &source) {
    if (Animations.size() >= kSvgMaxAnimations)
        return nullptr;
    auto animation = std::make_unique<TZendraSvgAnimation>();
    animation->Target = target;
    animation->TargetId = std::move(targetId);
    animation->Source = source;
    Animations.push_back(std::move(animation));
    return Animations.back().get();
}

// Parses one value according to a.Kind, which has to be decided before. Each colour costs 1 from
// the budget and each number list its length, text nothing. False means either bad syntax or a
// spent budget; Compile tells them apart by the sign of Budget.
bool TZendraSvgAnimationSet::ParseValue(const TZendraSvgAnimation &a, std::string_view text,
                                        TZendraSvgAnimValue &value) {
    value = {};
    value.Text = std::string(text);
    if (a.Kind == TSvgAnimKind::Text)
        return true;
    if (a.Kind == TSvgAnimKind::Color) {
        if (!ColorParser || !ColorParser(Trimmed(text), value.Color))
            return false;
        return (Budget -= 1) >= 0;
    }
    if (!ParseAnimNumbers(text, value))
        return false;
    // Brings the list to the full argument count of the transform, so that values can be
    // interpolated pairwise: scale "2" becomes 2 2, translate "5" becomes 5 0, rotate "45" becomes
    // 45 0 0. Surplus numbers are dropped.
    if (a.Source.Kind == TZendraSvgAnimSource::kAnimateTransform) {
        if (a.TransformType == 1 && value.Numbers.size() == 1)
            value.Numbers.push_back(value.Numbers[0]);
        value.Numbers.resize(TransformArity(a.TransformType), 0);
        value.Unit.clear();
    }
    Budget -= long(value.Numbers.size());
    return Budget >= 0;
}

// Turns the source attributes into the form that ValueAt evaluates; false makes Prepare leave the
// animation out. The steps depend on each other: the texts decide the kind, the kind how values
// are parsed, and paced key times need the final values. On success Begins, Values and KeyTimes
// are not empty, and Values and KeyTimes have equal length.
bool TZendraSvgAnimationSet::Compile(TZendraSvgAnimation &a) {
    const TZendraSvgAnimSource &s = a.Source;
    a.AttributeName = Trimmed(s.AttributeName);
    const std::string lower = AsciiLowerCase(a.AttributeName);
    if (!a.Target || lower.empty() || lower == "id" || lower == "class" || lower == "style" || lower == "href" ||
        lower.starts_with("on"))
        return false;
    const bool isTransform = s.Kind == TZendraSvgAnimSource::kAnimateTransform,
               isSet = s.Kind == TZendraSvgAnimSource::kSet;
    if (isTransform) {
        if (lower != "transform" && lower != "gradienttransform" && lower != "patterntransform")
            return false;
        const std::string type = AsciiLowerCase(Trimmed(s.Type));
        static const char *const kTypes[] = {"translate", "scale", "rotate", "skewx", "skewy"};
        auto found = std::find(std::begin(kTypes), std::end(kTypes), type);
        if (type.empty())
            a.TransformType = 0;
        else if (found == std::end(kTypes))
            return false;
        else
            a.TransformType = uint8_t(found - std::begin(kTypes));
    } else if (!isSet && lower == "transform") {
        // Of the other element kinds only set may target transform, as it replaces the attribute
        // with its text and interpolates nothing.
        return false;
    }
    // A missing or unreadable duration counts as indefinite, which leaves the animation at its
    // first value. Zero, negative and sub-millisecond durations are refused, so later divisions by
    // Dur have a positive divisor.
    if (!ParseClockValue(s.Dur, a.Dur))
        a.Dur = kInfinity;
    if (a.Dur < 0.001)
        return false;
    const std::string repeatCount = Trimmed(s.RepeatCount);
    double number = 0;
    // An unreadable count is ignored, while a readable one of zero or less drops the animation.
    if (SameTextAscii(repeatCount, "indefinite"))
        a.RepeatCount = kInfinity;
    else if (ParseAnimNumber(repeatCount, number)) {
        if (number <= 0)
            return false;
        a.RepeatCount = std::min(number, kSvgLongestClock);
    }
    if (ParseClockValue(s.RepeatDur, number)) {
        if (number <= 0)
            return false;
        a.RepeatDur = number;
    }
    // No begin means 0, but a begin without a single usable time drops the animation. Prepare can
    // therefore take Begins.front() without a check.
    if (Trimmed(s.Begin).empty())
        a.Begins = {0};
    else if (!ParseTimeList(s.Begin, a.Begins))
        return false;
    ParseTimeList(s.End, a.Ends);
    a.Freeze = SameTextAscii(Trimmed(s.Fill), "freeze");
    a.AdditiveSum = SameTextAscii(Trimmed(s.Additive), "sum");
    a.AccumulateSum = SameTextAscii(Trimmed(s.Accumulate), "sum");

    // The value list.
    std::vector<std::string> texts;
    // Values win over to, and to wins over by. A lone to runs from the base value, a lone by is
    // added to it, and from with by is turned into a from-to pair further down.
    bool toAnimation = false, byAnimation = false, fromBy = false;
    if (isSet) {
        if (s.To.empty())
            return false;
        texts = {s.To};
        a.AdditiveSum = a.AccumulateSum = false;
    } else if (!Trimmed(s.Values).empty()) {
        texts = SplitAnimList(Trimmed(s.Values), kSvgMaxAnimListEntries);
        if (texts.empty())
            return false;
    } else if (!s.To.empty()) {
        toAnimation = s.From.empty();
        texts = {toAnimation ? (isTransform       ? std::string()
                                : BaseValueGetter ? BaseValueGetter(*a.Target, a.AttributeName)
                                                  : std::string())
                             : s.From,
                 s.To};
        if (toAnimation)
            a.AdditiveSum = a.AccumulateSum = false;
    } else if (!s.By.empty()) {
        fromBy = !s.From.empty();
        byAnimation = !fromBy;
        texts = {s.From, s.By};
        if (byAnimation)
            a.AdditiveSum = true;
    } else {
        return false;
    }
    // Where slot 0 has no text to parse, it is skipped here and filled with a neutral start value
    // after the others are parsed.
    const size_t skipFirst = byAnimation || (isTransform && toAnimation) ? 1 : 0;

    // The kind of the values.
    if (isSet)
        a.Kind = TSvgAnimKind::Text;
    else if (isTransform)
        a.Kind = TSvgAnimKind::Numbers;
    else {
        // The base value of a to-animation has no say in the kind: an attribute that is absent or
        // unreadable would otherwise force its numeric target to text.
        const size_t first = std::max(skipFirst, size_t(toAnimation ? 1 : 0));
        auto all = [&](auto &&test) {
            for (size_t i = first; i < texts.size(); ++i)
                if (!test(texts[i]))
                    return false;
            return true;
        };
        TZendraWebColor color;
        if (IsColorAttribute(lower) && ColorParser &&
            all([&](const std::string &t) { return ColorParser(Trimmed(t), color); })) {
            a.Kind = TSvgAnimKind::Color;
        } else {
            TZendraSvgAnimValue model;
            bool haveModel = false;
            bool numbers = all([&](const std::string &t) {
                TZendraSvgAnimValue v;
                if (!ParseAnimNumbers(t, v))
                    return false;
                if (!haveModel) {
                    model = v;
                    haveModel = true;
                    return true;
                }
                // Numbers can be interpolated only with equal counts and units, so values such as
                // "0;10px" fall back to text and switch in steps.
                return v.Numbers.size() == model.Numbers.size() && v.Unit == model.Unit;
            });
            a.Kind = numbers ? TSvgAnimKind::Numbers : TSvgAnimKind::Text;
        }
    }
    // There is no sum for text, and from with by needs numbers because its end value is computed
    // below.
    if ((fromBy && a.Kind != TSvgAnimKind::Numbers) || (byAnimation && a.Kind == TSvgAnimKind::Text))
        return false;

    a.Values.assign(texts.size(), {});
    for (size_t i = skipFirst; i < texts.size(); ++i) {
        if (ParseValue(a, texts[i], a.Values[i]))
            continue;
        if (Budget < 0)
            return false;
        // An unreadable base value does not fail a to-animation; the start is transparent for
        // colours, and for numbers the empty list is replaced below.
        if (toAnimation && i == 0) {
            a.Values[0] = {};
            a.Values[0].Color = TZendraWebColor::Transparent();
            continue;
        }
        return false;
    }
    // The start value is copied from the target to get its count and unit, then neutralised: 0
    // everywhere, or 1 for a to-animation of scale, where 0 would collapse the shape. A translate
    // to "10 20" thus starts from 0 0.
    if (byAnimation ||
        (toAnimation && a.Kind == TSvgAnimKind::Numbers && a.Values[0].Numbers.size() != a.Values[1].Numbers.size())) {
        TZendraSvgAnimValue zero = a.Values[1];
        const double fill = toAnimation && isTransform && a.TransformType == 1 ? 1 : 0;
        std::fill(zero.Numbers.begin(), zero.Numbers.end(), fill);
        zero.Color = TZendraWebColor::Transparent();
        a.Values[0] = zero;
    }
    // The modes are 0 discrete, 1 linear, 2 paced and 3 spline. Text and single values have
    // nothing to interpolate and are always discrete; an unknown mode name counts as linear.
    if (a.Kind == TSvgAnimKind::Text || a.Values.size() == 1)
        a.CalcMode = 0;
    else {
        const std::string mode = AsciiLowerCase(Trimmed(s.CalcMode));
        a.CalcMode = mode == "discrete" ? 0 : mode == "paced" ? 2 : mode == "spline" ? 3 : 1;
    }
    // From 10 by 5 is stored as 10 and 15, so evaluation needs no special case for it.
    if (fromBy) {
        TZendraSvgAnimValue &by = a.Values[1];
        const TZendraSvgAnimValue &from = a.Values[0];
        for (size_t i = 0; i < std::min(by.Numbers.size(), from.Numbers.size()); ++i)
            by.Numbers[i] = SvgAnimClamp(from.Numbers[i] + by.Numbers[i]);
    }

    // Key times.
    const size_t n = a.Values.size();
    a.KeyTimes.assign(n, 0);
    // Paced timing ignores the given key times and places each value by the distance travelled so
    // far: 0;10;40 has the distances 0, 10, 40 and the key times 0, 0.25, 1. If nothing moves,
    // even spacing avoids a division by 0.
    if (a.CalcMode == 2) {
        std::vector<double> d(n, 0);
        for (size_t k = 1; k < n; ++k)
            d[k] = d[k - 1] + Distance(a.Values[k - 1], a.Values[k], a.Kind, isTransform && a.TransformType == 2);
        for (size_t k = 0; k < n; ++k)
            a.KeyTimes[k] = d[n - 1] > 0 ? d[k] / d[n - 1] : double(k) / double(n - 1);
    } else if (!Trimmed(s.KeyTimes).empty()) {
        std::vector<std::string> entries = SplitAnimList(Trimmed(s.KeyTimes), kSvgMaxAnimListEntries);
        if (entries.size() != n)
            return false;
        for (size_t k = 0; k < n; ++k) {
            double t = 0;
            if (!ParseAnimNumber(entries[k], t) || t < 0 || t > 1 || (k > 0 && t < a.KeyTimes[k - 1]))
                return false;
            a.KeyTimes[k] = t;
        }
        // Interpolation needs keys at both ends of the iteration. A discrete list may end earlier,
        // as its last value holds until 1.
        if (a.KeyTimes[0] != 0 || (a.CalcMode != 0 && a.KeyTimes[n - 1] != 1))
            return false;
    } else {
        // Discrete values each get an equal share of the time, so four start at 0, 0.25, 0.5 and
        // 0.75. Interpolated ones have to reach the end, so three lie at 0, 0.5 and 1.
        for (size_t k = 0; k < n; ++k)
            a.KeyTimes[k] = a.CalcMode == 0 ? double(k) / double(n) : n > 1 ? double(k) / double(n - 1) : 0;
    }
    if (a.CalcMode == 3) {
        std::vector<std::string> entries = SplitAnimList(Trimmed(s.KeySplines), kSvgMaxAnimListEntries);
        if (entries.size() != n - 1)
            return false;
        for (const std::string &entry : entries) {
            TZendraSvgAnimValue v;
            if (!ParseAnimNumbers(entry, v) || v.Numbers.size() != 4 || !v.Unit.empty())
                return false;
            // Only the x coordinates are limited to 0 to 1, which KeySplineAt needs for its
            // search; y stays free so that a curve can overshoot.
            a.KeySplines.push_back(
                {std::clamp(v.Numbers[0], 0.0, 1.0), v.Numbers[1], std::clamp(v.Numbers[2], 0.0, 1.0), v.Numbers[3]});
        }
    }
    return true;
}

// Compiles what was added and groups it by element and attribute; ApplyAt and the lookups work on
// these groups. The value budget is shared by the whole set, so once it is spent the numeric and
// colour animations that follow are dropped too.
void TZendraSvgAnimationSet::Prepare(TSvgColorParser colorParser, TSvgBaseValueGetter baseValue) {
    ColorParser = std::move(colorParser);
    BaseValueGetter = std::move(baseValue);
    Budget = kSvgAnimValueBudget;
    GroupList.clear();
    ByElement.clear();
    // The lookup cache points into ByElement, which has just been cleared.
    LastElement = nullptr;
    LastGroups = nullptr;
    for (const auto &animation : Animations) {
        if (!Compile(*animation))
            continue;
        std::vector<TZendraSvgAnimGroup *> &groups = ByElement[animation->Target];
        auto found = std::find_if(groups.begin(), groups.end(), [&](const TZendraSvgAnimGroup *g) {
            return g->AttributeName == animation->AttributeName;
        });
        TZendraSvgAnimGroup *group = nullptr;
        if (found == groups.end()) {
            GroupList.push_back(std::make_unique<TZendraSvgAnimGroup>());
            group = GroupList.back().get();
            group->Target = animation->Target;
            group->AttributeName = animation->AttributeName;
            group->LowerName = AsciiLowerCase(animation->AttributeName);
            groups.push_back(group);
        } else {
            group = *found;
        }
        const double begin = animation->Begins.front();
        // Keeps a group ordered by first begin. The new animation goes before the first one that
        // starts later, so equal begins keep the order in which they were added. ApplyGroup
        // depends on this, as later entries override or add to earlier ones.
        auto at = std::find_if(group->Animations.begin(), group->Animations.end(),
                               [&](const TZendraSvgAnimation *other) { return other->Begins.front() > begin; });
        group->Animations.insert(at, animation.get());
    }
    // The base value is fetched only for groups that may build on it. If it cannot be read as
    // numbers or as a colour, that part becomes an empty list or transparent, so that a sum starts
    // from nothing.
    for (auto &group : GroupList) {
        bool needsBase = false;
        for (const TZendraSvgAnimation *a : group->Animations)
            needsBase |= a->AdditiveSum || a->Source.Kind == TZendraSvgAnimSource::kAnimateTransform;
        if (!needsBase)
            continue;
        group->BaseText = BaseValueGetter ? BaseValueGetter(*group->Target, group->AttributeName) : "";
        if (!ParseAnimNumbers(group->BaseText, group->BaseValue))
            group->BaseValue.Numbers.clear();
        if (!ColorParser || !ColorParser(Trimmed(group->BaseText), group->BaseValue.Color))
            group->BaseValue.Color = TZendraWebColor::Transparent();
    }
}

// How long the interval from Begins[i] lasts: the repeated duration, cut short by the next begin
// and by the first end after this begin. Dur 2 with count 3 and a repeat duration of 5 gives 5,
// and a next begin 4 later reduces that to 4. The repeat duration alone repeats without a count
// until it is over. Infinity is a possible result.
double TZendraSvgAnimation::IntervalLength(size_t i) const {
    double active = RepeatCount > 0 ? Dur * RepeatCount : RepeatDur > 0 ? kInfinity : Dur;
    if (RepeatDur > 0)
        active = std::min(active, RepeatDur);
    double length = active;
    if (i + 1 < Begins.size())
        length = std::min(length, Begins[i + 1] - Begins[i]);
    // Ends is ascending, so the first match is the nearest.
    for (double end : Ends)
        if (end > Begins[i]) {
            length = std::min(length, end - Begins[i]);
            break;
        }
    return length;
}

// The value at a fraction of one iteration, without accumulation. For linear values 0;10;20 at 0,
// 0.5 and 1, progress 0.75 falls into the second segment at local 0.5 and gives 15.
TZendraSvgAnimValue TZendraSvgAnimation::ValueAtProgress(double p) const {
    const size_t n = Values.size();
    if (CalcMode == 0 || n == 1) {
        size_t k = 0;
        for (size_t i = 0; i < n; ++i)
            if (KeyTimes[i] <= p)
                k = i;
        return Values[k];
    }
    size_t k = n - 2;
    // Takes the first segment that reaches p, so where two keys share a time the value at that
    // very time is the earlier one.
    for (size_t i = 0; i + 1 < n; ++i)
        if (KeyTimes[i + 1] >= p) {
            k = i;
            break;
        }
    const double span = KeyTimes[k + 1] - KeyTimes[k];
    // A segment without length counts as completed, which also avoids dividing by 0.
    double local = span > 0 ? std::clamp((p - KeyTimes[k]) / span, 0.0, 1.0) : 1;
    if (CalcMode == 3 && k < KeySplines.size())
        local = KeySplineAt(KeySplines[k], local);
    const TZendraSvgAnimValue &a = Values[k], &b = Values[k + 1];
    TZendraSvgAnimValue out = b;
    switch (Kind) {
    case TSvgAnimKind::Numbers:
        for (size_t i = 0; i < std::min(a.Numbers.size(), b.Numbers.size()); ++i)
            out.Numbers[i] = SvgAnimClamp(a.Numbers[i] + (b.Numbers[i] - a.Numbers[i]) * local);
        break;
    case TSvgAnimKind::Color:
        // A spline may leave 0 to 1; numbers follow it, but a colour blend is held at its end
        // colours.
        out.Color = TZendraWebColor::Blend(a.Color, b.Color, float(std::clamp(local, 0.0, 1.0)));
        break;
    default:
        out = local < 1 ? a : b;
        break;
    }
    return out;
}

// False when the animation contributes nothing at t: before the first begin, or after the interval
// without freeze. Only the latest begin at or before t counts, so a restart ends the effect of the
// interval before it.
bool TZendraSvgAnimation::ValueAt(double t, TZendraSvgAnimValue &value) const {
    size_t i = Begins.size();
    for (size_t k = 0; k < Begins.size(); ++k)
        if (Begins[k] <= t)
            i = k;
    if (i == Begins.size())
        return false;
    const double length = IntervalLength(i);
    if (!(length > 0))
        return false;
    double e = t - Begins[i];
    if (e >= length) {
        if (!Freeze)
            return false;
        e = length;
    }
    double iteration = 0, progress = 0;
    if (std::isfinite(Dur)) {
        iteration = std::floor(e / Dur);
        double remainder = e - iteration * Dur;
        // A freeze at a whole number of iterations has to show the end of the last one, not the
        // start of another. With Dur 2 and length 6 the division gives iteration 3 and remainder
        // 0, which becomes iteration 2 at progress 1.
        if (Freeze && e == length && remainder < 1e-9 && iteration > 0) {
            iteration -= 1;
            remainder = Dur;
        }
        progress = std::clamp(remainder / Dur, 0.0, 1.0);
    }
    value = ValueAtProgress(progress);
    // Each completed iteration adds the full travel from first to last value: for 0 to 10, halfway
    // through iteration 2, the result is 5 + 10 * 2 = 25. Colours do not accumulate.
    if (AccumulateSum && Kind == TSvgAnimKind::Numbers && iteration > 0) {
        const TZendraSvgAnimValue &first = Values.front(), &last = Values.back();
        const size_t n = std::min({value.Numbers.size(), first.Numbers.size(), last.Numbers.size()});
        for (size_t k = 0; k < n; ++k)
            value.Numbers[k] = SvgAnimClamp(value.Numbers[k] + (last.Numbers[k] - first.Numbers[k]) * iteration);
    }
    return true;
}

// Stacks the active animations in group order: a plain one replaces the result so far, an additive
// one adds to it. The outcome depends only on the base value and the time, so times may be applied
// in any order.
void TZendraSvgAnimationSet::ApplyGroup(TZendraSvgAnimGroup &group, double time) {
    TZendraSvgAnimValue result;
    TZendraMatrix transform;
    bool anyApplied = false, hasTransform = false, additiveResult = false;
    TSvgAnimKind lastKind = TSvgAnimKind::Text;
    for (const TZendraSvgAnimation *a : group.Animations) {
        TZendraSvgAnimValue v;
        if (!a->ValueAt(time, v))
            continue;
        if (a->Source.Kind == TZendraSvgAnimSource::kAnimateTransform) {
            TZendraMatrix m = TransformMatrix(a->TransformType, v.Numbers);
            if (anyApplied && hasTransform && a->AdditiveSum) {
                TZendraMatrix product;
                AffineMultiply(transform, product, m);
                transform = product;
            } else {
                transform = m;
                // Only the transform at the bottom of the current stack decides whether the base
                // text stays: a replacing one discards it, even if additive ones follow.
                additiveResult = a->AdditiveSum;
            }
            hasTransform = true;
        } else if (a->AdditiveSum && a->Kind != TSvgAnimKind::Text) {
            // An additive animation builds on the base value when nothing is below it, or when
            // what is below has another kind and cannot be added to.
            if (!anyApplied || a->Kind != lastKind)
                result = group.BaseValue;
            if (a->Kind == TSvgAnimKind::Color) {
                // The sum is taken as int and capped, so 200 + 100 gives 255 instead of wrapping
                // to 44.
                auto add = [](uint8_t x, uint8_t y) { return uint8_t(std::min(255, int(x) + int(y))); };
                result.Color = {add(result.Color.R, v.Color.R), add(result.Color.G, v.Color.G),
                                add(result.Color.B, v.Color.B), add(result.Color.A, v.Color.A), false};
            } else if (result.Numbers.size() == v.Numbers.size()) {
                for (size_t i = 0; i < v.Numbers.size(); ++i)
                    result.Numbers[i] = SvgAnimClamp(result.Numbers[i] + v.Numbers[i]);
            } else {
                // Lists of different length cannot be added, so the animated one stands alone;
                // this also covers an unreadable base.
                result.Numbers = v.Numbers;
            }
            result.Unit = v.Unit;
        } else {
            result = v;
        }
        if (a->Source.Kind != TZendraSvgAnimSource::kAnimateTransform)
            lastKind = a->Kind;
        anyApplied = true;
    }
    group.HasValue = anyApplied;
    if (!anyApplied) {
        group.ValueText.clear();
        return;
    }
    if (hasTransform) {
        const TZendraMatrix &m = transform;
        std::string text = "matrix(" + FormatAnimNumber(m.A) + " " + FormatAnimNumber(m.B) + " " +
                           FormatAnimNumber(m.C) + " " + FormatAnimNumber(m.D) + " " + FormatAnimNumber(m.E) + " " +
                           FormatAnimNumber(m.F) + ")";
        // The matrix follows the base text in one transform list, so a base of "translate(5)"
        // gives "translate(5) matrix(...)".
        group.ValueText = additiveResult && !group.BaseText.empty() ? group.BaseText + " " + text : text;
    } else {
        group.ValueText = FormatAnimValue(result, lastKind);
    }
}

void TZendraSvgAnimationSet::ApplyAt(double time) {
    for (auto &group : GroupList)
        ApplyGroup(*group, time);
}

// Remembers the last element, including one without groups, as several attributes of one element
// are often asked for in a row. The pointer is valid until the next Prepare.
const std::vector<TZendraSvgAnimGroup *> *TZendraSvgAnimationSet::Groups(const TDOMElement &element) {
    if (LastElement == &element)
        return LastGroups;
    auto found = ByElement.find(&element);
    LastElement = &element;
    LastGroups = found == ByElement.end() ? nullptr : &found->second;
    return LastGroups;
}

// Gives the text left by the last ApplyAt. The name has to match in case, and an empty text counts
// as no animated value; value is then left as it was.
bool TZendraSvgAnimationSet::GetAnimatedValue(const TDOMElement &element, std::string_view name, std::string &value) {
    if (const auto *groups = Groups(element))
        for (const TZendraSvgAnimGroup *group : *groups)
            if (group->AttributeName == name && group->HasValue && !group->ValueText.empty()) {
                value = group->ValueText;
                return true;
            }
    return false;
}

// Here the keys are the lower-case names, unlike in GetAnimatedValue, and existing entries are
// overwritten.
void TZendraSvgAnimationSet::CopyAnimatedValues(const TDOMElement &element,
                                                std::unordered_map<std::string, std::string> &properties) {
    if (const auto *groups = Groups(element))
        for (const TZendraSvgAnimGroup *group : *groups)
            if (group->HasValue && !group->ValueText.empty())
                properties[group->LowerName] = group->ValueText;
}

} // namespace zendra
