// The fixture of the table tests that build whole documents: the layout tests' sheet with the
// displays of the other table elements, and rectangles in a table's content coordinates.
#pragma once

#include "layout_test_support.h"
#include "table_boxes.h"

namespace zendra::test {

class TableDocumentTest : public LayoutTest {
protected:
    static constexpr const char *kTableSheet =
        " thead{display:table-header-group} tfoot{display:table-footer-group} caption{display:table-caption}"
        " col{display:table-column} colgroup{display:table-column-group} th{display:table-cell}";

    TZendraDocument &LayoutTable(std::string html, float width = 800) {
        Document =
            TZendraDocument::CreateFromString(std::move(html), &Host, std::string(kMasterSheet) + kTableSheet, {});
        RenderDocument(*Document, width);
        return *Document;
    }
    TZendraRenderTable &Table(std::string_view id) { return dynamic_cast<TZendraRenderTable &>(Box(id)); }
    // The border box of a part, cell or caption in its table's content coordinates.
    std::string InTable(std::string_view id) {
        TZendraRenderBox &b = Box(id);
        TZendraPosition p = b.GetPos();
        p.Inflate(b.Paddings());
        p.Inflate(b.Borders());
        return TRecordingContainer::Rect(p);
    }
    // The row of the grid each row box sits in, by id.
    std::string RowOrder(std::string_view table) {
        std::string order;
        for (const TZendraTableRow &row : Table(table).Grid->Rows)
            order += row.Box->Element->GetAttribute("id", "?");
        return order;
    }
};

} // namespace zendra::test
