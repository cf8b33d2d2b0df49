// The disk class driver's requests to the SCSI port below it.
#include "system/disk/disk_class.h"

#include "internal/ke.h"

namespace tvnt::disk {
namespace {

constexpr LONGLONG RetryDelay = -10000; // 1 ms
constexpr ULONG RetryLimit = 120000;    // two minutes of 1 ms waits
constexpr ULONG ChunkBytes = 1u << 20;  // the largest transfer sent at once
// The end of one SRB's request. The completion routine signals the event only when the sender
// said it sleeps on it; once it has marked the request completed it touches nothing here.
struct SrbWait {
    static constexpr LONG Running = 0, Completed = 1, Waiting = 2;
    KEVENT Event;
    std::atomic<LONG> State{Running};
};

// Only a sender told STATUS_PENDING waits: a request the port served on the sender's thread
// comes back without a signal (and without the dispatcher lock a signal takes).
NTSTATUS Done(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto *wait = static_cast<SrbWait *>(context);
    if (irp->PendingReturned && wait->State.exchange(SrbWait::Completed, std::memory_order_acq_rel) == SrbWait::Waiting)
        KeSetEvent(&wait->Event, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

bool Busy(const SCSI_REQUEST_BLOCK &srb, NTSTATUS status) {
    return status == STATUS_DEVICE_BUSY || SRB_STATUS(srb.SrbStatus) == SRB_STATUS_BUSY ||
           (SRB_STATUS(srb.SrbStatus) == SRB_STATUS_ERROR && srb.ScsiStatus == SCSISTAT_BUSY);
}

// One SRB down to the port, waited for. It travels in carrier's next stack location when the
// caller has an IRP to spare (a transfer that fits one SRB, with its own MDL), else in an IRP
// and MDL of its own. Either way the IRP comes back here.
NTSTATUS SendOnce(DiskExtension *disk, SCSI_REQUEST_BLOCK &srb, PVOID buffer, ULONG length, PIRP carrier) {
    PIRP irp = carrier;
    if (irp == nullptr) {
        irp = IoAllocateIrp(disk->Lower->StackSize, FALSE);
        if (irp == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (length != 0) {
            PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
            if (mdl == nullptr) {
                IoFreeIrp(irp);
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            MmBuildMdlForNonPagedPool(mdl);
        }
    }
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    RtlZeroMemory(stack, sizeof(*stack));
    stack->MajorFunction = IRP_MJ_SCSI;
    stack->Parameters.Scsi.Srb = &srb;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    SrbWait wait;
    KeInitializeEvent(&wait.Event, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, Done, &wait, TRUE, TRUE, TRUE);
    if (IoCallDriver(disk->Lower, irp) == STATUS_PENDING) {
        internal::KiSpinBriefly(
            internal::KiTransferSpin(length),
            [](void *context) {
                return static_cast<SrbWait *>(context)->State.load(std::memory_order_acquire) == SrbWait::Completed;
            },
            &wait);
        if (wait.State.exchange(SrbWait::Waiting, std::memory_order_acq_rel) != SrbWait::Completed)
            KeWaitForSingleObject(&wait.Event, Executive, KernelMode, FALSE, nullptr);
    }
    NTSTATUS status = irp->IoStatus.Status;
    if (carrier == nullptr) {
        if (irp->MdlAddress != nullptr) {
            IoFreeMdl(irp->MdlAddress);
            irp->MdlAddress = nullptr;
        }
        IoFreeIrp(irp);
    }
    return status;
}

void PutBig(UCHAR *at, ULONGLONG value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--, value >>= 8)
        at[i] = (UCHAR)value;
}

} // namespace

NTSTATUS SendCdb(DiskExtension *disk, const UCHAR *cdb, UCHAR cdbLength, PVOID buffer, ULONG length, bool in,
                 ULONG *transferred, PIRP carrier) {
    for (ULONG attempt = 0;; attempt++) {
        SCSI_REQUEST_BLOCK srb = {};
        srb.Length = sizeof(srb);
        srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
        srb.CdbLength = cdbLength;
        srb.SrbFlags = length == 0 ? 0 : in ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT;
        srb.DataTransferLength = length;
        srb.DataBuffer = buffer;
        srb.TimeOutValue = 10;
        RtlCopyMemory(srb.Cdb, cdb, cdbLength);
        NTSTATUS status = SendOnce(disk, srb, buffer, length, carrier);
        if (Busy(srb, status) && attempt < RetryLimit) {
            LARGE_INTEGER delay = {.QuadPart = RetryDelay};
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
            continue;
        }
        if (transferred != nullptr)
            *transferred = srb.DataTransferLength;
        if (NT_SUCCESS(status) && SRB_STATUS(srb.SrbStatus) != SRB_STATUS_SUCCESS)
            status = STATUS_IO_DEVICE_ERROR;
        return status;
    }
}

NTSTATUS Transfer(DiskExtension *disk, bool read, ULONGLONG offset, PVOID buffer, ULONG length, ULONG sector,
                  PIRP carrier) {
    auto *bytes = static_cast<UCHAR *>(buffer);
    while (length != 0) {
        ULONG piece = length < ChunkBytes ? length : ChunkBytes;
        UCHAR cdb[16] = {read ? (UCHAR)SCSIOP_READ16 : (UCHAR)SCSIOP_WRITE16};
        PutBig(cdb + 2, offset / sector, 8);
        PutBig(cdb + 10, piece / sector, 4);
        NTSTATUS status = SendCdb(disk, cdb, 16, bytes, piece, read, nullptr, piece == length ? carrier : nullptr);
        if (!NT_SUCCESS(status))
            return status;
        bytes += piece;
        offset += piece;
        length -= piece;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReadCapacity(DiskExtension *disk) {
    UCHAR cdb[16] = {SCSIOP_SERVICE_ACTION_IN16, SERVICE_ACTION_READ_CAPACITY16};
    cdb[13] = 32;
    auto *reply = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, 32, PoolTag));
    if (reply == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(reply, 32);
    NTSTATUS status = SendCdb(disk, cdb, 16, reply, 32, true, nullptr);
    if (NT_SUCCESS(status)) {
        ULONGLONG last = 0;
        for (int i = 0; i < 8; i++)
            last = (last << 8) | reply[i];
        ULONG sector = ((ULONG)reply[8] << 24) | ((ULONG)reply[9] << 16) | ((ULONG)reply[10] << 8) | reply[11];
        if (sector < 512 || sector % 512 != 0 || last == ~0ull || (last + 1) > ~0ull / sector) {
            status = STATUS_DEVICE_DATA_ERROR;
        } else {
            std::lock_guard guard(disk->Lock);
            disk->SectorSize.store(sector, std::memory_order_relaxed);
            disk->Size.store((last + 1) * sector, std::memory_order_relaxed);
        }
    }
    ExFreePoolWithTag(reply, PoolTag);
    return status;
}

void Capacity(DiskExtension *disk, ULONGLONG *size, ULONG *sector) {
    *size = disk->Size.load(std::memory_order_relaxed);
    *sector = disk->SectorSize.load(std::memory_order_relaxed);
}

NTSTATUS AskPort(DiskExtension *disk, ULONG code, PVOID out, ULONG outLength, ULONG_PTR *answered) {
    *answered = 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    PIRP irp = IoBuildDeviceIoControlRequest(code, disk->Lower, nullptr, 0, out, outLength, FALSE, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (IoCallDriver(disk->Lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    if (NT_SUCCESS(io.Status))
        *answered = io.Information;
    return io.Status;
}

// The table's sectors go through a buffer of the driver's own: the reader's and writer's
// buffers may be anywhere.
DiskReader SectorReader(DiskExtension *disk) {
    return [disk](ULONGLONG offset, ULONG count, UCHAR *buffer) {
        auto *bounce = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, count, PoolTag));
        if (bounce == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        NTSTATUS status = Transfer(disk, true, offset, bounce, count, disk->SectorSize.load(std::memory_order_relaxed));
        if (NT_SUCCESS(status))
            RtlCopyMemory(buffer, bounce, count);
        ExFreePoolWithTag(bounce, PoolTag);
        return status;
    };
}

DiskWriter SectorWriter(DiskExtension *disk) {
    return [disk](ULONGLONG offset, ULONG count, const UCHAR *buffer) {
        auto *bounce = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, count, PoolTag));
        if (bounce == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlCopyMemory(bounce, buffer, count);
        NTSTATUS status =
            Transfer(disk, false, offset, bounce, count, disk->SectorSize.load(std::memory_order_relaxed));
        ExFreePoolWithTag(bounce, PoolTag);
        return status;
    };
}

NTSTATUS ServeTransfer(DiskExtension *disk, PIRP irp, ULONGLONG start, ULONGLONG length) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const bool read = stack->MajorFunction == IRP_MJ_READ;
    const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
    const ULONG count = stack->Parameters.Read.Length;
    const ULONG sector = disk->SectorSize.load(std::memory_order_relaxed);
    NTSTATUS status = STATUS_SUCCESS;
    PVOID buffer = nullptr;
    if (offset < 0 || (ULONGLONG)offset % sector != 0 || count % sector != 0)
        status = STATUS_INVALID_PARAMETER;
    else if ((ULONGLONG)offset > length || length - (ULONGLONG)offset < count)
        status = STATUS_END_OF_FILE; // no transfer reaches past the device's end
    else if (count != 0 && (irp->MdlAddress == nullptr ||
                            (buffer = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)) == nullptr))
        status = STATUS_INSUFFICIENT_RESOURCES;
    // A transfer of one SRB travels in the request's own IRP, with its own MDL, when the IRP has a
    // stack location to spare below this device.
    PIRP carrier = nullptr;
    if (NT_SUCCESS(status) && count != 0 && count <= ChunkBytes && irp->CurrentLocation > 1 &&
        MmGetMdlByteCount(irp->MdlAddress) >= count) {
        carrier = irp;
        buffer = MmGetMdlVirtualAddress(irp->MdlAddress);
    }
    if (NT_SUCCESS(status) && count != 0)
        status = Transfer(disk, read, start + (ULONGLONG)offset, buffer, count, sector, carrier);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS(status) ? count : 0;
    IoCompleteRequest(irp, IO_DISK_INCREMENT);
    return status;
}

} // namespace tvnt::disk
