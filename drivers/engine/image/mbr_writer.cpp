// The first sector of a hard-disk-emulating volume: an MBR with one partition of type
// 0x07 from sector 1 to the end.
#include "image/backend.h"

#include "pool.h"

#include "random.h"

namespace {

// Byte layout of the sector.
constexpr ULONG kSignature = 440;   // u32 disk signature
constexpr ULONG kStatus = 446;      // u8 partition status, 0 = not active
constexpr ULONG kType = 450;        // u8 partition type
constexpr ULONG kFirstSector = 454; // u32
constexpr ULONG kSectorCount = 458; // u32
constexpr ULONG kBootMark = 510;    // u16 0xAA55
constexpr UCHAR kTypeIfs = 0x07;
constexpr ULONGLONG kLargestPartition = 0x20000000000ull; // 2 TiB

void PutU32(UCHAR *sector, ULONG at, ULONG value) {
    RtlCopyMemory(sector + at, &value, sizeof value);
}

} // namespace

NTSTATUS ImgWritePartitionTable(TvBackend *backend) {
    if (backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG sectorSize = StoreGetSectorSize(backend->store);
    ULONGLONG size = StoreGetSize(backend->store);
    if (sectorSize == 0 || sectorSize % 512 != 0 || size <= sectorSize) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG sectors = (size - sectorSize) / sectorSize;
    // The count must fit its 32-bit field: exactly 2 TiB of 512-byte sectors does not.
    if (size - sectorSize > kLargestPartition || sectors > 0xFFFFFFFFull) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *sector = static_cast<UCHAR *>(PxAllocHook(sectorSize, PX_TAG_COPY, NonPagedPoolNx));
    if (sector == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PutU32(sector, kSignature, PxRandom32());
    sector[kStatus] = 0x00;
    sector[kType] = kTypeIfs;
    PutU32(sector, kFirstSector, 1);
    PutU32(sector, kSectorCount, (ULONG)sectors);
    sector[kBootMark] = 0x55;
    sector[kBootMark + 1] = 0xAA;
    NTSTATUS status = StoreWriteBuffer(backend->store, sector, 0, sectorSize);
    PxFree(sector);
    return status;
}
