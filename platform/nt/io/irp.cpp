// IRPs: one pool block holds the IRP and its stack locations. IofCallDriver moves down a
// location, IofCompleteRequest walks back up calling completion routines; a routine that
// answers STATUS_MORE_PROCESSING_REQUIRED takes the IRP back from the I/O manager.
#include "internal/ke.h"
#include "io/io_internal.h"

namespace tvnt::internal {

PMDL *IoIrpMdlAddressSlot(IRP *irp) {
    return &irp->MdlAddress;
}

namespace {

constexpr ULONG NO_MORE_IRP_STACK_LOCATIONS = 0x35;
constexpr ULONG MULTIPLE_IRP_COMPLETE_REQUESTS = 0x44;
constexpr ULONG IRP_COMPLETED_WITH_PENDING = 0x44; // same check, distinct message

PIO_STACK_LOCATION Locations(PIRP irp) {
    return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
}

void ReleaseMdls(PIRP irp) {
    PMDL mdl = irp->MdlAddress;
    irp->MdlAddress = nullptr;
    while (mdl != nullptr) {
        PMDL next = mdl->Next;
        if (mdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(mdl);
        if (!IoIsFileIrpMdl(irp, mdl))
            IoFreeMdl(mdl);
        mdl = next;
    }
}

} // namespace

void IoFinishRequest(PIRP irp) {
    if (irp->AllocationFlags & IoIrpBuilt) {
        PUCHAR system = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
        if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && system != nullptr) {
            ULONG room = *reinterpret_cast<PULONG>(system - IoBufferHeader);
            ULONG_PTR bytes = irp->IoStatus.Information < room ? irp->IoStatus.Information : room;
            if ((irp->Flags & IRP_INPUT_OPERATION) && irp->UserBuffer != nullptr && !NT_ERROR(irp->IoStatus.Status))
                RtlCopyMemory(irp->UserBuffer, system, bytes);
            ExFreePoolWithTag(system - IoBufferHeader, IoBufferTag);
        }
        irp->AssociatedIrp.SystemBuffer = nullptr;
        ReleaseMdls(irp);
    }
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    PKEVENT event = irp->UserEvent;
    bool syncWait = (irp->AllocationFlags & IoIrpSyncWait) != 0;
    PETHREAD requester = irp->Tail.Overlay.Thread;
    PFILE_OBJECT file = irp->Tail.Overlay.OriginalFileObject;
    if ((irp->AllocationFlags & IoIrpFileSpare) && file != nullptr) {
        IoEndFileRequest(file, irp);
    } else {
        if (file != nullptr)
            IoUntrackFileRequest(file, irp);
        IoFreeIrp(irp);
    }
    // The request's file reference goes before the waiter wakes, as on Windows, where the
    // completion runs in the requester's thread: a caller that closes its handle right after
    // the wait must see the close reach the driver.
    if (file != nullptr)
        ObfDereferenceObject(file);
    if (event == nullptr)
        return;
    if (syncWait) {
        std::atomic<LONG> &state = CONTAINING_RECORD(event, IoSyncWait, Event)->State;
        // Completed on the requester's own thread (inline, within its call): only that thread
        // moves the state to Waiting, so it is still Running unless this runs in an APC of
        // the wait, and a plain store tells it.
        if (requester == PsGetCurrentThread() && state.load(std::memory_order_relaxed) == IoSyncWait::Running) {
            state.store(IoSyncWait::Completed, std::memory_order_release);
            return;
        }
        // A caller that has not begun to wait sees the state and does not wait; after the
        // exchange its wait record may be gone.
        if (state.exchange(IoSyncWait::Completed) != IoSyncWait::Waiting)
            return;
    }
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

NTSTATUS IoSendAndWait(PDEVICE_OBJECT device, PIRP irp, PKEVENT event, PIO_STATUS_BLOCK iosb) {
    NTSTATUS status = IofCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
        status = iosb->Status;
    }
    return status;
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

USHORT IoSizeOfIrp(CCHAR StackSize) {
    return (USHORT)(sizeof(IRP) + StackSize * sizeof(IO_STACK_LOCATION));
}

VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
    RtlZeroMemory(Irp, PacketSize);
    Irp->Type = IO_TYPE_IRP;
    Irp->Size = PacketSize;
    Irp->StackCount = StackSize;
    Irp->CurrentLocation = (CHAR)(StackSize + 1);
    Irp->Tail.Overlay.CurrentStackLocation = Locations(Irp) + StackSize;
    InitializeListHead(&Irp->ThreadListEntry);
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
    if (StackSize <= 0)
        return nullptr;
    USHORT size = IoSizeOfIrp(StackSize);
    auto irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPoolNx, size, IoIrpTag));
    if (irp == nullptr)
        return nullptr;
    IoInitializeIrp(irp, size, StackSize);
    return irp;
}

VOID IoFreeIrp(PIRP Irp) {
    if (Irp->Type != IO_TYPE_IRP)
        KiBugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, (ULONG_PTR)Irp, 0, 0, 0,
                   "IoFreeIrp of something that is not an IRP");
    Irp->Type = 0;
    ExFreePoolWithTag(Irp, IoIrpTag);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
    UCHAR allocation = Irp->AllocationFlags;
    IoInitializeIrp(Irp, Irp->Size, Irp->StackCount);
    Irp->AllocationFlags = allocation;
    Irp->IoStatus.Status = Iostatus;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    if (--Irp->CurrentLocation <= 0)
        KiBugCheck(NO_MORE_IRP_STACK_LOCATIONS, (ULONG_PTR)Irp, 0, 0, 0,
                   "IofCallDriver: the IRP has no stack location left for this device");
    PIO_STACK_LOCATION location = --Irp->Tail.Overlay.CurrentStackLocation;
    location->DeviceObject = DeviceObject;
    IoDispatchFrame frame{location, DeviceObject};
    IoEnterDispatch(frame);
    NTSTATUS status = DeviceObject->DriverObject->MajorFunction[location->MajorFunction](DeviceObject, Irp);
    IoLeaveDispatch(frame, Irp, status);
    return status;
}

VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
    if (Irp->CurrentLocation > Irp->StackCount + 1 || Irp->Type != IO_TYPE_IRP)
        KiBugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, (ULONG_PTR)Irp, 0, 0, 0, "an IRP was completed twice");
    if (Irp->IoStatus.Status == STATUS_PENDING)
        KiBugCheck(IRP_COMPLETED_WITH_PENDING, (ULONG_PTR)Irp, 1, 0, 0,
                   "an IRP was completed with STATUS_PENDING as its status");
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(Irp);
        IoNoteCompletion(Irp, location);
        Irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
        UCHAR control = location->Control;
        PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
        PVOID context = location->Context;
        location->Control = 0;
        location->CompletionRoutine = nullptr;
        location->Context = nullptr;
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        bool top = Irp->CurrentLocation == Irp->StackCount + 1;
        PDEVICE_OBJECT device = top ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
        NTSTATUS status = Irp->IoStatus.Status;
        bool invoke = routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                             (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                             (Irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (Irp->PendingReturned && !top) {
            IoMarkIrpPending(Irp);
        }
    }
    IoFinishRequest(Irp);
}

NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT DeviceObject, PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                  PVOID Context, BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                  BOOLEAN InvokeOnCancel) {
    // Drivers here are never unloaded under a running request, so the plain form suffices.
    IoSetCompletionRoutine(Irp, CompletionRoutine, Context, InvokeOnSuccess, InvokeOnError, InvokeOnCancel);
    return STATUS_SUCCESS;
}

PEPROCESS IoGetRequestorProcess(PIRP Irp) {
    return Irp->Tail.Overlay.Thread != nullptr ? IoThreadToProcess(Irp->Tail.Overlay.Thread) : nullptr;
}

BOOLEAN IoIs32bitProcess(PIRP Irp) {
    return FALSE;
}

} // extern "C"
