/*
 * Holds the running layout's budget in a thread-local pointer that each scope sets and, on
 * destruction, puts back, so nested scopes return to the outer budget; without one, spending does
 * nothing.
 */
#include "layout_limits.h"

namespace zendra {

namespace {

thread_local TZendraLayoutBudget *ActiveBudget = nullptr;

} // namespace

TZendraLayoutBudgetScope::TZendraLayoutBudgetScope(TZendraLayoutBudget &budget) : Previous(ActiveBudget) {
    ActiveBudget = &budget;
}

TZendraLayoutBudgetScope::~TZendraLayoutBudgetScope() {
    ActiveBudget = Previous;
}

void SpendLayout() {
    if (ActiveBudget)
        ActiveBudget->Spend();
}

bool LayoutBudgetExhausted() {
    return ActiveBudget && ActiveBudget->Exhausted();
}

} // namespace zendra
