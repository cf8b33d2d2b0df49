// Sizing the tracks of one axis: base sizes and growth limits from the sizing functions, the
// items' contributions (single-track items first, then spanning ones, which grow only flexible
// tracks when they cross one), growing to the limits, the flexible tracks, and the positions.
#include <algorithm>

#include "flex_container.h"
#include "grid_container.h"

namespace zendra {

namespace {

// Maximize stops once the free space is this small, so a rounding remainder does not cost further
// rounds.
constexpr float kSmallestFree = 0.01f;

// Fixed: a length that is no keyword, not in fr, and not a percentage of an indefinite size.
bool IsFixed(const TZendraCssLength &length, bool definite) {
    // A percentage of an indefinite size therefore counts as not fixed, and its track is sized
    // from the items' contributions like one with a keyword.
    return !length.IsPredefined && length.Units != cssUnitsFr && (definite || !length.HasPercent());
}

float ResolveFixed(const TZendraCssLength &length, float available) {
    return std::max(0.0f, length.CalcPercent(available));
}

bool IsFlexible(const TZendraGridTrack &track) {
    return track.FlexFactor > 0;
}

void InitializeTrack(TZendraGridTrack &track, float available, bool definite) {
    const TZendraCssLength &minimum = track.Minimum(), &maximum = track.Maximum();
    // Set before anything else, because IsFlexible reads it in the lines below. A maximum of 0fr
    // leaves the factor at 0, so such a track is treated as one with an intrinsic maximum.
    track.FlexFactor = !maximum.IsPredefined && maximum.Units == cssUnitsFr && maximum.Value > 0 ? maximum.Value : 0;
    track.MinIsIntrinsic = !IsFixed(minimum, definite);
    track.MaxIsIntrinsic = !IsFixed(maximum, definite) && !IsFlexible(track);
    track.BaseSize = track.MinIsIntrinsic ? 0 : ResolveFixed(minimum, available);
    // A flexible track's infinite limit also serves ExpandFlexible as the mark of a track still
    // taking part. An intrinsic maximum starts at the base and is raised by Contribute. A fixed
    // maximum never goes below the base: a minimum of 200 with a maximum of 100 gives a limit of
    // 200.
    if (IsFlexible(track))
        track.GrowthLimit = kInfiniteGrowth;
    else if (track.MaxIsIntrinsic)
        track.GrowthLimit = track.BaseSize;
    else
        track.GrowthLimit = std::max(ResolveFixed(maximum, available), track.BaseSize);
}

// One item's contributions handed to the tracks it spans.
void Contribute(TZendraGridTracks &tracks, int32_t start, int32_t end, float gap, float minimum, float maximum,
                bool spanning) {
    const int32_t span = end - start;
    // The gaps inside the span already hold part of the item, so they count toward both sums.
    float sumBase = gap * float(span - 1), sumLimit = sumBase;
    int32_t n = 0, nFlex = 0, m = 0;
    bool crossesFlex = false;
    // The sums are complete before any track grows, so the tracks share one shortfall equally.
    // With bases 20 and 40, a gap of 10 and a minimum of 130, sumBase is 70 and each intrinsic
    // track gets 60 / 2 = 30, ending at 50 and 70.
    for (int32_t i = start; i < end; ++i) {
        const TZendraGridTrack &t = tracks[size_t(i)];
        sumBase += t.BaseSize;
        sumLimit += t.GrowthLimit;
        n += t.MinIsIntrinsic;
        nFlex += t.MinIsIntrinsic && IsFlexible(t);
        m += t.MaxIsIntrinsic;
        crossesFlex = crossesFlex || IsFlexible(t);
    }
    // An item in a single track still grows that track, flexible or not. Across a flexible track,
    // only flexible tracks with an intrinsic minimum grow, and no limit is raised.
    const bool onlyFlex = spanning && crossesFlex;
    if (onlyFlex)
        n = nFlex;
    for (int32_t i = start; i < end; ++i) {
        TZendraGridTrack &t = tracks[size_t(i)];
        // The divisor cannot be zero here: a track that passes this test was itself counted in n,
        // or in nFlex when only flexible tracks grow.
        if (t.MinIsIntrinsic && sumBase < minimum && (IsFlexible(t) || !onlyFlex))
            t.BaseSize += (minimum - sumBase) / float(n);
        if (t.MaxIsIntrinsic && sumLimit < maximum && !onlyFlex)
            t.GrowthLimit += (maximum - sumLimit) / float(m);
        // Keeps the limit at or above the base, which the growing steps in Maximize and SizeTracks
        // rely on.
        t.GrowthLimit = std::max(t.GrowthLimit, t.BaseSize);
    }
}

float SumOfBases(const TZendraGridTracks &tracks) {
    float sum = 0;
    for (const TZendraGridTrack &t : tracks)
        sum += t.BaseSize;
    return sum;
}

void Maximize(TZendraGridTracks &tracks, float free) {
    // A round either uses up the free space or fills at least one track to its limit, so one round
    // more than there are tracks is enough. With 100 free and room for 20 and 200, the first round
    // gives 20 and 50, and the second gives the remaining 30 to the second track.
    for (size_t round = 0; round <= tracks.size(); ++round) {
        int32_t growable = 0;
        for (const TZendraGridTrack &t : tracks)
            growable += !IsFlexible(t) && t.GrowthLimit > t.BaseSize;
        // Negative free space also ends here, so tracks that overflow the container keep their
        // bases.
        if (growable == 0 || free <= kSmallestFree)
            return;
        const float share = free / float(growable);
        for (TZendraGridTrack &t : tracks) {
            if (IsFlexible(t) || !(t.GrowthLimit > t.BaseSize))
                continue;
            const float grow = std::min(share, t.GrowthLimit - t.BaseSize);
            t.BaseSize += grow;
            free -= grow;
        }
    }
}

// Flexible tracks in a definite size: a track whose base exceeds its share of the free space
// becomes inflexible at its base, and the share is computed again.
void ExpandFlexible(TZendraGridTracks &tracks, float available, float gapTotal) {
    float frSize = 0;
    for (bool changed = true; changed;) {
        float used = gapTotal, flexSum = 0;
        for (const TZendraGridTrack &t : tracks) {
            // A finite limit means the track is not flexible or was frozen in an earlier pass;
            // either way its base is space already used.
            if (t.GrowthLimit < kInfiniteGrowth)
                used += t.BaseSize;
            else
                flexSum += t.FlexFactor;
        }
        if (flexSum == 0)
            return;
        // Factors that add up to less than 1 leave space over: a lone 0.5fr track in 300 gets 150,
        // not 300.
        frSize = std::max(0.0f, available - used) / std::max(flexSum, 1.0f);
        changed = false;
        for (TZendraGridTrack &t : tracks)
            if (t.GrowthLimit >= kInfiniteGrowth && t.BaseSize > t.FlexFactor * frSize) {
                // Freezing the track by making its limit finite also ends the loop, since each
                // repeated pass has one flexible track fewer. Two 1fr tracks with bases 200 and 0
                // in 300 first get a share of 150; the first is frozen at 200, and the second then
                // gets 100.
                t.GrowthLimit = t.BaseSize;
                changed = true;
            }
    }
    for (TZendraGridTrack &t : tracks)
        if (t.GrowthLimit >= kInfiniteGrowth)
            t.BaseSize = t.FlexFactor * frSize;
}

// Flexible tracks in an indefinite size: one fr is the largest base per unit of flex.
void ExpandFlexibleToContent(TZendraGridTracks &tracks) {
    // With 1fr at base 50 and 2fr at base 160, one fr is 80 and the tracks become 80 and 160. A
    // factor below 1 divides by 1, so a small factor does not inflate the fr.
    float frSize = 0;
    for (const TZendraGridTrack &t : tracks)
        if (IsFlexible(t))
            frSize = std::max(frSize, t.BaseSize / std::max(t.FlexFactor, 1.0f));
    for (TZendraGridTrack &t : tracks)
        if (IsFlexible(t))
            t.BaseSize = std::max(t.BaseSize, t.FlexFactor * frSize);
}

} // namespace

void TZendraRenderGrid::SizeTracks(bool isColumns, float available, bool definite, bool stretchAuto) {
    TZendraGridTracks &tracks = isColumns ? *Columns : *Rows;
    const float gap = GapValue(isColumns ? Css().ColumnGap : Css().RowGap);
    // Without the size test, an empty list would wrap the unsigned subtraction to a huge count.
    const float gapTotal = tracks.size() >= 2 ? gap * float(tracks.size() - 1) : 0;
    bool anyFlex = false;
    for (TZendraGridTrack &t : tracks) {
        InitializeTrack(t, available, definite);
        anyFlex = anyFlex || IsFlexible(t);
    }
    // Single-track items go first so that spanning items only add what the tracks still lack.
    for (bool spanning : {false, true})
        for (auto &item : *GridItems) {
            const TZendraGridArea &a = item->Area;
            const int32_t start = isColumns ? a.ColumnStart : a.RowStart, end = isColumns ? a.ColumnEnd : a.RowEnd;
            // Items whose area lies outside the tracks or is empty are passed over, which keeps
            // the indexing in Contribute within bounds.
            if (start < 0 || end > int32_t(tracks.size()) || end <= start || (end - start >= 2) != spanning)
                continue;
            // Rows take the outer height as both contributions, so the items' heights must be
            // settled before the rows are sized.
            const float minimum = isColumns ? item->MinContribution : item->OuterHeight;
            const float maximum = isColumns ? item->MaxContribution : item->OuterHeight;
            Contribute(tracks, start, end, gap, minimum, maximum, spanning);
        }
    if (definite) {
        Maximize(tracks, available - gapTotal - SumOfBases(tracks));
    } else {
        for (TZendraGridTrack &t : tracks)
            if (!IsFlexible(t))
                t.BaseSize = t.GrowthLimit;
    }
    if (anyFlex && definite) {
        ExpandFlexible(tracks, available, gapTotal);
    } else if (anyFlex) {
        ExpandFlexibleToContent(tracks);
    } else if (definite && stretchAuto) {
        // Auto tracks may be stretched past their growth limits here: 60 left over and two of them
        // gives each 30 more.
        const float free = available - gapTotal - SumOfBases(tracks);
        int32_t autos = 0;
        for (const TZendraGridTrack &t : tracks)
            autos += t.MaxIsIntrinsic;
        if (free > 0 && autos > 0)
            for (TZendraGridTrack &t : tracks)
                if (t.MaxIsIntrinsic)
                    t.BaseSize += free / float(autos);
    }
    float pos = 0;
    for (TZendraGridTrack &t : tracks) {
        t.Position = pos;
        pos += t.BaseSize + gap;
    }
}

} // namespace zendra
