/*
 * Records the floated boxes on each side and works out from them the room left for lines, the
 * clearance below floats and the next position where a width fits. Callers use coordinates
 * relative to OriginX and OriginY; floats are stored with the origin added, and answers have it
 * taken off again. Each side's list is ordered with the float reaching furthest inwards first, so
 * an edge query can stop at the first float covering its y. Each side also caches its last edge,
 * so a change to a list must invalidate that cache.
 */
#include "formatting_context.h"

#include <algorithm>

#include "zendra_render_item.h"

namespace zendra {

namespace {

// The bottom is exclusive: a float from 0 to 20 covers 0 but not 20, so a line starting right at
// its bottom has the full width.
bool Covers(const TZendraFloatedBox &f, float y) {
    return f.Rect.Y <= y && y < f.Rect.Bottom();
}

// The walk starts at the parent, so an item does not count as inside itself.
bool IsInside(const TZendraRenderItem *box, const TZendraRenderItem *item) {
    if (!box)
        return false;
    for (const TZendraRenderItem *p = box->Parent; p; p = p->Parent)
        if (p == item)
            return true;
    return false;
}

float NotBelowZero(float v) {
    return v < 0 ? 0 : v;
}

template <typename TMatch> bool EraseFromEnd(std::vector<TZendraFloatedBox> &list, TMatch match) {
    bool erased = false;
    // Going backwards, an erase only moves entries that have already been looked at, so no index
    // is skipped.
    for (size_t i = list.size(); i-- > 0;)
        if (match(list[i])) {
            list.erase(list.begin() + ptrdiff_t(i));
            erased = true;
        }
    return erased;
}

} // namespace

void TZendraFormattingContext::AddFloat(TZendraFloatedBox box) {
    box.Rect.X += OriginX;
    box.Rect.Y += OriginY;
    if (box.Float == efLeft) {
        float right = box.Rect.Right();
        // Keeps right edges in descending order: 70 goes between 100 and 50. GetLeftEdge relies on
        // this when it stops at the first match.
        auto at = std::find_if(LeftFloats.begin(), LeftFloats.end(),
                               [right](const TZendraFloatedBox &f) { return f.Rect.Right() < right; });
        LeftFloats.insert(at, box);
        LeftCache.Invalidate();
    } else if (box.Float == efRight) {
        float x = box.Rect.X;
        // The mirror image: left edges ascend, so the first covering float is the one that narrows
        // a line most.
        auto at = std::find_if(RightFloats.begin(), RightFloats.end(),
                               [x](const TZendraFloatedBox &f) { return f.Rect.X > x; });
        RightFloats.insert(at, box);
        RightCache.Invalidate();
    }
}

void TZendraFormattingContext::ClearFloats(int32_t minIndex) {
    auto match = [minIndex](const TZendraFloatedBox &f) { return f.Sequence >= minIndex; };
    if (EraseFromEnd(LeftFloats, match))
        LeftCache.Invalidate();
    if (EraseFromEnd(RightFloats, match))
        RightCache.Invalidate();
}

void TZendraFormattingContext::RemoveFloatsOf(const TZendraRenderItem *item) {
    auto match = [item](const TZendraFloatedBox &f) { return IsInside(f.Box, item); };
    if (EraseFromEnd(LeftFloats, match))
        LeftCache.Invalidate();
    if (EraseFromEnd(RightFloats, match))
        RightCache.Invalidate();
}

void TZendraFormattingContext::ShiftFloatsOf(float dy, const TZendraRenderItem *item) {
    for (auto [list, cache] : {std::pair{&LeftFloats, &LeftCache}, std::pair{&RightFloats, &RightCache}}) {
        bool moved = false;
        for (TZendraFloatedBox &f : *list)
            if (IsInside(f.Box, item)) {
                // Only Y changes, so the order by horizontal edge still holds, but a cached edge
                // may belong to a float that has moved away from its y.
                f.Rect.Y += dy;
                moved = true;
            }
        if (moved)
            cache->Invalidate();
    }
}

float TZendraFormattingContext::GetLeftEdge(float y) {
    float at = y + OriginY;
    // The key and the cached edge both include the origin, so the entry stays valid when the
    // origin moves. With OriginX at 30, an edge of 50 is answered as 20, and one of 20 as 0.
    if (!LeftCache.Valid || LeftCache.Y != at) {
        float edge = 0;
        for (const TZendraFloatedBox &f : LeftFloats)
            if (Covers(f, at)) {
                edge = f.Rect.Right();
                break;
            }
        LeftCache.Store(at, edge);
    }
    return NotBelowZero(LeftCache.Edge - OriginX);
}

float TZendraFormattingContext::GetRightEdge(float y, float right) {
    float at = y + OriginY;
    if (!RightCache.Valid || RightCache.Y != at) {
        // Open records that no float covers this y. The answer is then the caller's own right,
        // which can differ between calls and so is not cached.
        RightCache.Open = true;
        float x = 0;
        for (const TZendraFloatedBox &f : RightFloats)
            if (Covers(f, at)) {
                x = f.Rect.X;
                RightCache.Open = false;
                break;
            }
        RightCache.Store(at, x);
    }
    if (RightCache.Open)
        return NotBelowZero(right);
    // The float's edge counts only where it lies inside the caller's right. With OriginX at 30,
    // right at 200 and a float at 180, the answer is min(180, 230) - 30 = 150.
    return NotBelowZero(std::min(RightCache.Edge, right + OriginX) - OriginX);
}

void TZendraFormattingContext::GetLineEdges(float y, float right, float &left, float &rightEdge) {
    left = GetLeftEdge(y);
    rightEdge = GetRightEdge(y, right);
}

float TZendraFormattingContext::FindFitY(float y, float width, float right) {
    float at = y + OriginY;
    std::vector<float> lines;
    for (const auto *list : {&LeftFloats, &RightFloats})
        for (const TZendraFloatedBox &f : *list) {
            // The room changes only at a float's top or bottom, so only those at or below y are
            // tried; y itself is tried only if one lies on it.
            if (f.Rect.Y >= at)
                lines.push_back(f.Rect.Y);
            if (f.Rect.Bottom() >= at)
                lines.push_back(f.Rect.Bottom());
        }
    if (lines.empty())
        return y;
    std::sort(lines.begin(), lines.end());
    float answer = lines.back();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && lines[i] == lines[i - 1])
            continue;
        float left, rightEdge;
        GetLineEdges(lines[i] - OriginY, right, left, rightEdge);
        if (rightEdge - left >= width) {
            answer = lines[i];
            break;
        }
    }
    return answer - OriginY;
}

float TZendraFormattingContext::GetClearance(TZendraElementClear clear, TZendraElementFloat floatSide, float y) const {
    float h;
    switch (clear) {
    case ecLeft:
        h = GetLeftFloatsBottom();
        break;
    case ecRight:
        h = GetRightFloatsBottom();
        break;
    case ecBoth:
        h = GetFloatsBottom(efNone);
        break;
    default:
        if (floatSide == efNone)
            return y;
        h = GetFloatsBottom(floatSide);
        break;
    }
    // Clearance only moves down: a y already at or past the floats' bottom comes back unchanged.
    return h != 0 && y < h ? h : y;
}

float TZendraFormattingContext::GetFloatsBottom(TZendraElementFloat side) const {
    float bottom = OriginY;
    for (const auto *list : {&LeftFloats, &RightFloats})
        for (const TZendraFloatedBox &f : *list) {
            if (side == efNone)
                bottom = std::max(bottom, f.Rect.Bottom());
            else if (f.Clear == ecBoth || f.Clear == (side == efLeft ? ecLeft : ecRight))
                bottom = std::max(bottom, f.Rect.Y);
        }
    return bottom - OriginY;
}

float TZendraFormattingContext::GetLeftFloatsBottom() const {
    // Starting from 0 and not from the origin, this can be negative: without floats and with
    // OriginY at 40 it gives -40, which GetClearance passes over for any y from 0 up.
    float bottom = 0;
    for (const TZendraFloatedBox &f : LeftFloats)
        bottom = std::max(bottom, f.Rect.Bottom());
    return bottom - OriginY;
}

float TZendraFormattingContext::GetRightFloatsBottom() const {
    float bottom = 0;
    for (const TZendraFloatedBox &f : RightFloats)
        bottom = std::max(bottom, f.Rect.Bottom());
    return bottom - OriginY;
}

float TZendraFormattingContext::GetMinLeft(float y, int32_t contextIndex) const {
    float at = y + OriginY;
    float sum = OriginX;
    // Only floats at this y with the matching Sequence add their Extra: 10 and 5 give 15, and a
    // negative sum gives 0.
    for (const TZendraFloatedBox &f : LeftFloats)
        if (Covers(f, at) && f.Sequence == contextIndex)
            sum += f.Extra;
    return sum < OriginX ? 0 : sum - OriginX;
}

float TZendraFormattingContext::GetMinRight(float y, float right, int32_t contextIndex) const {
    float at = y + OriginY;
    // Counted inwards from the caller's right: 200 less Extras of 10 and 5 gives 185, and the
    // result does not go below 0.
    float value = right + OriginX;
    for (const TZendraFloatedBox &f : RightFloats)
        if (Covers(f, at) && f.Sequence == contextIndex)
            value -= f.Extra;
    return value < OriginX ? 0 : value - OriginX;
}

} // namespace zendra
