// When an animated picture next changes: a snapshot of the timing of a prepared animation set,
// so that a picture at rest (frozen, ended or holding a constant value) costs no redraw.
#pragma once

#include <vector>

#include "svg_animation.h"

namespace zendra {

// A stretch of one iteration, as fractions of the simple duration, during which the value stays
// the same; Jumps: the value at Start itself still differs, so the hold begins just after it.
struct TZendraSvgHold {
    double Start = 0, End = 0;
    bool Jumps = false;
};

struct TZendraSvgAnimTiming {
    std::vector<double> Begins, Intervals;
    double Dur = 0;
    std::vector<TZendraSvgHold> Holds;
    bool SeamlessRepeat = false; // the last hold carries on into the next iteration's first

    double NextChange(double t) const;
};

class TZendraSvgAnimTimeline {
public:
    explicit TZendraSvgAnimTimeline(std::vector<TZendraSvgAnimTiming> entries) : Entries(std::move(entries)) {}
    // The earliest time not before t at which the picture may change, 1 microsecond early; t
    // while something changes; +infinity when nothing will change again.
    double NextChangeTime(double t) const;

    std::vector<TZendraSvgAnimTiming> Entries;
};

TZendraSvgAnimTiming MakeAnimTiming(const TZendraSvgAnimation &animation);

} // namespace zendra
