// Cancel: the cancel spin lock orders IoCancelIrp against drivers taking back their
// cancel routine; whoever exchanges the routine out of the IRP owns its completion.
#include "io/io_internal.h"

namespace {
KSPIN_LOCK CancelLock;
}

extern "C" {

VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&CancelLock, Irql);
}
VOID IoReleaseCancelSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&CancelLock, Irql);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    __atomic_store_n(&Irp->Cancel, (BOOLEAN)TRUE, __ATOMIC_SEQ_CST);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine releases the cancel spin lock.
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT device =
        Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
    routine(device, Irp);
    return TRUE;
}

} // extern "C"
