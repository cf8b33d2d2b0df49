// What keeps hostile documents cheap in layout: a nesting bound shared with the parser's (boxes
// deeper than it are neither laid out nor visited by any later pass) and a budget of box layouts
// per document layout. Width limits, shrink-to-fit floats and tables and positioned boxes lay a box
// out again, and nested containers multiply that per level; once the budget is spent, every box
// still to come is laid out once, simply: no second pass, no shrink-to-fit re-layout.
#pragma once

#include <cstdint>

#include "html_tree_builder.h"

namespace zendra {

// Anonymous blocks around inline runs and the table fix-up's boxes put up to one box between two
// elements, so the render tree may be twice as deep as the parser lets the element tree grow.
constexpr int32_t kMaxLayoutDepth = 2 * int32_t(kMaxOpenElements);

class TZendraLayoutBudget {
public:
    // Enough for every box of the tree to be laid out several times over.
    explicit TZendraLayoutBudget(int64_t boxes) : Remaining(64 * boxes + 4096) {}

    void Spend() {
        if (Remaining > 0)
            --Remaining;
    }
    bool Exhausted() const { return Remaining <= 0; }

private:
    int64_t Remaining;
};

// The budget of the document layout running on this thread, if any; set for its duration.
class TZendraLayoutBudgetScope {
public:
    explicit TZendraLayoutBudgetScope(TZendraLayoutBudget &budget);
    ~TZendraLayoutBudgetScope();
    TZendraLayoutBudgetScope(const TZendraLayoutBudgetScope &) = delete;
    TZendraLayoutBudgetScope &operator=(const TZendraLayoutBudgetScope &) = delete;

private:
    TZendraLayoutBudget *Previous;
};

// Counts one box layout against the active budget.
void SpendLayout();
// True once the active budget is spent: callers skip their re-layouts.
bool LayoutBudgetExhausted();

} // namespace zendra
