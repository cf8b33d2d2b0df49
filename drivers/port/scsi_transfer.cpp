/*
 * Turns a SCSI read or write request into one byte-range transfer on a disk. The handler decodes
 * the sector address and count from the CDB, checks them against overflow, the SRB's length and
 * the MDL, maps the buffer and passes the range to BusQueueTransfer. If that call answers
 * STATUS_PENDING, the request belongs to a worker; otherwise the handler releases the remove lock
 * and completes the request itself.
 */
#include "scsi.h"

#include "transfer_queue.h"

namespace {

// Most significant byte first: 00 00 08 00 gives 2048.
ULONGLONG Big(const UCHAR *at, int bytes) {
    ULONGLONG value = 0;
    for (int i = 0; i < bytes; i++)
        value = (value << 8) | at[i];
    return value;
}

bool IsTransfer(UCHAR operation) {
    return operation == SCSIOP_READ || operation == SCSIOP_WRITE || operation == SCSIOP_READ16 ||
           operation == SCSIOP_WRITE16;
}

} // namespace

NTSTATUS BusHandleSrbTransfer(PIRP irp, PDEVICE_OBJECT, BusDiskRecord *disk, BOOLEAN) {
    PSCSI_REQUEST_BLOCK srb = IoGetCurrentIrpStackLocation(irp)->Parameters.Scsi.Srb;
    PMDL mdl = irp->MdlAddress;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    UCHAR srbStatus = SRB_STATUS_BAD_FUNCTION;
    ULONG bytes = 0;
    if (srb != nullptr && mdl != nullptr && srb->Function == SRB_FUNCTION_EXECUTE_SCSI &&
        (srb->CdbLength == 10 || srb->CdbLength == 16) && IsTransfer(srb->Cdb[0])) {
        // The CDB's length, not its operation code, decides the layout.
        const bool wide = srb->CdbLength == 16;
        const ULONGLONG address = wide ? Big(srb->Cdb + 2, 8) : Big(srb->Cdb + 2, 4);
        const ULONGLONG count = wide ? Big(srb->Cdb + 10, 4) : Big(srb->Cdb + 7, 2);
        const ULONGLONG sector = disk->SectorSize;
        const bool read = srb->Cdb[0] == SCSIOP_READ || srb->Cdb[0] == SCSIOP_READ16;
        // Each stage sets the SRB status that goes out if the next check fails.
        srbStatus = SRB_STATUS_INVALID_REQUEST;
        // The division keeps address * sector from wrapping; 8 sectors of 512 bytes give a length
        // of 4096.
        if (count * sector <= MAXULONG && address <= ~0ull / sector) {
            const ULONG length = (ULONG)(count * sector);
            const ULONGLONG offset = address * sector;
            auto *start = static_cast<UCHAR *>(mdl->StartVa) + mdl->ByteOffset;
            auto *data = static_cast<UCHAR *>(srb->DataBuffer);
            // A data address outside system space or below the MDL's start counts as offset 0.
            const ULONG_PTR inMdl =
                data >= reinterpret_cast<UCHAR *>(MmSystemRangeStart) && data >= start ? (ULONG_PTR)(data - start) : 0;
            srbStatus = SRB_STATUS_BAD_SRB_BLOCK_LENGTH;
            if (length == srb->DataTransferLength && inMdl + length <= MAXULONG &&
                inMdl + length <= MmGetMdlByteCount(mdl)) {
                // An existing system address is reused; otherwise the locked pages are mapped
                // here.
                PVOID mapped = (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
                                   ? mdl->MappedSystemVa
                                   : MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE,
                                                                  NormalPagePriority | MdlMappingNoExecute);
                if (mapped == nullptr) {
                    // A busy answer: the class driver tries again once memory is back.
                    status = STATUS_INSUFFICIENT_RESOURCES;
                    srbStatus = BusSrbBusy;
                } else {
                    status = BusQueueTransfer(disk, irp, read ? BusTransferRead : 0, offset, length,
                                              static_cast<UCHAR *>(mapped) + inMdl, &srbStatus, &bytes);
                    if (status == STATUS_PENDING)
                        return STATUS_PENDING; // the worker completes it and releases the lock
                }
            }
        }
    }
    // Last use of disk: the lock no longer holds it after this.
    IoReleaseRemoveLock(&disk->RemoveLock, irp);
    status = BusCompleteSrb(irp, status, srbStatus, bytes);
    return status;
}
