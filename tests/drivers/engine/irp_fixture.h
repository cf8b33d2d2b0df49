// Driver-less test requests: an IRP with one stack location whose completion routine keeps
// it and counts completions, so a test can tell "completed exactly once" apart from twice.
#pragma once

#include <gtest/gtest.h>

#include <ntddk.h>

#include <atomic>

struct TestIrp {
    PIRP irp = nullptr;
    std::atomic<int> completions{0};
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    KEVENT done;

    TestIrp(UCHAR major, ULONG length) {
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        irp = IoAllocateIrp(1, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = major;
        next->Parameters.Read.Length = length;
        IoSetCompletionRoutine(irp, Completed, this, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(irp);
    }
    ~TestIrp() { IoFreeIrp(irp); }
    TestIrp(const TestIrp &) = delete;
    TestIrp &operator=(const TestIrp &) = delete;

    PIO_STACK_LOCATION Stack() const { return IoGetCurrentIrpStackLocation(irp); }
    void Wait() { KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr); }

private:
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
        auto *self = static_cast<TestIrp *>(context);
        self->status = irp->IoStatus.Status;
        self->information = irp->IoStatus.Information;
        self->completions.fetch_add(1);
        KeSetEvent(&self->done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};
