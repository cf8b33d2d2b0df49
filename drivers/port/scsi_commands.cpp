/*
 * Answers the SCSI requests that reach a disk. BusDispatchScsi takes the disk's remove lock and
 * sorts SRBs by function; ExecuteScsi then picks a handler by the CDB's first byte. Identity, mode
 * pages and capacity are built here from the disk's record, while eject and shutdown are put to
 * the engine as events. Reads and writes go on to BusHandleSrbTransfer, by way of a work item if
 * they arrive at DISPATCH_LEVEL. Answers given here release the lock before the IRP is completed.
 */
#include "scsi.h"

#include "disk_table.h"
#include "dispatch.h"
#include "transfer_queue.h"
#include "work.h"

namespace {

// Fixed-width INQUIRY fields: padded with spaces and without a NUL, as Inquiry copies all 8 and 16
// bytes.
constexpr UCHAR VendorId[8] = {'T', 'e', 'l', 'l', 'v', 'a', 'n', 'e'};
constexpr UCHAR ProductId[16] = {'V', 'i', 'r', 't', 'u', 'a', 'l', ' ', 'V', 'o', 'l', 'u', 'm', 'e', ' ', ' '};

// SCSI numbers are big-endian: 512 (0x200) is stored as 00 00 02 00.
void PutBig32(UCHAR *at, ULONG value) {
    at[0] = (UCHAR)(value >> 24);
    at[1] = (UCHAR)(value >> 16);
    at[2] = (UCHAR)(value >> 8);
    at[3] = (UCHAR)value;
}

ULONG Big32(const UCHAR *at) {
    return ((ULONG)at[0] << 24) | ((ULONG)at[1] << 16) | ((ULONG)at[2] << 8) | at[3];
}

// Completes a command answered here, releasing the disk's remove lock first.
NTSTATUS Answer(BusDiskRecord *disk, PIRP irp, NTSTATUS status, UCHAR srbStatus, ULONG bytes) {
    IoReleaseRemoveLock(&disk->RemoveLock, irp);
    return BusCompleteSrb(irp, status, srbStatus, bytes);
}

NTSTATUS Refuse(BusDiskRecord *disk, PIRP irp, UCHAR srbStatus) {
    return Answer(disk, irp, STATUS_INVALID_DEVICE_REQUEST, srbStatus, 0);
}

// Copies min(reply, limit, DataTransferLength) bytes of a reply.
NTSTATUS Reply(BusDiskRecord *disk, PIRP irp, PSCSI_REQUEST_BLOCK srb, const UCHAR *reply, ULONG size, ULONG limit) {
    // The smallest of the three wins: 36 bytes of INQUIRY data with an allocation length of 255
    // and a 5-byte buffer give 5.
    ULONG bytes = size < limit ? size : limit;
    bytes = bytes < srb->DataTransferLength ? bytes : srb->DataTransferLength;
    // A missing buffer matters only when there is something to copy; an allocation length of 0
    // succeeds with 0 bytes.
    if (bytes != 0 && srb->DataBuffer == nullptr)
        return Answer(disk, irp, STATUS_INVALID_PARAMETER, SRB_STATUS_INVALID_REQUEST, 0);
    RtlCopyMemory(srb->DataBuffer, reply, bytes);
    return Answer(disk, irp, STATUS_SUCCESS, SRB_STATUS_SUCCESS, bytes);
}

NTSTATUS Inquiry(BusDiskRecord *disk, PIRP irp, PSCSI_REQUEST_BLOCK srb) {
    const UCHAR *cdb = srb->Cdb;
    // Page 0 is the only one accepted, with or without the vital-product-data bit tested below.
    if (cdb[2] != 0)
        return Refuse(disk, irp, SRB_STATUS_INVALID_REQUEST);
    const ULONG allocation = ((ULONG)cdb[3] << 8) | cdb[4];
    if (cdb[1] & 0x01) {
        // Byte 3 is the length of the list, 1, and the one page listed is page 0 itself, which
        // matches the refusal of every other page above.
        const UCHAR supportedPages[5] = {0x00, 0x00, 0x00, 0x01, 0x00};
        return Reply(disk, irp, srb, supportedPages, sizeof(supportedPages), allocation);
    }
    UCHAR data[36] = {};
    data[1] = (disk->DiskFlags & TVPORT_CREATE_REMOVABLE) ? 0x80 : 0x00;
    data[2] = 0x02;
    data[3] = 0x02;
    // Additional length: the bytes after this one, 36 - 5 = 31. It must change with the size of
    // data.
    data[4] = 0x1F;
    data[6] = 0x02;
    data[7] = 0x52;
    RtlCopyMemory(data + 8, VendorId, sizeof(VendorId));
    RtlCopyMemory(data + 16, ProductId, sizeof(ProductId));
    RtlFillMemory(data + 32, 4, ' ');
    return Reply(disk, irp, srb, data, sizeof(data), allocation);
}

NTSTATUS ModeSense(BusDiskRecord *disk, PIRP irp, PSCSI_REQUEST_BLOCK srb) {
    const ULONG room = srb->DataTransferLength;
    // The reply grows by whole parts that fit: a 4-byte header, an 8-byte block descriptor, then
    // pages. With 192 bytes of room and all pages asked for, total goes 4, 12, 36, 48. It never
    // exceeds room, so the unsigned room - total below cannot wrap.
    if (room < 4 || srb->DataBuffer == nullptr)
        return Answer(disk, irp, STATUS_BUFFER_TOO_SMALL, SRB_STATUS_DATA_OVERRUN, 0);
    auto *reply = static_cast<UCHAR *>(srb->DataBuffer);
    RtlZeroMemory(reply, room);
    ULONG total = 4;
    if (room >= 12) {
        reply[3] = 8;
        ULONGLONG blocks = BusDiskSize(disk) / disk->SectorSize;
        // The descriptor has 24 bits for the block count, so larger disks report the maximum: 10
        // GiB in 512-byte sectors is 20971520 blocks and reads 0xFFFFFF.
        ULONG count = blocks > 0xFFFFFF ? 0xFFFFFF : (ULONG)blocks;
        reply[5] = (UCHAR)(count >> 16);
        reply[6] = (UCHAR)(count >> 8);
        reply[7] = (UCHAR)count;
        reply[9] = (UCHAR)(disk->SectorSize >> 16);
        reply[10] = (UCHAR)(disk->SectorSize >> 8);
        reply[11] = (UCHAR)disk->SectorSize;
        total = 12;
    }
    // The top two bits select current, changeable or default values; they are dropped, so each
    // gets the same answer.
    const UCHAR page = srb->Cdb[2] & 0x3F;
    if ((page == MODE_PAGE_FORMAT_DEVICE || page == MODE_SENSE_RETURN_ALL) && room - total >= 24) {
        UCHAR *format = reply + total;
        format[0] = MODE_PAGE_FORMAT_DEVICE;
        format[1] = 0x16;
        format[12] = (UCHAR)(disk->SectorSize >> 8);
        format[13] = (UCHAR)disk->SectorSize;
        format[20] = 0x80;
        total += 24;
    }
    if ((page == MODE_PAGE_CACHING || page == MODE_SENSE_RETURN_ALL) && room - total >= 12) {
        UCHAR *caching = reply + total;
        caching[0] = MODE_PAGE_CACHING;
        caching[1] = 0x0A;
        caching[2] = 0x04;
        total += 12;
    }
    // The length byte does not count itself: a 48-byte reply stores 47.
    reply[0] = (UCHAR)(total - 1);
    return Answer(disk, irp, STATUS_SUCCESS, SRB_STATUS_SUCCESS, total);
}

NTSTATUS StartStopUnit(BusDiskRecord *disk, PIRP irp, PSCSI_REQUEST_BLOCK srb) {
    const UCHAR control = srb->Cdb[4];
    // Bit 0 is start, bit 1 load/eject. Only 2, eject without start, reaches the engine; 0, 1 and
    // 3 succeed at once.
    if ((control & 0x01) || !(control & 0x02))
        return Answer(disk, irp, STATUS_SUCCESS, SRB_STATUS_SUCCESS, 0);
    NTSTATUS status = BusQueryEngine(disk, TVPORT_EVENT_EJECT, 0);
    return Answer(disk, irp, status, NT_SUCCESS(status) ? SRB_STATUS_SUCCESS : SRB_STATUS_INTERNAL_ERROR, 0);
}

NTSTATUS ReadCapacity(BusDiskRecord *disk, PIRP irp, PSCSI_REQUEST_BLOCK srb) {
    if (srb->DataTransferLength < 8 || srb->DataBuffer == nullptr)
        return Answer(disk, irp, STATUS_BUFFER_TOO_SMALL, SRB_STATUS_DATA_OVERRUN, 0);
    ULONGLONG blocks = BusDiskSize(disk) / disk->SectorSize;
    auto *reply = static_cast<UCHAR *>(srb->DataBuffer);
    // The field holds the last block's address, not the count: 1 GiB in 512-byte sectors is
    // 2097152 blocks and gives 2097151. 0xFFFFFFFF tells the caller to ask with READ CAPACITY(16).
    PutBig32(reply, blocks > 0xFFFFFFFFull ? 0xFFFFFFFF : (ULONG)(blocks - 1));
    PutBig32(reply + 4, disk->SectorSize);
    return Answer(disk, irp, STATUS_SUCCESS, SRB_STATUS_SUCCESS, 8);
}

NTSTATUS ReadCapacity16(BusDiskRecord *disk, PIRP irp, PSCSI_REQUEST_BLOCK srb) {
    if ((srb->Cdb[1] & 0x1F) != SERVICE_ACTION_READ_CAPACITY16)
        return Refuse(disk, irp, SRB_STATUS_INVALID_REQUEST);
    UCHAR reply[32] = {};
    // A 64-bit last address, high half first: 8 TiB in 512-byte sectors gives 3 and 0xFFFFFFFF.
    // The allocation length that limits the reply is in CDB bytes 10 to 13.
    ULONGLONG last = BusDiskSize(disk) / disk->SectorSize - 1;
    PutBig32(reply, (ULONG)(last >> 32));
    PutBig32(reply + 4, (ULONG)last);
    PutBig32(reply + 8, disk->SectorSize);
    return Reply(disk, irp, srb, reply, sizeof(reply), Big32(srb->Cdb + 10));
}

// Carries one transfer's arguments to the work item. BusWorkItemRoutine frees it after the call,
// or Transfer does if queuing fails.
struct SrbWork {
    PDEVICE_OBJECT Device;
    PIRP Irp;
    BusDiskRecord *Disk;
    NTSTATUS (*Routine)(PIRP, PDEVICE_OBJECT, BusDiskRecord *, BOOLEAN);
};
static_assert(sizeof(SrbWork) == 32);

void BusWorkItemRoutine(PVOID context) {
    auto *work = static_cast<SrbWork *>(context);
    work->Routine(work->Irp, work->Device, work->Disk, TRUE);
    PVOID block = work;
    PxFreeHook(&block);
}

// A transfer that arrived at DISPATCH_LEVEL goes to a work item first.
NTSTATUS Transfer(BusDiskRecord *disk, PIRP irp) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        return BusHandleSrbTransfer(irp, disk->Device, disk, FALSE);
    // Nonpaged, because this path runs at DISPATCH_LEVEL, where paged pool may not be used.
    auto *work = static_cast<SrbWork *>(PxAllocHook(sizeof(SrbWork), PxTag("Xisc"), NonPagedPoolNx));
    if (work == nullptr)
        return Answer(disk, irp, STATUS_INSUFFICIENT_RESOURCES, SRB_STATUS_INTERNAL_ERROR, 0);
    *work = {disk->Device, irp, disk, BusHandleSrbTransfer};
    // Marked before queuing, since the work item may complete the IRP before PxQueueWorkItem
    // returns.
    IoMarkIrpPending(irp);
    NTSTATUS status = PxQueueWorkItem(BusWorkItemRoutine, work);
    if (!NT_SUCCESS(status)) {
        PVOID block = work;
        PxFreeHook(&block);
        // The IRP is already marked pending, so the failure travels in its completion and the
        // return value stays STATUS_PENDING.
        Answer(disk, irp, status, SRB_STATUS_INTERNAL_ERROR, 0);
    }
    return STATUS_PENDING;
}

NTSTATUS ExecuteScsi(BusDiskRecord *disk, PIRP irp, PSCSI_REQUEST_BLOCK srb) {
    // An SRB without a CDB is treated as a readiness test and succeeds.
    const UCHAR operation = srb->CdbLength != 0 ? srb->Cdb[0] : SCSIOP_TEST_UNIT_READY;
    switch (operation) {
    case SCSIOP_TEST_UNIT_READY:
    case SCSIOP_MODE_SELECT:
    case SCSIOP_MEDIUM_REMOVAL:
    case SCSIOP_VERIFY:
    case SCSIOP_VERIFY16:
    case SCSIOP_SYNCHRONIZE_CACHE:
        // Acknowledged without calling the engine.
        return Answer(disk, irp, STATUS_SUCCESS, SRB_STATUS_SUCCESS, 0);
    case SCSIOP_INQUIRY:
        return Inquiry(disk, irp, srb);
    case SCSIOP_MODE_SENSE:
        return ModeSense(disk, irp, srb);
    case SCSIOP_START_STOP_UNIT:
        return StartStopUnit(disk, irp, srb);
    case SCSIOP_READ_CAPACITY:
        return ReadCapacity(disk, irp, srb);
    case SCSIOP_SERVICE_ACTION_IN16:
        return ReadCapacity16(disk, irp, srb);
    case SCSIOP_READ:
    case SCSIOP_WRITE:
    case SCSIOP_READ16:
    case SCSIOP_WRITE16:
        return Transfer(disk, irp);
    default:
        return Refuse(disk, irp, SRB_STATUS_INVALID_REQUEST);
    }
}

} // namespace

NTSTATUS BusDispatchScsi(BusDiskRecord *disk, PIRP irp) {
    PSCSI_REQUEST_BLOCK srb = IoGetCurrentIrpStackLocation(irp)->Parameters.Scsi.Srb;
    NTSTATUS status = IoAcquireRemoveLock(&disk->RemoveLock, irp);
    if (!NT_SUCCESS(status)) {
        // The SRB has not been checked for null yet. Zeroing the transfer length tells the class
        // driver that no data moved.
        if (srb != nullptr) {
            srb->SrbStatus = SRB_STATUS_NO_DEVICE;
            srb->DataTransferLength = 0;
        }
        return BusCompleteIrp(irp, status);
    }
    if (srb == nullptr) {
        IoReleaseRemoveLock(&disk->RemoveLock, irp);
        return BusCompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
    switch (srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI:
        return ExecuteScsi(disk, irp, srb);
    case SRB_FUNCTION_CLAIM_DEVICE:
        // The claim hands the disk's device object back through DataBuffer.
        srb->DataBuffer = disk->Device;
        IoReleaseRemoveLock(&disk->RemoveLock, irp);
        return BusCompleteIrp(irp, STATUS_SUCCESS);
    case SRB_FUNCTION_IO_CONTROL:
        return Refuse(disk, irp, SRB_STATUS_INVALID_REQUEST);
    case SRB_FUNCTION_RELEASE_DEVICE:
    case SRB_FUNCTION_FLUSH:
        return Answer(disk, irp, STATUS_SUCCESS, SRB_STATUS_SUCCESS, 0);
    case SRB_FUNCTION_SHUTDOWN: {
        // A different event from the one BusShutdownDisks sends at system shutdown; the engine's
        // failure becomes an SRB error.
        NTSTATUS event = BusQueryEngine(disk, TVPORT_EVENT_SCSI_SHUTDOWN, 0);
        return Answer(disk, irp, event, NT_SUCCESS(event) ? SRB_STATUS_SUCCESS : SRB_STATUS_INTERNAL_ERROR, 0);
    }
    default:
        return Refuse(disk, irp, SRB_STATUS_BAD_FUNCTION);
    }
}
