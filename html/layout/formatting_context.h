// The float manager of one block formatting context: every float placed so far, in two sorted
// lists, and the questions block and line layout ask of them: the free band at a y, how far down
// a box must go to clear floats or to fit beside them, how wide the floats of one nesting level
// are and how low they reach. Floats are stored in the context's own coordinates (the content box
// of the box that opened it); every query takes and answers coordinates of the box being laid out,
// converted through the origin that EnterBox and LeaveBox move.
#pragma once

#include <cstdint>
#include <vector>

#include "layout_values.h"

namespace zendra {

class TZendraRenderItem;

class TZendraFormattingContext {
public:
    void EnterBox(float dx, float dy) { OriginX += dx, OriginY += dy; }
    void LeaveBox(float dx, float dy) { OriginX -= dx, OriginY -= dy; }
    // Called once when the box that opened the context has been laid out.
    void EndLayout() {}

    // Registers a float whose Rect is in the current box's coordinates; a side of none drops it.
    void AddFloat(TZendraFloatedBox box);
    // Removes every float placed at a nesting depth of minIndex or deeper; -1 removes all.
    void ClearFloats(int32_t minIndex);
    // Removes or moves down the floats of item's descendants (not of item itself).
    void RemoveFloatsOf(const TZendraRenderItem *item);
    void ShiftFloatsOf(float dy, const TZendraRenderItem *item);

    float GetLeftEdge(float y);
    float GetRightEdge(float y, float right);
    void GetLineEdges(float y, float right, float &left, float &rightEdge);
    // The first float edge at or below y where a band of the width is free, else the lowest one.
    float FindFitY(float y, float width, float right);
    float GetClearance(TZendraElementClear clear, TZendraElementFloat floatSide, float y) const;
    float GetFloatsBottom(TZendraElementFloat side) const;
    float GetLeftFloatsBottom() const;
    float GetRightFloatsBottom() const;
    float GetMinLeft(float y, int32_t contextIndex) const;
    float GetMinRight(float y, float right, int32_t contextIndex) const;

    const std::vector<TZendraFloatedBox> &GetLeftFloats() const { return LeftFloats; }
    const std::vector<TZendraFloatedBox> &GetRightFloats() const { return RightFloats; }
    float GetOriginX() const { return OriginX; }
    float GetOriginY() const { return OriginY; }

private:
    std::vector<TZendraFloatedBox> LeftFloats;  // by right edge, largest first
    std::vector<TZendraFloatedBox> RightFloats; // by x, smallest first
    // Left: the edge found for Y. Right: the x of the float that covers Y (Open when none), so
    // that a later query at Y with another right limit still gets min(x, right).
    TZendraFloatCache LeftCache, RightCache;
    float OriginY = 0, OriginX = 0;
};

} // namespace zendra
