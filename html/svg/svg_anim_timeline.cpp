/*
 * Reduces compiled animations to plain timing data and answers from it when the picture can next
 * look different. MakeAnimTiming turns the key times and values into holds, the stretches of an
 * iteration where the value stands still; NextChange maps a time to its interval and iteration and
 * looks up the hold there. The timeline takes the earliest answer over its entries. CreateTimeline
 * reads the set's groups, so it has to follow Prepare.
 */
#include "svg_anim_timeline.h"

#include <cmath>

namespace zendra {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The end of the hold containing p, or p itself when none does.
double HoldEnd(const std::vector<TZendraSvgHold> &holds, double p) {
    for (const TZendraSvgHold &hold : holds)
        if ((hold.Start < p && p < hold.End) || (p == hold.Start && !hold.Jumps))
            return hold.End;
    return p;
}

} // namespace

TZendraSvgAnimTiming MakeAnimTiming(const TZendraSvgAnimation &a) {
    TZendraSvgAnimTiming timing;
    timing.Begins = a.Begins;
    for (size_t i = 0; i < a.Begins.size(); ++i)
        timing.Intervals.push_back(a.IntervalLength(i));
    timing.Dur = a.Dur;
    const size_t n = a.Values.size();
    // A discrete or single value also holds from its last key to the end of the iteration, so the
    // values a;a;b at 0, 1/3 and 2/3 give the holds 0 to 2/3 and 2/3 to 1.
    const bool discrete = a.CalcMode == 0 || n == 1;
    bool extend = false;
    for (size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        if (!discrete && last)
            break;
        const double start = a.KeyTimes[i], end = last ? 1 : a.KeyTimes[i + 1];
        const bool same = !last && SameAnimValue(a.Values[i], a.Values[i + 1], a.Kind);
        const bool constant = discrete || same;
        if (!constant) {
            extend = false;
            continue;
        }
        if (extend && !timing.Holds.empty()) {
            timing.Holds.back().End = end;
        } else if (end > start) {
            // Two interpolated keys may share a time. With values a;b;c;c at 0, 0.5, 0.5 and 1,
            // progress 0.5 still yields b, so the hold of c starts just after it.
            const bool jumps = !SameAnimValue(a.ValueAtProgress(start), a.Values[i], a.Kind);
            timing.Holds.push_back({start, end, jumps});
        }
        extend = discrete ? same : true;
    }
    if (!timing.Holds.empty() && timing.Holds.back().End >= 1) {
        // The held value of the last hold is the value at its end.
        const TZendraSvgAnimValue held = a.ValueAtProgress(std::min(1.0, timing.Holds.back().End));
        // With accumulation each iteration is shifted by last minus first, so the join is unbroken
        // only if those two are equal as well.
        timing.SeamlessRepeat = SameAnimValue(held, a.ValueAtProgress(0), a.Kind) &&
                                (!a.AccumulateSum || SameAnimValue(a.Values.back(), a.Values.front(), a.Kind));
    }
    return timing;
}

double TZendraSvgAnimTiming::NextChange(double t) const {
    size_t i = Begins.size();
    for (size_t k = 0; k < Begins.size(); ++k)
        if (Begins[k] <= t)
            i = k;
    if (i == Begins.size())
        return Begins.empty() ? kInfinity : Begins.front();
    const double next = i + 1 < Begins.size() ? Begins[i + 1] : kInfinity;
    // Past its interval an animation is frozen or without effect, and either state lasts until the
    // next begin.
    if (!(Intervals[i] > 0) || t - Begins[i] >= Intervals[i])
        return next;
    const double end = Begins[i] + Intervals[i];
    if (!std::isfinite(Dur))
        return end;
    const double d = t - Begins[i];
    const double iteration = std::floor(d / Dur);
    const double p = (d - iteration * Dur) / Dur;
    double h = HoldEnd(Holds, p);
    if (h <= p)
        return t;
    double iterations = iteration + h;
    if (h >= 1 && SeamlessRepeat) {
        // The hold carries on into the next iteration: its stretch from 0 there.
        const double carried = HoldEnd(Holds, 0);
        if (carried >= 1)
            return end;
        // With Dur 2, begin 0, holds 0 to 0.25 and 0.5 to 1, and t 3.5, the iteration is 1 and the
        // change comes at (1 + 1 + 0.25) * 2 = 4.5.
        iterations = iteration + 1 + carried;
    }
    return std::min(end, Begins[i] + iterations * Dur);
}

double TZendraSvgAnimTimeline::NextChangeTime(double t) const {
    double earliest = kInfinity;
    for (const TZendraSvgAnimTiming &entry : Entries) {
        earliest = std::min(earliest, entry.NextChange(t) - 0.000001);
        if (earliest <= t)
            return t;
    }
    return earliest;
}

std::unique_ptr<TZendraSvgAnimTimeline> TZendraSvgAnimationSet::CreateTimeline() const {
    std::vector<TZendraSvgAnimTiming> entries;
    for (const auto &group : GroupList)
        for (const TZendraSvgAnimation *a : group->Animations)
            entries.push_back(MakeAnimTiming(*a));
    return std::make_unique<TZendraSvgAnimTimeline>(std::move(entries));
}

} // namespace zendra
