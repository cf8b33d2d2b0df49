// Tables and their cells: attribute-driven widths, spacing, borders, rules and padding. The table
// keeps every child the parser put into it; what is not a table part (style, script, template,
// form, hidden inputs) stays in the tree, out of the table's layout.
#pragma once

#include <string>

#include "zendra_html_tag.h"

namespace zendra {

class TZendraElTable : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    std::string Rules, CellPadding, Border; // read by the cells

    void AddPresentationalHints() override;
    bool IsChildHidden(const TZendraElement &child) const override;
    void ComputeStyles(bool recursive) override;
};

class TZendraElTr : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void AddPresentationalHints() override;
};

class TZendraElTd : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void AddPresentationalHints() override;
    TZendraElTable *FindTable() const;
};

} // namespace zendra
