// A small driver for the I/O manager's tests: answers device controls at once, later
// from a thread, into a locked buffer, or parks them cancellably; counts creates,
// cleanups and closes and keeps the last create's file name.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kernel_fixture.h"

// Answers device controls in several ways so that tests can see how the I/O manager treats
// requests finished at once, finished later by another thread, or held until cancelled. IoTest
// resets the shared TestDriverState, loads the driver through TestDriverEntry and makes a device;
// requests then reach TestControl or TestCreateClose. Those routines and the tests meet in the one
// object behind TestState(). Completer threads gather there too, and teardown joins them before it
// deletes the devices and unloads the driver.
#define IOCTL_TEST_ECHO CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_TEST_PEND CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_TEST_DIRECT CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_OUT_DIRECT, FILE_ANY_ACCESS)
#define IOCTL_TEST_NEITHER CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_TEST_PARK CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Shared by the dispatch routines, the cancel routine and the tests. Lock covers the completer
// list and the writes to LastFileName; Parked changes under ParkLock while the driver runs. Reset
// takes neither lock, so it belongs before the driver is loaded, as in SetUp. It leaves Completers
// alone because TearDown empties that list.
struct TestDriverState {
    std::atomic<int> Creates{0}, Cleanups{0}, Closes{0}, Shutdowns{0};
    std::mutex Lock;
    std::u16string LastFileName;
    KPROCESSOR_MODE LastCreateMode = KernelMode;
    KSPIN_LOCK ParkLock = 0; // orders the taking worker against the cancel routine
    PIRP Parked = nullptr;
    std::vector<PKTHREAD> Completers; // threads completing pended requests, joined at teardown
    void Reset() {
        Creates = Cleanups = Closes = Shutdowns = 0;
        Parked = nullptr;
        ParkLock = 0;
        LastFileName.clear();
        LastCreateMode = KernelMode;
    }
};

// A static local of an inline function is one object for the whole program, so every source file
// that includes this header sees the same state.
inline TestDriverState *TestState() {
    static TestDriverState state;
    return &state;
}

// Output: each input byte plus one; Information = input length.
inline void Echo(PIRP irp, PUCHAR out) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG n = sp->Parameters.DeviceIoControl.InputBufferLength;
    auto in = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    // With a buffered control, in and out are the same system buffer. Byte i is read before slot i
    // is written and no later step reads it again, so the in-place update is correct. The loop
    // ends at the shorter of the two lengths.
    for (ULONG i = 0; i < n && i < sp->Parameters.DeviceIoControl.OutputBufferLength; ++i)
        out[i] = (UCHAR)(in[i] + 1);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = n;
}

inline VOID ParkCancel(PDEVICE_OBJECT, PIRP irp) {
    // The I/O manager calls a cancel routine with the cancel spin lock held, and the routine must
    // release it at the IRQL saved in the request. Doing so first also means that this lock and
    // ParkLock are never held together here.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KIRQL irql;
    KeAcquireSpinLock(&TestState()->ParkLock, &irql);
    // Clears the slot only if it still names this request, so another request parked since then is
    // not lost.
    if (TestState()->Parked == irp)
        TestState()->Parked = nullptr;
    KeReleaseSpinLock(&TestState()->ParkLock, irql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

inline VOID CompleteLater(PVOID context) {
    auto irp = static_cast<PIRP>(context);
    LARGE_INTEGER delay = Milliseconds(5);
    // The delay lets the dispatch routine normally return STATUS_PENDING before the completion
    // happens.
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    Echo(irp, static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer));
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

inline NTSTATUS TestControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TEST_ECHO:
        Echo(irp, static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer));
        break;
    case IOCTL_TEST_DIRECT:
        Echo(irp, static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)));
        break;
    case IOCTL_TEST_NEITHER: {
        auto in = static_cast<PUCHAR>(sp->Parameters.DeviceIoControl.Type3InputBuffer);
        auto out = static_cast<PUCHAR>(irp->UserBuffer);
        for (ULONG i = 0; i < sp->Parameters.DeviceIoControl.InputBufferLength; ++i)
            out[i] = (UCHAR)(in[i] + 1);
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = sp->Parameters.DeviceIoControl.InputBufferLength;
        break;
    }
    case IOCTL_TEST_PEND: {
        // Marked before the thread exists, because CompleteLater may finish the request at any
        // moment after that and the request must not be touched here again.
        IoMarkIrpPending(irp);
        HANDLE thread = nullptr;
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        if (NT_SUCCESS(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &oa, nullptr, nullptr, CompleteLater, irp))) {
            // The thread object outlives the completion: the test waits for the thread itself
            // before the kernel counts what is left in its pool.
            PVOID object = nullptr;
            // The reference keeps the thread object alive after ZwClose drops the handle, so
            // TearDown can still wait on it.
            if (NT_SUCCESS(
                    ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr))) {
                std::lock_guard<std::mutex> hold(TestState()->Lock);
                TestState()->Completers.push_back(static_cast<PKTHREAD>(object));
            }
            ZwClose(thread);
        }
        return STATUS_PENDING;
    }
    case IOCTL_TEST_PARK: {
        IoMarkIrpPending(irp);
        KIRQL irql;
        // Held until Parked is set. A cancel that fires as soon as the routine is installed has to
        // wait in ParkCancel, and then finds the slot filled and clears it.
        KeAcquireSpinLock(&TestState()->ParkLock, &irql);
        IoSetCancelRoutine(irp, ParkCancel);
        // A cancel that came before the routine was installed found nothing to call, so the flag
        // is checked afterwards. Getting the routine back means this path owns the completion;
        // getting null means a canceller already took it and ParkCancel completes the request.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            KeReleaseSpinLock(&TestState()->ParkLock, irql);
            irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_PENDING;
        }
        TestState()->Parked = irp;
        KeReleaseSpinLock(&TestState()->ParkLock, irql);
        return STATUS_PENDING;
    }
    default:
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
    }
    // Copied first because the request may be freed once IoCompleteRequest is called.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

inline NTSTATUS TestCreateClose(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    TestDriverState *state = TestState();
    if (sp->MajorFunction == IRP_MJ_CREATE) {
        state->Creates++;
        std::lock_guard guard(state->Lock);
        // Length is in bytes while assign takes characters: a Length of 12 gives 6 characters. The
        // empty literal stands in for a null Buffer, as assign needs a valid pointer.
        state->LastFileName.assign(sp->FileObject->FileName.Buffer ? sp->FileObject->FileName.Buffer : u"",
                                   sp->FileObject->FileName.Length / sizeof(WCHAR));
        state->LastCreateMode = irp->RequestorMode;
    } else if (sp->MajorFunction == IRP_MJ_CLEANUP) {
        state->Cleanups++;
    } else if (sp->MajorFunction == IRP_MJ_CLOSE) {
        state->Closes++;
    } else if (sp->MajorFunction == IRP_MJ_SHUTDOWN) {
        state->Shutdowns++;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = sp->MajorFunction == IRP_MJ_CREATE ? FILE_OPENED : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

inline NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = TestCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = TestCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = TestCreateClose;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = TestCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = TestControl;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = TestControl;
    return STATUS_SUCCESS;
}

// A loaded test driver with one named device.
class IoTest : public KernelTest {
protected:
    PDRIVER_OBJECT Driver = nullptr;
    PDEVICE_OBJECT Device = nullptr;

    void SetUp() override {
        KernelTest::SetUp();
        TestState()->Reset();
        ASSERT_EQ(tvnt::IoLoadDriver(u"IoTest", TestDriverEntry,
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\IoTest", &Driver),
                  STATUS_SUCCESS);
        Device = MakeDevice(u"\\Device\\IoTest0");
    }

    PDEVICE_OBJECT MakeDevice(const char16_t *name, ULONG characteristics = 0) {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(
            IoCreateDevice(Driver, 16, name ? &text : nullptr, FILE_DEVICE_UNKNOWN, characteristics, FALSE, &device),
            STATUS_SUCCESS);
        // The I/O manager clears this flag only for devices created inside the driver's entry
        // routine. This one is made after loading, and opens would be refused while the flag
        // stayed set.
        device->Flags &= ~DO_DEVICE_INITIALIZING;
        return device;
    }

    void TearDown() override {
        std::vector<PKTHREAD> completers;
        {
            std::lock_guard<std::mutex> hold(TestState()->Lock);
            // Takes the list out under the lock, then joins without holding it.
            completers.swap(TestState()->Completers);
        }
        for (PKTHREAD thread : completers)
            JoinThread(thread);
        // IoDeleteDevice unlinks the device from the driver's list, so the head moves on until it
        // is null. This also removes extra devices a test made with MakeDevice.
        while (Driver->DeviceObject != nullptr)
            IoDeleteDevice(Driver->DeviceObject);
        tvnt::IoUnloadDriver(Driver);
        KernelTest::TearDown();
    }
};
