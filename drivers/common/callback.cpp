/*
 * Invokes a stored routine with its own context first and seven plain arguments after it, and does
 * nothing when either pointer is null.
 */
#include "callback.h"

void PxCallCallback(const PxStoredCallback *callback, ULONG_PTR argument1, ULONG_PTR argument2, ULONG_PTR argument3,
                    ULONG_PTR argument4, ULONG_PTR argument5, ULONG_PTR argument6, ULONG_PTR argument7) {
    if (callback == nullptr || callback->routine == nullptr) {
        return;
    }
    callback->routine(callback->context, argument1, argument2, argument3, argument4, argument5, argument6, argument7);
}
