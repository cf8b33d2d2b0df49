// The SCSI request block interface between a disk class driver and a SCSI port: the
// classic SRB carried by IRP_MJ_SCSI, its functions and status values, and the command
// codes and status bytes of the SCSI Primary and Block Commands this system uses.
#pragma once

#include "nt/types.h"

// One request and its answer share this record: the class driver fills in the command and buffers,
// and the port writes the status fields back.
typedef struct _SCSI_REQUEST_BLOCK {
    USHORT Length;
    UCHAR Function;
    // The port's outcome for the request; ScsiStatus below is the status byte from the device
    // itself.
    UCHAR SrbStatus;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR QueueTag;
    UCHAR QueueAction;
    UCHAR CdbLength;
    UCHAR SenseInfoBufferLength;
    ULONG SrbFlags;
    // Bytes to move on entry, bytes actually moved on return, so a retry must set it again.
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    PVOID DataBuffer;
    PVOID SenseInfoBuffer;
    struct _SCSI_REQUEST_BLOCK *NextSrb;
    PVOID OriginalRequest;
    PVOID SrbExtension;
    ULONG InternalStatus;
    ULONG Reserved;
    // Fixed room for the command; CdbLength says how many of the 16 bytes count.
    UCHAR Cdb[16];
} SCSI_REQUEST_BLOCK, *PSCSI_REQUEST_BLOCK;
// Holds for 8-byte pointers: 12 bytes up to SenseInfoBufferLength, 12 for three ULONGs, 40 for
// five pointers, 8 for two ULONGs and 16 for Cdb.
static_assert(sizeof(SCSI_REQUEST_BLOCK) == 88);

#define SRB_FUNCTION_EXECUTE_SCSI 0x00
#define SRB_FUNCTION_CLAIM_DEVICE 0x01
#define SRB_FUNCTION_IO_CONTROL 0x02
#define SRB_FUNCTION_RECEIVE_EVENT 0x03
#define SRB_FUNCTION_RELEASE_QUEUE 0x04
#define SRB_FUNCTION_ATTACH_DEVICE 0x05
#define SRB_FUNCTION_RELEASE_DEVICE 0x06
#define SRB_FUNCTION_SHUTDOWN 0x07
#define SRB_FUNCTION_FLUSH 0x08

#define SRB_STATUS_PENDING 0x00
#define SRB_STATUS_SUCCESS 0x01
#define SRB_STATUS_ABORTED 0x02
#define SRB_STATUS_ERROR 0x04
#define SRB_STATUS_BUSY 0x05
#define SRB_STATUS_INVALID_REQUEST 0x06
#define SRB_STATUS_NO_DEVICE 0x08
#define SRB_STATUS_DATA_OVERRUN 0x12
#define SRB_STATUS_BAD_SRB_BLOCK_LENGTH 0x15
#define SRB_STATUS_BAD_FUNCTION 0x22
#define SRB_STATUS_INTERNAL_ERROR 0x30
#define SRB_STATUS_AUTOSENSE_VALID 0x80
// Strips the flag bits before comparing: 0x84, an error with valid sense data, becomes 0x04,
// SRB_STATUS_ERROR.
#define SRB_STATUS(status) ((status)&0x3F)

#define SRB_FLAGS_DATA_IN 0x00000040
#define SRB_FLAGS_DATA_OUT 0x00000080

#define SCSISTAT_GOOD 0x00
#define SCSISTAT_CHECK_CONDITION 0x02
#define SCSISTAT_BUSY 0x08

#define SCSIOP_TEST_UNIT_READY 0x00
#define SCSIOP_REQUEST_SENSE 0x03
#define SCSIOP_READ6 0x08
#define SCSIOP_WRITE6 0x0A
#define SCSIOP_INQUIRY 0x12
#define SCSIOP_MODE_SELECT 0x15
#define SCSIOP_MODE_SENSE 0x1A
#define SCSIOP_START_STOP_UNIT 0x1B
#define SCSIOP_MEDIUM_REMOVAL 0x1E
#define SCSIOP_READ_CAPACITY 0x25
#define SCSIOP_READ 0x28
#define SCSIOP_WRITE 0x2A
#define SCSIOP_VERIFY 0x2F
#define SCSIOP_SYNCHRONIZE_CACHE 0x35
#define SCSIOP_UNMAP 0x42
#define SCSIOP_MODE_SENSE10 0x5A
#define SCSIOP_READ16 0x88
#define SCSIOP_WRITE16 0x8A
#define SCSIOP_VERIFY16 0x8F
#define SCSIOP_SYNCHRONIZE_CACHE16 0x91
#define SCSIOP_SERVICE_ACTION_IN16 0x9E
#define SCSIOP_REPORT_LUNS 0xA0
#define SCSIOP_READ12 0xA8
#define SCSIOP_WRITE12 0xAA
// Not an opcode: it goes in the second CDB byte of SCSIOP_SERVICE_ACTION_IN16.
#define SERVICE_ACTION_READ_CAPACITY16 0x10

// Mode pages
#define MODE_PAGE_FORMAT_DEVICE 0x03
#define MODE_PAGE_CACHING 0x08
#define MODE_SENSE_RETURN_ALL 0x3F
