// The anonymous table boxes of CSS 2.1, section 17.2.1: row groups inside tables, tables around
// stray row groups, rows inside row groups and around stray cells, cells inside rows. Each
// anonymous box has an anonymous element of its own, flagged so that the next rebuild deletes
// every one of them.
#include <string>

#include "css_keywords.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra {

namespace {

int32_t DisplayOf(const TZendraRenderItem &box) {
    return box.Element->Css().Display;
}

bool IsRowGroup(int32_t display) {
    return display == cdTableRowGroup || display == cdTableHeaderGroup || display == cdTableFooterGroup;
}

bool IsTable(int32_t display) {
    return display == cdTable || display == cdInlineTable;
}

// The display number is the keyword's position in a list separated by semicolons, so that many
// entries are dropped from the front: display 2 drops two and returns the third.
std::string DisplayKeyword(int32_t display) {
    std::string_view list = GetPropertyKeywords(zsid_display);
    for (int32_t i = 0; i < display; ++i)
        list.remove_prefix(list.find(';') + 1);
    return std::string(list.substr(0, list.find(';')));
}

// Moves children [first, last) of box into wrapper and puts wrapper in their place.
void ReplaceRun(TZendraRenderItem &box, size_t first, size_t last, std::unique_ptr<TZendraRenderItem> wrapper) {
    // Needs first < last, since the slot at first is kept for the wrapper. With first 2 and last
    // 5, three children move out, the emptied slots 3 and 4 are erased and slot 2 takes the
    // wrapper.
    auto &children = box.Children;
    for (size_t i = first; i < last; ++i)
        wrapper->AddChild(std::move(children[i]));
    children.erase(children.begin() + first + 1, children.begin() + last);
    // The wrapper goes straight into the slot, not through AddChild, so its parent is set by hand.
    wrapper->Parent = &box;
    children[first] = std::move(wrapper);
}

} // namespace

TZendraRenderItem *TZendraDocument::MakeAnonymousBox(TZendraRenderItem &parent, int32_t display) {
    // The display is given as style text because DisplayOf reads the element's computed style, and
    // the later steps test the new box through it like any other.
    std::unique_ptr<TZendraHtmlTag> made =
        TZendraHtmlTag::CreateAnonymous(*parent.Element, "display:" + DisplayKeyword(display));
    if (display == cdTableCell)
        made->SetTagName("table_cell");
    TZendraElement *element = AddElement(std::move(made));
    TZendraBoxKind kind = display == cdTableCell  ? bkBlock
                          : IsTable(display)      ? bkTable
                          : display == cdTableRow ? bkTableRow
                                                  : bkTablePart;
    std::unique_ptr<TZendraRenderItem> box = MakeRenderItem(*element, kind);
    element->AddRenderItem(box.get());
    RegisterTableBox(box.get());
    return box.release(); // the caller hands it to its parent at once
}

// Gathers neighbouring children that do not belong directly in the box into runs and puts each run
// into one anonymous box of the target display. A fitting child ends the run before it.
void TZendraDocument::Wrap(TZendraRenderItem &box, int32_t target) {
    auto &children = box.Children;
    size_t runStart = 0;
    bool open = false;
    auto close = [&](size_t end) {
        if (!open)
            return;
        open = false;
        std::unique_ptr<TZendraRenderItem> wrapper(MakeAnonymousBox(box, target));
        ReplaceRun(box, runStart, end, std::move(wrapper));
    };
    for (size_t i = 0; i < children.size(); ++i) {
        const TZendraRenderItem &child = *children[i];
        int32_t display = DisplayOf(child);
        bool isTarget = display == target || (target == cdTableRowGroup && IsRowGroup(display));
        // Captions and columns stay direct children of a table, yet they still end a run, so stray
        // rows on both sides of a caption land in two row groups.
        bool staysBeside = target == cdTableRowGroup &&
                           (display == cdTableCaption || display == cdTableColumn || display == cdTableColumnGroup);
        if (isTarget || staysBeside) {
            size_t before = children.size();
            close(i);
            // Keeps i on the child just tested. With a run in slots 1 to 3 and the fitting child
            // at 4, three slots become one, the size drops by 2 and i goes back to 2, where that
            // child now is.
            i -= before - children.size(); // the run became one box
            continue;
        }
        // Ignorable content never starts a run, so no box is made for it alone; once a run is open
        // it is taken along.
        if (child.Element->IsIgnorable() && !open)
            continue;
        if (!open) {
            open = true;
            runStart = i;
        }
    }
    close(children.size());
}

// The opposite of Wrap: gives a box whose parent has the wrong display an anonymous parent of the
// right one, shared with its neighbours.
void TZendraDocument::Enclose(TZendraRenderItem &box, int32_t parentDisplay) {
    TZendraRenderItem *parent = box.Parent;
    if (!parent)
        return;
    int32_t own = DisplayOf(*parent);
    if (own == parentDisplay || (parentDisplay == cdTableRowGroup && IsRowGroup(own)) ||
        (parentDisplay == cdTable && IsTable(own)))
        return;
    auto &siblings = parent->Children;
    size_t index = 0;
    while (index < siblings.size() && siblings[index].get() != &box)
        ++index;
    if (index == siblings.size())
        return;
    const int32_t display = DisplayOf(box);
    // Siblings of the same display, and ignorable ones between them, share the wrapper. Among a
    // block, a cell, a space, a cell and a block, starting from either cell gives first 1 and last
    // 4.
    auto joins = [&](size_t i) { return siblings[i]->Element->IsIgnorable() || DisplayOf(*siblings[i]) == display; };
    size_t first = index, last = index + 1;
    while (first > 0 && joins(first - 1))
        --first;
    while (last < siblings.size() && joins(last))
        ++last;
    std::unique_ptr<TZendraRenderItem> wrapper(MakeAnonymousBox(*parent, parentDisplay));
    ReplaceRun(*parent, first, last, std::move(wrapper));
}

// Repeats its passes until one adds no box, because a wrapper may itself need a parent. A lone
// cell in a block gets a row in the first round, a row group in the second and a table in the
// third; the fourth changes nothing.
void TZendraDocument::FixUpTables() {
    size_t count;
    do {
        count = TableBoxes.size();
        // Walks by index and reads the size afresh each time, since Wrap and Enclose register new
        // boxes during the loop.
        for (size_t i = 0; i < TableBoxes.size(); ++i)
            if (IsTable(DisplayOf(*TableBoxes[i])))
                Wrap(*TableBoxes[i], cdTableRowGroup);
        for (size_t i = 0; i < TableBoxes.size(); ++i) {
            TZendraRenderItem &box = *TableBoxes[i];
            if (!IsRowGroup(DisplayOf(box)))
                continue;
            if (box.Parent && !IsTable(DisplayOf(*box.Parent)))
                Enclose(box, cdTable);
            Wrap(box, cdTableRow);
        }
        for (size_t i = 0; i < TableBoxes.size(); ++i) {
            TZendraRenderItem &box = *TableBoxes[i];
            if (DisplayOf(box) != cdTableRow)
                continue;
            Enclose(box, cdTableRowGroup);
            Wrap(box, cdTableCell);
        }
        for (size_t i = 0; i < TableBoxes.size(); ++i)
            if (DisplayOf(*TableBoxes[i]) == cdTableCell)
                Enclose(*TableBoxes[i], cdTableRow);
    } while (TableBoxes.size() != count);
}

} // namespace zendra
