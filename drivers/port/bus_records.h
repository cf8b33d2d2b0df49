// The records behind tvport's devices: the bus device's BusRecord, each disk's
// BusDiskRecord, and the driver-wide state. Every device extension starts with the
// support library's PxDeviceHeader; the bus and disk devices keep their body right behind
// it, whose first byte tells the kind.
#pragma once

#include <ntddk.h>
#include <nt/ntdddisk.h>
#include <nt/pnp.h>
#include <nt/scsi.h>

#include "device.h"
#include "protocol/port_interface.h"

// Every pool block and remove lock of tvport carries this tag: "X" and three blanks.
constexpr ULONG BusTag = 0x20202058;

enum BusDeviceKind : UCHAR {
    BusKindBus = 1,
    BusKindDisk = 2,
};

enum BusPnpState : UCHAR {
    BusNotStarted = 0,
    BusStarted = 1,
    BusStopPending = 2,
    BusStopped = 3,
    BusRemovePending = 4,
    BusSurpriseRemoved = 5,
    BusDeleted = 6,
};

// State flags of a disk.
constexpr ULONG BusDiskOnline = 0x1;
constexpr ULONG BusDiskRemoved = 0x2; // marked removed; never cleared
constexpr ULONG BusDiskNumbered = 0x8;

struct BusDiskRecord;

struct BusRecord {
    UCHAR Kind; // BusKindBus
    UCHAR PnpState;
    UCHAR PreviousPnpState;
    ULONG DevicePowerState; // 0, never changed
    ULONG SystemPowerState; // 1, never changed
    KMUTEX Mutex;           // the disk table and the counter
    KEVENT StartEvent;
    LIST_ENTRY Disks; // BusDiskRecord.Link, oldest first
    PDEVICE_OBJECT Fdo;
    PDEVICE_OBJECT Pdo;
    PDEVICE_OBJECT Lower; // referenced
    UNICODE_STRING InterfaceLink;
    ULONG DiskCounter;
    ULONG PnpDeviceFlags; // bit 0 hidden, bit 1 not disableable; nothing sets them
};

struct BusDiskRecord {
    UCHAR Kind; // BusKindDisk
    UCHAR PnpState;
    UCHAR PreviousPnpState;
    ULONG DevicePowerState;
    ULONG SystemPowerState;
    KMUTEX Mutex; // marking removed and resizing
    KEVENT StartEvent;
    IO_REMOVE_LOCK RemoveLock;
    EX_RUNDOWN_REF EngineCalls; // held by every call into the engine for this disk
    ULONG DiskFlags;            // TvPortCreationFlag bits
    ULONG StateFlags;           // BusDisk* above, changed with interlocked operations
    BusRecord *Bus;
    PDEVICE_OBJECT Device; // referenced by the record
    ULONG Ordinal;
    ULONG DeviceNumber;
    TvPortVolumeContext Context;
    ULONG MaximumPhysicalPages;
    ULONG MaximumTransfer;
    USHORT SectorSize;
    ULONGLONG DiskSize;
    TvPortDiskGeometry Geometry;
    LIST_ENTRY Link; // in the bus's disk list, under the bus mutex
};

// The driver-wide state.
extern BusRecord *BusRoot; // null until AddDevice made the bus device

inline bool BusDiskMarkedRemoved(const BusDiskRecord *disk) {
    return (__atomic_load_n(&disk->StateFlags, __ATOMIC_ACQUIRE) & BusDiskRemoved) != 0;
}
inline void BusSetDiskState(BusDiskRecord *disk, ULONG set, ULONG clear) {
    ULONG old = __atomic_load_n(&disk->StateFlags, __ATOMIC_ACQUIRE);
    while (!__atomic_compare_exchange_n(&disk->StateFlags, &old, (old & ~clear) | set, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
    }
}
inline ULONGLONG BusDiskSize(const BusDiskRecord *disk) {
    return __atomic_load_n(&disk->DiskSize, __ATOMIC_ACQUIRE);
}

// The body of one of tvport's devices of the given kind, or null.
BusRecord *BusBusOf(PDEVICE_OBJECT device);
BusDiskRecord *BusDiskOf(PDEVICE_OBJECT device);

// Moves a PnP state, keeping the old one as the previous.
inline void BusSetPnpState(UCHAR *state, UCHAR *previous, UCHAR next) {
    *previous = *state;
    *state = next;
}
