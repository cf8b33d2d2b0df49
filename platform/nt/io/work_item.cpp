// I/O work items: a system work item that holds a reference on its device while queued
// and running, so the driver's device cannot go away under the routine.
#include "io/io_internal.h"

struct _IO_WORKITEM {
    WORK_QUEUE_ITEM Item;
    PDEVICE_OBJECT Device;
    PIO_WORKITEM_ROUTINE Routine;
    PVOID Context;
};

namespace {

VOID Run(PVOID parameter) {
    auto *item = static_cast<PIO_WORKITEM>(parameter);
    PDEVICE_OBJECT device = item->Device;
    // The routine may free the item; only the device pointer is used afterwards.
    item->Routine(device, item->Context);
    ObfDereferenceObject(device);
}

} // namespace

using namespace tvnt::internal;

extern "C" {

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
    auto *item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IO_WORKITEM), IoMiscTag));
    if (item == nullptr)
        return nullptr;
    RtlZeroMemory(item, sizeof(IO_WORKITEM));
    item->Device = DeviceObject;
    return item;
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
    ExFreePoolWithTag(IoWorkItem, IoMiscTag);
}

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context) {
    ObfReferenceObject(IoWorkItem->Device);
    IoWorkItem->Routine = WorkerRoutine;
    IoWorkItem->Context = Context;
    ExInitializeWorkItem(&IoWorkItem->Item, Run, IoWorkItem);
    ExQueueWorkItem(&IoWorkItem->Item, QueueType);
}

} // extern "C"
