// Rundown protection. The count holds references times two; bit 0 set means rundown has
// begun and no new reference is granted. A waiter with references outstanding swaps the
// count for a pointer to a wait block on its stack (bit 0 set); releasers then count that
// block down and the last one sets its event.
#include "internal/ke.h"
#include "nt/ex.h"

namespace {

constexpr ULONG_PTR RundownActive = 1;
constexpr ULONG_PTR CountIncrement = 2;

struct RundownWaitBlock {
    LONG64 Count;
    KEVENT Event;
};
static_assert(alignof(RundownWaitBlock) >= 2);

} // namespace

extern "C" {

VOID ExInitializeRundownProtection(PEX_RUNDOWN_REF RunRef) {
    RunRef->Count = 0;
}

VOID ExReInitializeRundownProtection(PEX_RUNDOWN_REF RunRef) {
    __atomic_store_n(&RunRef->Count, 0, __ATOMIC_SEQ_CST);
}

VOID ExRundownCompleted(PEX_RUNDOWN_REF RunRef) {
    __atomic_store_n(&RunRef->Count, RundownActive, __ATOMIC_SEQ_CST);
}

BOOLEAN ExAcquireRundownProtectionEx(PEX_RUNDOWN_REF RunRef, ULONG Count) {
    ULONG_PTR value = __atomic_load_n(&RunRef->Count, __ATOMIC_SEQ_CST);
    while (true) {
        if (value & RundownActive)
            return FALSE;
        if (__atomic_compare_exchange_n(&RunRef->Count, &value, value + Count * CountIncrement, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return TRUE;
    }
}

BOOLEAN ExAcquireRundownProtection(PEX_RUNDOWN_REF RunRef) {
    return ExAcquireRundownProtectionEx(RunRef, 1);
}

VOID ExReleaseRundownProtectionEx(PEX_RUNDOWN_REF RunRef, ULONG Count) {
    ULONG_PTR value = __atomic_load_n(&RunRef->Count, __ATOMIC_SEQ_CST);
    while (true) {
        if (value & RundownActive) {
            auto *block = reinterpret_cast<RundownWaitBlock *>(value & ~RundownActive);
            if (block != nullptr && InterlockedAdd64(&block->Count, -(LONG64)Count) == 0)
                KeSetEvent(&block->Event, IO_NO_INCREMENT, FALSE);
            return;
        }
        if (__atomic_compare_exchange_n(&RunRef->Count, &value, value - Count * CountIncrement, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return;
    }
}

VOID ExReleaseRundownProtection(PEX_RUNDOWN_REF RunRef) {
    ExReleaseRundownProtectionEx(RunRef, 1);
}

VOID ExWaitForRundownProtectionRelease(PEX_RUNDOWN_REF RunRef) {
    ULONG_PTR value = __atomic_load_n(&RunRef->Count, __ATOMIC_SEQ_CST);
    RundownWaitBlock block;
    KeInitializeEvent(&block.Event, NotificationEvent, FALSE);
    ULONG_PTR references;
    while (true) {
        if (value & RundownActive)
            return; // already run down
        references = value / CountIncrement;
        block.Count = (LONG64)references;
        ULONG_PTR next = references == 0 ? RundownActive : (reinterpret_cast<ULONG_PTR>(&block) | RundownActive);
        if (__atomic_compare_exchange_n(&RunRef->Count, &value, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            break;
    }
    if (references != 0) {
        KeWaitForSingleObject(&block.Event, Executive, KernelMode, FALSE, nullptr);
        __atomic_store_n(&RunRef->Count, RundownActive, __ATOMIC_SEQ_CST);
    }
}

} // extern "C"
