// Grid lines from the computed style: a positive integer n is stored as n, a negative one -n with
// the unit fr, span n as -n without a unit.
#include "grid_item.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zendra {

int32_t LineIndex(const TZendraCssLength &length) {
    const float v = length.Value;
    if (length.IsPredefined || std::isnan(v))
        return -1;
    if (length.Units == cssUnitsFr) {
        if (v > -1)
            return -1;
        return int32_t(std::nearbyint(std::max(v, -1001.0f))) + kGridLineFromEnd;
    }
    if (v >= 1)
        return int32_t(std::nearbyint(std::min(v, 1001.0f))) - 1;
    if (v > -1)
        return -1;
    return int32_t(std::nearbyint(std::max(v, -1000.0f)));
}

void NormalizeLines(int32_t &start, int32_t &end, int32_t trackCount) {
    for (int32_t *line : {&start, &end})
        if (*line <= kGridLineFromEnd)
            *line = std::max(0, trackCount - kGridLineFromEnd + 1 + *line);
    const auto span = [](int32_t v) { return v == -1 ? 1 : -v; };
    if (start < 0 && end >= 0)
        start = std::max(0, end - span(start));
    else if (start >= 0 && end < 0)
        end = start + span(end);
    else if (start >= 0 && end >= 0 && end < start)
        std::swap(start, end);
    if (start >= 0) {
        start = std::min(start, kMaxGridLine - 1);
        end = std::min(end, kMaxGridLine);
        if (start >= end)
            end = start + 1;
    }
}

int32_t SpanOf(int32_t start, int32_t end) {
    if (start >= 0)
        return end - start;
    if (start < -1)
        return -start;
    if (end < -1)
        return -end;
    return 1;
}

} // namespace zendra
