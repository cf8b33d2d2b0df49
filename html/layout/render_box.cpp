/*
 * Builds, registers, splits and unlinks the boxes of the render tree and works out where they lie.
 * A box takes its edges from its element's style when constructed, with percentages counting as 0,
 * and ResolveBoxMetrics sets them again once a reference width is known. Normalize enters the box
 * in its element's RenderItems and goes down through NormalizeChildren, which swaps in a
 * replacement where a child answers one; the destructor takes the box out of that list again.
 * Positions are relative to the parent's content box, so page coordinates come from summing the
 * parent chain.
 */
#include "render_box.h"

#include <algorithm>

#include "layout_limits.h"
#include "zendra_document.h"

namespace zendra {

TElementDrawer ElementDrawer = nullptr;

namespace {

bool IsTableInternalDisplay(int32_t d) {
    return d == cdTableCell || d == cdTableColumn || d == cdTableColumnGroup || d == cdTableFooterGroup ||
           d == cdTableHeaderGroup || d == cdTableRow || d == cdTableRowGroup;
}

bool IsFlexDisplay(int32_t d) {
    return d == cdFlex || d == cdInlineFlex;
}

bool IsGridDisplay(int32_t d) {
    return d == cdGrid || d == cdInlineGrid;
}

} // namespace

// The base constructor stores the element first, so Display and IsTableInternal already work in
// this body. An anonymous box, which has no element, keeps the edges the base gave it.
TZendraRenderBox::TZendraRenderBox(TZendraElement *element, TZendraBoxKind kind) : TZendraRenderItem(element, kind) {
    if (!element)
        return;
    const TZendraCssProperties &css = element->Css();
    TZendraMargins margins{LengthToPixels(css.Margin.Left, 0), LengthToPixels(css.Margin.Right, 0),
                           LengthToPixels(css.Margin.Top, 0), LengthToPixels(css.Margin.Bottom, 0)};
    // CSS margins do not apply to the inner parts of a table. ResolveBoxMetrics has to clear them
    // too, or resolving again would bring them back.
    if (IsTableInternal())
        margins.Clear();
    SetEdges(margins,
             {LengthToPixels(css.Padding.Left, 0), LengthToPixels(css.Padding.Right, 0),
              LengthToPixels(css.Padding.Top, 0), LengthToPixels(css.Padding.Bottom, 0)},
             {LengthToPixels(css.Border.Left.Width, 0), LengthToPixels(css.Border.Right.Width, 0),
              LengthToPixels(css.Border.Top.Width, 0), LengthToPixels(css.Border.Bottom.Width, 0)});
}

TZendraRenderBox::~TZendraRenderBox() {
    if (Element) {
        auto &items = Element->RenderItems;
        // The element keeps plain pointers to its boxes, so an entry left behind would dangle.
        items.erase(std::remove(items.begin(), items.end(), this), items.end());
    }
}

float TZendraRenderBox::Layout(float, float, const TZendraContainingBlock &, TZendraFormattingContext *, bool) {
    return 0;
}

std::unique_ptr<TZendraRenderBox> TZendraRenderBox::Normalize() {
    // The search keeps a second normalisation from listing the box twice.
    if (Element &&
        std::find(Element->RenderItems.begin(), Element->RenderItems.end(), this) == Element->RenderItems.end())
        Element->AddRenderItem(this);
    NormalizeChildren();
    return nullptr;
}

void TZendraRenderBox::NormalizeChildren() {
    // Below the nesting bound the tree is left as built and never visited again.
    static thread_local int32_t depth = 0;
    if (depth >= kMaxLayoutDepth) {
        for (auto &slot : Children)
            static_cast<TZendraRenderBox &>(*slot).NotRendered = true;
        return;
    }
    // The guard lowers the depth on an exception as well as on return. The counter outlives the
    // call, so a missed decrement would shrink the bound for later trees on this thread.
    struct TDepth {
        TDepth() { ++depth; }
        ~TDepth() { --depth; }
    } level;
    for (auto &slot : Children) {
        auto &child = static_cast<TZendraRenderBox &>(*slot);
        // A replacement may have taken over the child's own children. The child reference dangles
        // as soon as the slot is assigned, so nothing may use it after that.
        if (std::unique_ptr<TZendraRenderBox> replacement = child.Normalize()) {
            replacement->Parent = this;
            slot = std::move(replacement); // frees the old child, whose list is empty by now
        }
    }
}

std::unique_ptr<TZendraRenderBox> TZendraRenderBox::CreateSame() {
    return std::make_unique<TZendraRenderBox>(Element, Kind);
}

float TZendraRenderBox::GetFirstBaseline() {
    // The baseline is the bottom border edge, measured from the top margin edge: with height 20,
    // top margin 5, bottom margin 3 and no padding or border it is 28 - 3 = 25.
    return OuterHeight() - Margins().Bottom;
}

// The caller must already hold the children elsewhere, since the list was their owner and they
// would leak. Clearing the list without the release would delete them.
void TZendraRenderBox::ReleaseChildren() {
    for (auto &child : Children)
        (void)child.release();
    Children.clear();
}

TZendraPosition TZendraRenderBox::GetPos() const {
    TZendraPosition p;
    p.Init(X, Y, Width, Height);
    return p;
}

void TZendraRenderBox::GetAbsoluteOrigin(float &x, float &y) const {
    x = y = 0;
    for (const TZendraRenderItem *up = Parent; up; up = up->Parent) {
        // Adding a row's offset would count it twice for what lies inside a cell: with the table
        // at Y 20, the row at 30 and the cell at 30, content in the cell starts at 30 + 20 = 50.
        const int32_t display = up->Element ? int32_t(up->Element->Css().Display) : int32_t(cdBlock);
        if (display == cdTableRow || display == cdTableRowGroup || display == cdTableHeaderGroup ||
            display == cdTableFooterGroup)
            continue;
        x += up->X;
        y += up->Y;
    }
}

TZendraPosition TZendraRenderBox::GetAbsolutePosition() const {
    TZendraPosition p = GetPos();
    float x, y;
    GetAbsoluteOrigin(x, y);
    p.X += x;
    p.Y += y;
    return p;
}

TZendraPosition TZendraRenderBox::PaddingBox(float ox, float oy) const {
    TZendraPosition p;
    // X and Y mark the content corner, so the padding lies outside them: X 20, Width 100 and 5 of
    // padding on both sides give a box from 15 that is 110 wide.
    p.Init(ox + X - Paddings().Left, oy + Y - Paddings().Top, Width + Paddings().Width(), Height + Paddings().Height());
    return p;
}

TZendraPosition TZendraRenderBox::BorderBox(float ox, float oy) const {
    TZendraPosition p = PaddingBox(ox, oy);
    p.Inflate(Borders());
    return p;
}

bool TZendraRenderBox::IsVisible() const {
    if (IsHidden() || !Element)
        return !IsHidden();
    // A text node takes its visibility from its parent element. A box without an element counts as
    // visible unless it is marked NotRendered.
    const TZendraElement *styled = Element->IsText() && Element->Parent ? Element->Parent : Element;
    return styled->Css().Visibility == 0;
}

bool TZendraRenderBox::ParentIsFlex() const {
    return Parent && IsFlexDisplay(GetParentBox()->Display());
}

bool TZendraRenderBox::ParentIsGrid() const {
    return Parent && IsGridDisplay(GetParentBox()->Display());
}

bool TZendraRenderBox::IsTableInternal() const {
    return IsTableInternalDisplay(Display());
}

float TZendraRenderBox::LengthToPixels(const TZendraCssLength &length, float reference) const {
    // Font, viewport and absolute units are pixels once computed; what stays relative resolves here.
    return length.CalcPercent(reference);
}

void TZendraRenderBox::ResolveBoxMetrics(float basis) {
    if (!Element)
        return;
    const TZendraCssProperties &css = Element->Css();
    // Vertical margins and paddings use the same basis as horizontal ones, as CSS has it: 10% with
    // a basis of 300 is 30 on all four sides.
    TZendraMargins margins{css.Margin.Left.CalcPercent(basis), css.Margin.Right.CalcPercent(basis),
                           css.Margin.Top.CalcPercent(basis), css.Margin.Bottom.CalcPercent(basis)};
    if (IsTableInternal())
        margins.Clear();
    // The top and bottom border widths stay as they were resolved.
    TZendraMargins borders = Borders();
    borders.Left = css.Border.Left.Width.CalcPercent(basis);
    borders.Right = css.Border.Right.Width.CalcPercent(basis);
    SetEdges(margins,
             {css.Padding.Left.CalcPercent(basis), css.Padding.Right.CalcPercent(basis),
              css.Padding.Top.CalcPercent(basis), css.Padding.Bottom.CalcPercent(basis)},
             borders);
}

// Moves every child of this box but the one at index skip into before (ahead of it) and after
// (behind it), leaving this box's list empty; answers the skipped child, still owned.
static std::unique_ptr<TZendraRenderItem> Distribute(TZendraRenderBox &box, size_t skip, TZendraRenderBox &before,
                                                     TZendraRenderBox &after) {
    std::unique_ptr<TZendraRenderItem> kept;
    for (size_t i = 0; i < box.Children.size(); ++i) {
        if (i == skip)
            kept = std::move(box.Children[i]);
        else
            (i < skip ? before : after).AddChild(std::move(box.Children[i]));
    }
    // The moves leave null slots behind, which Child and the loops over Children would
    // dereference.
    box.Children.clear();
    return kept;
}

// Splits at the first in-flow block only: children a, B, c, D give before with a, block B, and
// after with c and D, so after may need splitting again. Without such a block all three results
// stay null and the tree is untouched. With one, before and after both exist, even if empty, and
// block is a raw pointer that the caller now owns and whose Parent still names its old box.
void TZendraRenderBox::SplitAroundBlock(std::unique_ptr<TZendraRenderBox> &before, TZendraRenderBox *&block,
                                        std::unique_ptr<TZendraRenderBox> &after) {
    before.reset();
    after.reset();
    block = nullptr;
    for (size_t i = 0; i < Children.size(); ++i) {
        TZendraRenderBox &c = Child(i);
        // Floats and absolutely positioned boxes are out of flow, so they cause no split and stay
        // where they are.
        if (c.Element && c.Element->IsBlockLevel() && !c.IsFloated() && !c.IsAbsoluteOrFixed()) {
            before = CreateSame();
            after = CreateSame();
            block = static_cast<TZendraRenderBox *>(Distribute(*this, i, *before, *after).release());
            return;
        }
        // The search goes down through inline children alone; a block inside another kind of box,
        // such as an inline-block, belongs to that box.
        if (c.Children.empty() || c.Display() != cdInline)
            continue;
        std::unique_ptr<TZendraRenderBox> b2, a2;
        TZendraRenderBox *k2 = nullptr;
        c.SplitAroundBlock(b2, k2, a2);
        // A successful split always sets before, so a null b2 means that the child holds no block
        // to split at.
        if (!b2)
            continue;
        before = CreateSame();
        after = CreateSame();
        block = k2;
        // The inner box handed all its children to b2, k2 and a2; it leaves the tree and is freed
        // with its list empty, so none of them is freed twice.
        std::unique_ptr<TZendraRenderItem> inner = Distribute(*this, i, *before, *after);
        // The halves go next to the gap to keep document order: x, span(a, B, c), y becomes x,
        // span(a), then B, then span(c), y. The front insertion bypasses AddChild, so Parent is
        // set by hand.
        before->AddChild(std::move(b2));
        a2->Parent = after.get();
        after->Children.insert(after->Children.begin(), std::move(a2));
        inner.reset();
        return;
    }
}

TZendraContainer *TZendraRenderBox::GetContainer() const {
    TZendraDocument *document = GetDocument();
    return document ? document->Container : nullptr;
}

TZendraRenderBox *TZendraRenderBox::GetRoot() {
    TZendraRenderBox *box = this;
    while (box->Parent)
        box = box->GetParentBox();
    return box;
}

// A box without a scroll view counts as unscrolled.
float ScrollOffsetX(const TZendraRenderBox &box) {
    return box.ScrollView ? box.ScrollView->GetScrollX() : 0;
}

float ScrollOffsetY(const TZendraRenderBox &box) {
    return box.ScrollView ? box.ScrollView->GetScrollY() : 0;
}

} // namespace zendra
