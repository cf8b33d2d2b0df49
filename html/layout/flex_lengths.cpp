// Resolving a line's flexible lengths: the line grows or shrinks, items that cannot flex are
// frozen first, and each pass hands the free space out by grow factor (or by shrink factor times
// inner base size), clamps the items to their limits and freezes the violators. Factors are
// thousandths; a sum below 1000 (flex values summing below 1) hands out only that part of the
// initial free space.
#include <cmath>

#include "flex_line.h"

namespace zendra {

bool TZendraFlexLine::FixViolations() {
    float total = 0;
    for (auto &item : Items) {
        if (item->Frozen)
            continue;
        if (item->MinMainSize > item->MainSize) {
            total += item->MinMainSize - item->MainSize;
            item->MainSize = item->MinMainSize;
            item->Violation = 2;
        } else if (item->HasMaximum() && item->MainSize > item->MaxMainSize.Value) {
            total += item->MaxMainSize.Value - item->MainSize;
            item->MainSize = item->MaxMainSize.Value;
            item->Violation = 3;
        }
    }
    if (std::isnan(total))
        total = 0; // sizes out of arithmetic: freeze what is left rather than loop
    bool allFrozen = true;
    for (auto &item : Items) {
        if (item->Frozen)
            continue;
        if (total == 0 || (total > 0 && item->Violation == 2) || (total < 0 && item->Violation == 3)) {
            item->Frozen = true;
        } else {
            item->Violation = 0;
            allFrozen = false;
        }
    }
    return allFrozen;
}

void TZendraFlexLine::ResolveFlexibleLengths(float available) {
    const float sum = MainSize - GapTotal();
    const bool grow = available > sum;
    float initial = available;
    bool anyFree = false;
    for (auto &item : Items) {
        const bool inflexible = grow ? item->GrowFactor == 0 || item->FlexBaseSize > item->MainSize
                                     : item->ShrinkFactor == 0 || item->FlexBaseSize < item->MainSize;
        item->Frozen = inflexible;
        item->Violation = inflexible ? 1 : 0;
        initial -= inflexible ? item->MainSize : item->FlexBaseSize;
        anyFree = anyFree || !inflexible;
    }
    if (!anyFree)
        return;
    // Every pass freezes at least one item in exact arithmetic; the cap holds in any other.
    for (size_t pass = 0; pass <= Items.size(); ++pass) {
        float remaining = available, scaled = 0;
        int64_t factors = 0;
        for (auto &item : Items) {
            if (item->Frozen) {
                remaining -= item->MainSize;
                continue;
            }
            remaining -= item->FlexBaseSize;
            factors += grow ? item->GrowFactor : item->ShrinkFactor;
            scaled += item->ScaledShrinkFactor;
        }
        if (factors < 1000) {
            const float t = initial * float(factors) / 1000;
            if (grow ? t < remaining : t > remaining)
                remaining = t;
        }
        if (grow && remaining != 0 && factors > 0) {
            for (auto &item : Items)
                if (!item->Frozen)
                    item->MainSize = item->FlexBaseSize + remaining * float(item->GrowFactor) / float(factors);
        } else if (!grow && remaining != 0 && scaled != 0) {
            for (auto &item : Items)
                if (!item->Frozen)
                    item->MainSize = item->FlexBaseSize + remaining * item->ScaledShrinkFactor / scaled;
        }
        if (FixViolations())
            return;
    }
}

} // namespace zendra
