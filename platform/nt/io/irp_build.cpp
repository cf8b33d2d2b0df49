// Building requests for a device: device controls by transfer method, and read, write,
// flush and shutdown requests by the device's buffering flags. The I/O manager owns the
// buffers and MDLs it makes here and releases them when the request completes.
#include "io/io_internal.h"

namespace tvnt::internal {
namespace {

// The system buffer carries a small header with the caller's output length, so the copy
// back at completion never runs past the caller's buffer whatever Information says.
bool CopyIn(PIRP irp, PVOID input, ULONG inputLength, ULONG bufferLength, PVOID output = nullptr,
            ULONG outputLength = 0) {
    if (bufferLength == 0)
        return true;
    auto block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, IoBufferHeader + bufferLength, IoBufferTag));
    if (block == nullptr)
        return false;
    // Zeroed in full because the whole buffer can be copied back: with 8 bytes of input and 32 of
    // output, bytes 8 to 31 would otherwise hold old pool contents.
    RtlZeroMemory(block, IoBufferHeader + bufferLength);
    *reinterpret_cast<PULONG>(block) = output != nullptr ? outputLength : 0;
    // SystemBuffer has to keep pointing just past the header: IoFinishRequest steps back by
    // IoBufferHeader both to read the stored length and to free the block.
    PUCHAR buffer = block + IoBufferHeader;
    if (input != nullptr && inputLength != 0)
        RtlCopyMemory(buffer, input, inputLength);
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
    // Without IRP_INPUT_OPERATION and UserBuffer, completion frees the system buffer and copies
    // nothing back, which is what writes and the input half of direct controls need.
    if (output != nullptr && outputLength != 0) {
        irp->Flags |= IRP_INPUT_OPERATION;
        irp->UserBuffer = output;
    }
    return true;
}

// Describes the caller's buffer with an MDL and locks its pages, so the driver works on the
// caller's memory without a copy. ReleaseMdls unlocks them at completion.
bool LockBuffer(PIRP irp, PVOID buffer, ULONG length, LOCK_OPERATION operation) {
    PMDL mdl = IoFileIrpMdl(irp, buffer, length);
    // IoFileIrpMdl may have no MDL to offer; the fallback allocates one and attaches it to the
    // IRP. ReleaseMdls tells the two apart and passes only the allocated kind to IoFreeMdl.
    if (mdl == nullptr)
        mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
    if (mdl == nullptr)
        return false;
    MmProbeAndLockPages(mdl, KernelMode, operation);
    return true;
}

// Disposes of a request that was never sent, through the normal completion path, so whatever
// buffers it already has are released with it. The caller's status block and event are detached
// first and stay untouched, and the error status rules out a copy back.
void Discard(PIRP irp) {
    irp->UserIosb = nullptr;
    irp->UserEvent = nullptr;
    irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    IoFinishRequest(irp);
}

} // namespace

PIRP IoNewThreadIrp(PDEVICE_OBJECT device, PKEVENT event, PIO_STATUS_BLOCK iosb) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;
    // IoIrpBuilt makes IoFinishRequest release the system buffer and MDLs; an IRP without it
    // leaves them to its creator.
    irp->AllocationFlags |= IoIrpBuilt;
    irp->RequestorMode = KernelMode;
    irp->UserIosb = iosb;
    irp->UserEvent = event;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    return irp;
}

// Fills the buffers of a control request (device or file-system control) by its method.
bool IoSetControlBuffers(PIRP irp, ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    // The next location, not the current one, is filled: IofCallDriver steps down to it before it
    // calls the driver.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED:
        // One buffer serves both directions, so it takes the larger length: 16 bytes in and 64 out
        // give a 64-byte buffer, with 64 in the header as the copy-back limit.
        return CopyIn(irp, input, inputLength, inputLength > outputLength ? inputLength : outputLength, output,
                      outputLength);
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        // Only the input goes through a system buffer here. With no output passed, the header
        // holds 0 and nothing is copied back; the output buffer is reached through the MDL.
        if (!CopyIn(irp, input, inputLength, inputLength))
            return false;
        if (outputLength != 0)
            return LockBuffer(irp, output, outputLength,
                              METHOD_FROM_CTL_CODE(code) == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
        return true;
    default:
        // The remaining method passes both pointers through as given, with no copy and no locking.
        next->Parameters.DeviceIoControl.Type3InputBuffer = input;
        irp->UserBuffer = output;
        return true;
    }
}

// Read and write buffers by the device's flags.
bool IoSetTransferBuffers(PIRP irp, PDEVICE_OBJECT device, bool read, PVOID buffer, ULONG length) {
    if (length == 0)
        return true;
    if (device->Flags & DO_BUFFERED_IO) {
        // A read starts with a zeroed buffer that is copied out at completion; a write copies its
        // data in now and passes no output, so nothing comes back.
        return CopyIn(irp, read ? nullptr : buffer, read ? 0 : length, length, read ? buffer : nullptr, length);
    }
    // The access is seen from memory's side: a device read stores into the buffer and needs write
    // access, a device write only reads it.
    if (device->Flags & DO_DIRECT_IO)
        return LockBuffer(irp, buffer, length, read ? IoWriteAccess : IoReadAccess);
    irp->UserBuffer = buffer;
    return true;
}

} // namespace tvnt::internal

using namespace tvnt::internal;

namespace {

PIRP BuildFsd(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length, PLARGE_INTEGER offset, PKEVENT event,
              PIO_STATUS_BLOCK iosb) {
    if (major != IRP_MJ_READ && major != IRP_MJ_WRITE && major != IRP_MJ_FLUSH_BUFFERS && major != IRP_MJ_SHUTDOWN &&
        major != IRP_MJ_PNP && major != IRP_MJ_POWER)
        return nullptr;
    PIRP irp = IoNewThreadIrp(device, event, iosb);
    if (irp == nullptr)
        return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = (UCHAR)major;
    if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
        irp->Flags |= major == IRP_MJ_READ ? IRP_READ_OPERATION : IRP_WRITE_OPERATION;
        // Writes are filled in through Parameters.Read too, since the read and write parameters
        // share one layout for Length and ByteOffset. A null offset means position 0.
        next->Parameters.Read.Length = length;
        next->Parameters.Read.ByteOffset.QuadPart = offset ? offset->QuadPart : 0;
        if (!IoSetTransferBuffers(irp, device, major == IRP_MJ_READ, buffer, length)) {
            Discard(irp);
            return nullptr;
        }
    }
    return irp;
}

} // namespace

extern "C" {

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    PIRP irp = IoNewThreadIrp(DeviceObject, Event, IoStatusBlock);
    if (irp == nullptr)
        return nullptr;
    IoGetNextIrpStackLocation(irp)->MajorFunction =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    if (!IoSetControlBuffers(irp, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer, OutputBufferLength)) {
        Discard(irp);
        return nullptr;
    }
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    return BuildFsd(MajorFunction, DeviceObject, Buffer, Length, StartingOffset, Event, IoStatusBlock);
}

PIRP IoBuildAsynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                   PLARGE_INTEGER StartingOffset, PIO_STATUS_BLOCK IoStatusBlock) {
    PIRP irp = BuildFsd(MajorFunction, DeviceObject, Buffer, Length, StartingOffset, nullptr, IoStatusBlock);
    // No event is passed and the thread is cleared, so completion wakes nobody and
    // IoGetRequestorProcess answers null for this request.
    if (irp != nullptr)
        irp->Tail.Overlay.Thread = nullptr;
    return irp;
}

} // extern "C"
