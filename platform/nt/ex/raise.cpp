// Raised statuses: there are no exception handlers in this kernel, so an unhandled
// raise stops it, as it would on Windows.
#include <cstdio>

#include "internal/ke.h"
#include "nt/ex.h"

extern "C" {

VOID ExRaiseStatus(NTSTATUS Status) {
    static thread_local char why[64];
    std::snprintf(why, sizeof why, "ExRaiseStatus(0x%08X) with no handler", (ULONG)Status);
    tvnt::internal::KiBugCheck(KMODE_EXCEPTION_NOT_HANDLED, (ULONG)Status, 0, 0, 0, why);
}

} // extern "C"
