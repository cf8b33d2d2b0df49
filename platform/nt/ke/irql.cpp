// The IRQL model: one level per thread. Nothing is masked; the level only decides which
// calls are legal, and the checks here and in the waits catch the illegal ones.
#include "internal/ke.h"

namespace {
thread_local KIRQL CurrentIrql = PASSIVE_LEVEL;
}

extern "C" {

KIRQL KeGetCurrentIrql() {
    return CurrentIrql;
}

KIRQL KfRaiseIrql(KIRQL NewIrql) {
    KIRQL old = CurrentIrql;
    if (NewIrql < old)
        tvnt::internal::KiBugCheck(IRQL_NOT_GREATER_OR_EQUAL, old, NewIrql, 0, 0,
                                   "KeRaiseIrql to a level below the current one");
    CurrentIrql = NewIrql;
    return old;
}

VOID KeLowerIrql(KIRQL NewIrql) {
    if (NewIrql > CurrentIrql)
        tvnt::internal::KiBugCheck(IRQL_NOT_LESS_OR_EQUAL, CurrentIrql, NewIrql, 0, 0,
                                   "KeLowerIrql to a level above the current one");
    CurrentIrql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    return KfRaiseIrql(DISPATCH_LEVEL);
}

} // extern "C"
