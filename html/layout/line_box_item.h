// One thing placed on a line: a render item that takes part in inline layout as a whole (a word or
// space of text, an inline-block, an image, a line break), or one edge of an inline box (the
// opening edge, the closing edge, or the edge that reopens on a new line a box still open at the
// end of the previous one). An inline box is never an item itself: its edges are, and it gets one
// fragment per line from their positions. Coordinates are the content-box coordinates of the
// inline formatting context that owns the line. A line owns its items; an item never owns its box.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render_box.h"

namespace zendra {

// Item kinds: what code walking a line tells items apart by.
enum : uint8_t { lbiOrdinary = 0, lbiStart = 1, lbiContinue = 2, lbiEnd = 3 };

class TZendraLineBoxItem {
public:
    explicit TZendraLineBoxItem(TZendraRenderBox &box) : Box(box) {}
    virtual ~TZendraLineBoxItem() = default;
    TZendraLineBoxItem(const TZendraLineBoxItem &) = delete;
    TZendraLineBoxItem &operator=(const TZendraLineBoxItem &) = delete;

    virtual uint8_t GetKind() const { return lbiOrdinary; }
    // The placed rectangle's x and y: the render item's content box, or an edge's own rectangle.
    virtual float &PositionX() { return Box.X; }
    virtual float &PositionY() { return Box.Y; }
    // Places the item's left margin edge at x and its top at y.
    virtual void SetPosition(float x, float y);
    virtual float GetOuterWidth() const { return Box.OuterWidth(); }
    virtual float GetOuterHeight() const { return Box.OuterHeight(); }
    // The margin box's edges.
    virtual float GetTop() const { return Box.Y - Box.TopEdges(); }
    virtual float GetBottom() const { return GetTop() + GetOuterHeight(); }
    virtual float GetRight() const { return GetLeft() + GetOuterWidth(); }
    virtual float GetLeft() const { return Box.X - Box.LeftEdges(); }
    virtual void ShiftY(float dy) { Box.ShiftY(dy); }
    virtual float GetMeasuredWidth() const { return MeasuredWidth; }
    void SetMeasuredWidth(float width) { MeasuredWidth = width; }
    virtual float GetContentWidth() const { return Box.GetEffectiveWidth(); }

    TZendraRenderBox &GetRenderItem() const { return Box; }
    const TZendraElement &GetElement() const { return *Box.Element; }
    bool IsEdge() const { return GetKind() != lbiOrdinary; }
    // A blank: a white-space node, or one blank of a text run alone in its box.
    bool IsBlank() const { return !IsEdge() && (Box.Element->IsSpace() || Box.RunBlank); }
    // A blank that collapses (white-space normal, nowrap or pre-line).
    bool IsCollapsibleBlank() const;
    // The width of the collapsible blank a text run's box ends with, 0 when it ends otherwise.
    float TrailingBlankWidth() const;
    // Takes that blank, of that width, off the box: the line ends there.
    void DropTrailingBlank(float width);
    bool EndsWithCollapsibleBlank() const { return IsCollapsibleBlank() || TrailingBlankWidth() > 0; }
    // An opening or continuation edge: one that opens its inline box on this line.
    bool OpensBox() const { return GetKind() == lbiStart || GetKind() == lbiContinue; }

    // The vertical extent of a top- or bottom-aligned inline box's content, on its opening edge.
    void ClearExtent() { ExtentTop = ExtentBottom = 0; }
    void ExtendExtent(float top, float bottom);
    float GetExtentTop() const { return ExtentTop; }
    float GetExtentBottom() const { return ExtentBottom; }

protected:
    TZendraRenderBox &Box;

private:
    float MeasuredWidth = 0;
    float ExtentTop = 0, ExtentBottom = 0;
};

// The opening edge: it takes the box's left margin, border and padding, and its x is where the
// box's content begins.
class TZendraLbiStart : public TZendraLineBoxItem {
public:
    explicit TZendraLbiStart(TZendraRenderBox &box);

    uint8_t GetKind() const override { return lbiStart; }
    float &PositionX() override { return Rect.X; }
    float &PositionY() override { return Rect.Y; }
    void SetPosition(float x, float y) override;
    float GetOuterWidth() const override { return Rect.Width; }
    float GetOuterHeight() const override { return Rect.Height; }
    float GetTop() const override { return Rect.Y; }
    float GetBottom() const override { return Rect.Y + Rect.Height; }
    float GetRight() const override { return Rect.X; }
    float GetLeft() const override { return Rect.X - Box.LeftEdges(); }
    void ShiftY(float dy) override { Rect.Y += dy; }
    float GetMeasuredWidth() const override { return GetOuterWidth(); }
    float GetContentWidth() const override { return GetMeasuredWidth(); }

protected:
    TZendraLbiStart(TZendraRenderBox &box, float width);

    TZendraPosition Rect;
};

// The closing edge: it takes the right margin, border and padding, and its x is where they begin.
class TZendraLbiEnd : public TZendraLbiStart {
public:
    explicit TZendraLbiEnd(TZendraRenderBox &box) : TZendraLbiStart(box, box.RightEdges()) {}

    uint8_t GetKind() const override { return lbiEnd; }
    void SetPosition(float x, float y) override { Rect.X = x, Rect.Y = y; }
    float GetRight() const override { return Rect.X + Rect.Width; }
    float GetLeft() const override { return Rect.X; }
    void ShiftY(float) override {}
};

// The edge that reopens a box at the start of a line; it takes no room.
class TZendraLbiContinue : public TZendraLbiStart {
public:
    explicit TZendraLbiContinue(TZendraRenderBox &box) : TZendraLbiStart(box, 0) {}

    uint8_t GetKind() const override { return lbiContinue; }
    void SetPosition(float x, float y) override { Rect.X = x, Rect.Y = y; }
    float GetOuterWidth() const override { return 0; }
    float GetLeft() const override { return Rect.X; }
};

using TLineItems = std::vector<std::unique_ptr<TZendraLineBoxItem>>;

} // namespace zendra
