// Building a table's grid when the render tree is normalised: header groups first, then row
// groups, bare rows and captions in document order, then footer groups; cells and captions are
// normalised on the way, the column elements' width attributes applied, the border spacing fixed.
#include <algorithm>
#include <charconv>
#include <utility>

#include "table_boxes.h"
#include "zendra_document.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Normalises the child at index and puts its replacement, if any, in its place; answers the box
// now at index.
TZendraRenderBox &NormalizeChildAt(TZendraRenderBox &parent, size_t index) {
    // The slot owns the child, so assigning to it destroys the box that was replaced. Callers must
    // use the returned reference and drop earlier ones to the child.
    auto &slot = parent.Children[index];
    if (std::unique_ptr<TZendraRenderBox> replacement = static_cast<TZendraRenderBox &>(*slot).Normalize()) {
        replacement->Parent = &parent;
        slot = std::move(replacement); // frees the old box, whose list is empty by now
    }
    return static_cast<TZendraRenderBox &>(*slot);
}

} // namespace

std::unique_ptr<TZendraRenderItem> MakeTableBox(TZendraElement &element, TZendraBoxKind kind) {
    if (kind == bkTable)
        return std::make_unique<TZendraRenderTable>(&element, kind);
    if (kind == bkTableRow)
        return std::make_unique<TZendraRenderTableRow>(&element, kind);
    return std::make_unique<TZendraRenderTablePart>(&element, kind);
}

// The whole trimmed text must be an integer: "+3" gives 3, while "2.5" and an empty text give 1,
// as do "0" and "-5" through the clamp.
int32_t GetSpanAttribute(const TZendraElement &element, std::string_view name, int32_t max) {
    const std::string text = TrimChars(element.GetAttribute(name, "1"), kTableAttributeSpace);
    const char *first = text.data(), *last = text.data() + text.size();
    // from_chars does not accept a leading plus sign, so it is stepped over first.
    if (first < last && *first == '+')
        ++first;
    int64_t value = 1;
    auto [end, error] = std::from_chars(first, last, value);
    if (first == last || end != last)
        return 1;
    // On overflow from_chars leaves value at 1 but still consumes all the digits, so this case
    // passes the test above and has to be told apart by its sign.
    if (error == std::errc::result_out_of_range)
        return *first == '-' ? 1 : max; // a number too large for any span
    if (error != std::errc())
        return 1;
    return int32_t(std::clamp<int64_t>(value, 1, max));
}

// Wrappers may be nested, hence the recursion. One child of another kind is enough to fail, and an
// empty box is not a column container.
bool IsColumnContainer(const TZendraRenderBox &box) {
    if (!box.Element || !box.Element->Anonymous || box.Children.empty())
        return false;
    for (size_t i = 0; i < box.Children.size(); ++i) {
        const TZendraRenderBox &child = box.Child(i);
        const int32_t display = child.Display();
        if (display != cdTableColumn && display != cdTableColumnGroup && !IsColumnContainer(child))
            return false;
    }
    return true;
}

std::unique_ptr<TZendraRenderBox> TZendraRenderTable::CreateSame() {
    // Only the element and kind carry over; the new table has no grid until its own Normalize
    // runs.
    return std::make_unique<TZendraRenderTable>(Element, Kind);
}

std::unique_ptr<TZendraRenderBox> TZendraRenderTablePart::CreateSame() {
    return std::make_unique<TZendraRenderTablePart>(Element, Kind);
}

std::unique_ptr<TZendraRenderBox> TZendraRenderTableRow::CreateSame() {
    return std::make_unique<TZendraRenderTableRow>(Element, Kind);
}

void TZendraRenderTableRow::GetInlineBoxes(std::vector<TZendraPosition> &boxes) const {
    for (size_t i = 0; i < Children.size(); ++i) {
        const TZendraRenderBox &cell = Child(i);
        if (cell.Display() != cdTableCell)
            continue;
        TZendraPosition box;
        // Horizontally this is the cell's border box: X 50 with left padding 4 and border 1 starts
        // at 45. Vertically it starts above the cell's top edges and grows by the row's padding
        // and border on both sides.
        box.Init(cell.X - cell.Paddings().Left - cell.Borders().Left,
                 cell.Y - cell.TopEdges() - Paddings().Top - Borders().Top,
                 cell.Width + cell.Paddings().Width() + cell.Borders().Width(),
                 cell.OuterHeight() + Paddings().Height() + Borders().Height());
        boxes.push_back(box);
    }
}

void TZendraRenderTableRow::GetInlineBoxes(std::vector<TZendraPosition> &boxes) {
    // Without as_const this would select the non-const overload again and recurse forever.
    std::as_const(*this).GetInlineBoxes(boxes);
}

// Three passes over the children make the grid's row order independent of where header and footer
// groups stand in the document. The grid is made anew on each call, and the boxes it points to
// stay owned by the tree.
std::unique_ptr<TZendraRenderBox> TZendraRenderTable::Normalize() {
    Grid = std::make_unique<TZendraTableGrid>();
    for (size_t i = 0; i < Children.size(); ++i)
        if (Child(i).Display() == cdTableHeaderGroup)
            AddRowGroup(Child(i));
    for (size_t i = 0; i < Children.size(); ++i) {
        switch (Child(i).Display()) {
        case cdTableRowGroup:
            AddRowGroup(Child(i));
            break;
        case cdTableRow:
            AddRowBox(Child(i));
            break;
        case cdTableCaption:
            // The grid must receive the box returned here, since normalising may have freed the
            // one that stood at this index.
            Grid->Captions.push_back(&NormalizeChildAt(*this, i));
            break;
        default:
            break;
        }
    }
    for (size_t i = 0; i < Children.size(); ++i)
        if (Child(i).Display() == cdTableFooterGroup)
            AddRowGroup(Child(i));
    Grid->Finish();
    // Runs after the grid is filled, because the walk writes into the grid's columns and stops at
    // its column count.
    ForEachColumn(kColumnsApplyWidths, 0, nullptr, 0, 0, {});
    if (Element && Element->Css().BorderCollapse != 0) {
        BorderSpacingX = LengthToPixels(Element->Css().BorderSpacingX, 0);
        BorderSpacingY = LengthToPixels(Element->Css().BorderSpacingY, 0);
    } else {
        BorderSpacingX = BorderSpacingY = 0;
    }
    // The search keeps a repeated Normalize from registering this box with its element twice.
    if (Element &&
        std::find(Element->RenderItems.begin(), Element->RenderItems.end(), this) == Element->RenderItems.end())
        Element->AddRenderItem(this);
    return nullptr; // a table box is never replaced
}

void TZendraRenderTable::AddRowGroup(TZendraRenderBox &group) {
    // Closing before and after the group keeps its rows apart from bare rows on either side.
    Grid->CloseRowGroup();
    for (size_t i = 0; i < group.Children.size(); ++i)
        if (group.Child(i).Display() == cdTableRow)
            AddRowBox(group.Child(i));
    Grid->CloseRowGroup();
}

void TZendraRenderTable::AddRowBox(TZendraRenderBox &row) {
    // An anonymous row that merely wraps column elements must not add an empty row to the grid.
    if (IsColumnContainer(row))
        return;
    Grid->AddRow(&row, row.Element ? row.Css().Height : TZendraCssLength{});
    for (size_t i = 0; i < row.Children.size(); ++i)
        if (row.Child(i).Display() == cdTableCell)
            AddCellBox(row, i);
}

void TZendraRenderTable::AddCellBox(TZendraRenderBox &row, size_t index) {
    // Normalising comes first so that spans, borders and sizes are read from the box that stays in
    // the tree. A cell without an element spans one column and one row and has default lengths.
    TZendraRenderBox &cell = NormalizeChildAt(row, index);
    const int32_t colSpan = cell.Element ? GetSpanAttribute(*cell.Element, "colspan", 1000) : 1;
    const int32_t rowSpan = cell.Element ? GetSpanAttribute(*cell.Element, "rowspan", 65534) : 1;
    const TZendraCssLength none;
    Grid->AddCell(&cell, colSpan, rowSpan, cell.Borders(), cell.Element ? cell.Css().Width : none,
                  cell.Element ? cell.Css().Height : none);
}

} // namespace zendra
