// The computed values the document model reads of every element: the display, position, float,
// overflow and cursor that its predicates, the restyle walk and the table fix-up test. The full
// computed style grows from this record; Compute reads each value through the element's typed
// getters, so inheritance and the initial values follow the property table.
#pragma once

#include <cstdint>
#include <string>

namespace zendra {

class TZendraElement;

// Computed display keywords (positions in the display keyword list).
enum : int32_t {
    cdNone = 0,
    cdBlock = 1,
    cdInline = 2,
    cdInlineBlock = 3,
    cdInlineTable = 4,
    cdListItem = 5,
    cdTable = 6,
    cdTableCaption = 7,
    cdTableCell = 8,
    cdTableColumn = 9,
    cdTableColumnGroup = 10,
    cdTableFooterGroup = 11,
    cdTableHeaderGroup = 12,
    cdTableRow = 13,
    cdTableRowGroup = 14,
    cdInlineText = 15,
    cdFlex = 16,
    cdInlineFlex = 17,
    cdGrid = 18,
    cdInlineGrid = 19,
    cdFlowRoot = 20,
};
enum : int32_t { cpStatic = 0, cpRelative = 1, cpAbsolute = 2, cpFixed = 3, cpSticky = 4 };

class TZendraCssProperties {
public:
    int32_t Display = cdInline;
    int32_t Position = cpStatic;
    int32_t Float = 0;
    int32_t Overflow = 0;
    std::string Cursor;

    // From the element's declared style, inheriting from its parent where the property does.
    void Compute(TZendraElement &element);
};

} // namespace zendra
