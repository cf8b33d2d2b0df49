// The leaf and inline boxes: the box of an inline element or text run, which line layout places
// in pieces (fragments) and never lays out itself; the box of a replaced element sized from its
// intrinsic size, width, height and their limits, keeping the aspect ratio; and the box of a form
// control, which takes the control's size unless the style fixes it.
#pragma once

#include <vector>

#include "render_box.h"

namespace zendra {

class TZendraRenderInline : public TZendraRenderBox {
public:
    using TZendraRenderBox::TZendraRenderBox;

    std::vector<TZendraPosition> Fragments; // in the coordinates of the box's own position

    float GetFirstBaseline() override;
    float GetLastBaseline() override { return GetFirstBaseline(); }
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    void GetInlineBoxes(std::vector<TZendraPosition> &boxes) override { boxes = Fragments; }
    void AddInlineBox(const TZendraPosition &box) override { Fragments.push_back(box); }
    void ClearInlineBoxes() override { Fragments.clear(); }
    void ShiftY(float dy) override;
};

// The box of a text node, or of a text run's part on one line: an inline box's baselines without
// its line fragments.
class TZendraRenderText : public TZendraRenderBox {
public:
    using TZendraRenderBox::TZendraRenderBox;

    float GetFirstBaseline() override;
    float GetLastBaseline() override { return GetFirstBaseline(); }
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
};

class TZendraRenderImage : public TZendraRenderBox {
public:
    using TZendraRenderBox::TZendraRenderBox;

    float Layout(float x, float y, const TZendraContainingBlock &parent, TZendraFormattingContext *context,
                 bool secondPass) override;
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
};

class TZendraRenderInput : public TZendraRenderBox {
public:
    using TZendraRenderBox::TZendraRenderBox;

    float Layout(float x, float y, const TZendraContainingBlock &parent, TZendraFormattingContext *context,
                 bool secondPass) override;
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
};

} // namespace zendra
