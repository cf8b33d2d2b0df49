/*
 * Translates legacy table attributes into style hints and keeps stray children of a table out of
 * the layout. The table stores its rules, cellpadding and border while adding its own hints; each
 * cell then climbs to its nearest table and derives its padding and borders from those fields. The
 * table's hint pass therefore has to run before that of its cells.
 */
#include "zendra_el_table.h"

#include "zendra_strings.h"

namespace zendra {

namespace {

void AddLegacyColor(TZendraHtmlTag &element, int32_t propertyId, std::string_view attribute) {
    std::string color = ParseLegacyColor(element.Attr(attribute));
    if (!color.empty())
        element.AddHint(propertyId, color);
}

// The tags accepted directly under a table. Cells are not among them, as they belong inside rows.
bool IsTablePart(int32_t tag) {
    switch (tag) {
    case zsid_caption:
    case zsid_colgroup:
    case zsid_col:
    case zsid_tbody:
    case zsid_thead:
    case zsid_tfoot:
    case zsid_tr:
        return true;
    default:
        return false;
    }
}

} // namespace

void TZendraElTable::AddPresentationalHints() {
    if (std::string width = Attr("width"); !width.empty())
        SetNonZeroLengthAttr(zsid_width, width);
    if (std::string height = Attr("height"); !height.empty())
        SetLengthAttr(zsid_height, height);
    if (std::string spacing = Attr("cellspacing"); !spacing.empty())
        SetPixelsAttr(zsid_border_spacing, spacing);
    if (std::string border = Attr("border"); !border.empty())
        SetPixelsAttrDefault(zsid_border_width, border, 1);
    AddLegacyColor(*this, zsid_background_color, "bgcolor");
    // Centres the table box itself through auto margins; the text inside is not affected.
    if (SameTextAscii(Attr("align"), "center")) {
        AddHint(zsid_margin_left, "auto");
        AddHint(zsid_margin_right, "auto");
    }
    std::string frame = AsciiLowerCase(Attr("frame"));
    struct TFrameRow {
        std::string_view Frame;
        int32_t Property;
        std::string_view Value;
    };
    static constexpr TFrameRow kFrames[] = {
        {"void", zsid_border_style, "none"},          {"border", zsid_border_style, "solid"},
        {"box", zsid_border_style, "solid"},          {"hsides", zsid_border_left_style, "none"},
        {"hsides", zsid_border_right_style, "none"},  {"vsides", zsid_border_top_style, "none"},
        {"vsides", zsid_border_bottom_style, "none"}, {"above", zsid_border_right_style, "none"},
        {"above", zsid_border_bottom_style, "none"},  {"above", zsid_border_left_style, "none"},
        {"below", zsid_border_top_style, "none"},     {"below", zsid_border_right_style, "none"},
        {"below", zsid_border_left_style, "none"},
    };
    // Goes on after a match, since one word can own several rows: "above" switches off the right,
    // bottom and left sides and leaves the top.
    for (const TFrameRow &row : kFrames)
        if (frame == row.Frame)
            AddHint(row.Property, row.Value);
    // Kept for the cells. Rules is lower-cased so that they can compare it directly; Border stays
    // text, so "0" differs from a missing value.
    Rules = AsciiLowerCase(Attr("rules"));
    CellPadding = Attr("cellpadding");
    Border = Attr("border");
    if (Rules == "all" || Rules == "rows" || Rules == "cols" || Rules == "groups")
        AddHint(zsid_border_collapse, "collapse");
}

bool TZendraElTable::IsChildHidden(const TZendraElement &child) const {
    // An element such as a div placed straight into the table is hidden, while white space,
    // non-element nodes and anonymous boxes are let through.
    return !child.IsNonElement() && !child.IsSpace() && !IsTablePart(child.GetTagId()) && !child.Anonymous;
}

void TZendraElTable::ComputeStyles(bool recursive) {
    TZendraHtmlTag::ComputeStyles(false);
    if (!recursive)
        return;
    for (TZendraElement *child : std::vector<TZendraElement *>(Children)) {
        // The child is computed first and hidden afterwards; in the other order its own style pass
        // could replace the display value.
        child->ComputeStyles(true);
        if (IsChildHidden(*child))
            child->OwnCss().Display = cdNone;
    }
}

void TZendraElTr::AddPresentationalHints() {
    if (std::string height = Attr("height"); !height.empty())
        SetLengthAttr(zsid_height, height);
    if (std::string align = Attr("align"); !align.empty())
        SetAlignAttr(align);
    if (std::string valign = Attr("valign"); !valign.empty())
        AddHint(zsid_vertical_align, valign);
    AddLegacyColor(*this, zsid_background_color, "bgcolor");
}

// Stops at the nearest table, so cells of a nested table follow the inner one. A cell outside any
// table gets null and skips the table-based hints.
TZendraElTable *TZendraElTd::FindTable() const {
    for (TZendraElement *node = Parent; node; node = node->Parent)
        if (auto *table = dynamic_cast<TZendraElTable *>(node))
            return table;
    return nullptr;
}

void TZendraElTd::AddPresentationalHints() {
    if (std::string width = Attr("width"); !width.empty())
        SetNonZeroLengthAttr(zsid_width, width);
    if (std::string height = Attr("height"); !height.empty())
        SetNonZeroLengthAttr(zsid_height, height);
    if (std::string background = Attr("background"); !background.empty())
        AddHint(zsid_background_image, "url('" + background + "')");
    AddLegacyColor(*this, zsid_background_color, "bgcolor");
    // The cell's own align comes first, then the align attribute of its direct parent, normally
    // the row. With neither, a th is centred and a td set left.
    std::string align = Attr("align");
    if (align.empty() && Parent)
        align = Parent->GetAttribute("align", {});
    if (!align.empty())
        SetAlignAttr(align);
    else
        AddHint(zsid_text_align, TagId == zsid_th ? "center" : "left");
    if (std::string valign = Attr("valign"); !valign.empty())
        AddHint(zsid_vertical_align, valign);
    TZendraElTable *table = FindTable();
    if (!table)
        return;
    if (!table->CellPadding.empty())
        SetPixelsAttr(zsid_padding, table->CellPadding);
    // Only the exact text "0" removes the cell border. Any other non-empty value, such as "2",
    // gives inset, and an empty one adds nothing.
    if (table->Border == "0")
        AddHint(zsid_border_style, "none");
    else if (!table->Border.empty())
        AddHint(zsid_border_style, "inset");
    // Follows the border hints because both set border styles, and in CSS the later of two equal
    // declarations wins. With border 2 and rules "rows", top and bottom become 1px solid while
    // left and right stay inset.
    if (table->Rules == "all") {
        AddHint(zsid_border, "1px solid");
    } else if (table->Rules == "rows") {
        AddHint(zsid_border_top, "1px solid");
        AddHint(zsid_border_bottom, "1px solid");
    } else if (table->Rules == "cols") {
        AddHint(zsid_border_left, "1px solid");
        AddHint(zsid_border_right, "1px solid");
    }
}

} // namespace zendra
