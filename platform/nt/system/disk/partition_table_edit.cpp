// The partition manager's changes to a disk's partition table: a partition grown into the
// free sectors behind it, and a new MBR.
#include <algorithm>
#include <vector>

#include "system/disk/partition_bytes.h"
#include "system/disk/partition_table.h"

namespace tvnt::disk {
namespace {

// Edits partition tables in place through the caller's read and write callbacks. GrowPartition
// turns a byte count into a new sector count and passes it to GrowGptEntry or GrowPrimary, which
// read the table sectors afresh, check the new range against the other entries with Overlap, and
// write the result back. WriteMbr builds four primary entries from scratch, checking all slots
// before it touches the disk. Overlap takes half-open ranges, so partitions that merely touch
// don't collide. The PartitionTable passed in is never updated.
bool Overlap(ULONGLONG first, ULONGLONG end, ULONGLONG otherFirst, ULONGLONG otherEnd) {
    return first < otherEnd && otherFirst < end;
}

// A primary entry of the MBR grows; no other entry (the extended partition included, which
// holds the logical drives) may lie in the sectors it gains.
NTSTATUS GrowPrimary(const DiskReader &read, const DiskWriter &write, ULONGLONG sectors, ULONG sector,
                     const Partition &part, ULONGLONG newCount) {
    std::vector<UCHAR> mbr(sector);
    NTSTATUS status = read(0, sector, mbr.data());
    if (!NT_SUCCESS(status))
        return status;
    const ULONGLONG first = part.Offset / sector;
    // An MBR entry holds its sector count in 32 bits, so a larger count can't be stored even where
    // the disk has room.
    if (newCount > 0xFFFFFFFFull || first + newCount > sectors)
        return STATUS_INVALID_PARAMETER;
    for (ULONG slot = 0; slot < 4; slot++) {
        const UCHAR *entry = &mbr[MbrEntries + 16 * slot];
        const ULONGLONG otherFirst = Le32(entry + 8), otherCount = Le32(entry + 12);
        // The entry being grown would always collide with itself, and empty slots occupy nothing.
        if (slot == part.TableSlot || entry[4] == 0 || otherCount == 0)
            continue;
        // Growing a partition at 2048 to 4096 sectors ends it at 6144: a neighbour starting at
        // 6144 is accepted, one starting at 6143 is refused.
        if (Overlap(first, first + newCount, otherFirst, otherFirst + otherCount))
            return STATUS_INVALID_PARAMETER;
    }
    // Only the count changes; start, type, boot flag and the rest of the sector go back as they
    // were read.
    PutLe32(&mbr[MbrEntries + 16 * part.TableSlot + 12], (ULONG)newCount);
    return write(0, sector, mbr.data());
}

// The checksum covers its own field, which has to be zero while it is computed. Call this after
// the last change to the header, as any later edit invalidates it.
void SealGptHeader(std::vector<UCHAR> &header, ULONG headerSize) {
    PutLe32(&header[16], 0);
    PutLe32(&header[16], Crc32(header.data(), headerSize));
}

// A GPT entry grows up to the last usable sector of the disk as it now is: the backup entry
// array and header move to the disk's end, the primary header follows, and the protective
// MBR spans the disk. The backup is written first: until the primary header changes, the old
// table (with its old backup) stays whole.
//   header: +24 own lba, +32 backup lba, +40 first usable, +48 last usable, +72 entries lba,
//           +80 entry count, +84 entry size, +88 entries crc; an entry: +32 first, +40 last lba
NTSTATUS GrowGptEntry(const DiskReader &read, const DiskWriter &write, ULONGLONG sectors, ULONG sector,
                      const Partition &part, ULONGLONG newCount) {
    std::vector<UCHAR> header(sector);
    NTSTATUS status = read(sector, sector, header.data());
    if (!NT_SUCCESS(status))
        return status;
    const ULONG headerSize = Le32(&header[12]), count = Le32(&header[80]), entrySize = Le32(&header[84]);
    const ULONGLONG entriesLba = Le64(&header[72]);
    // These bounds keep the checksum inside the header sector and the grown entry's index inside
    // the array read below.
    if (headerSize < 92 || headerSize > sector || entrySize < 128 || entrySize % 8 != 0 || count == 0 ||
        count > MaxGptEntries || part.TableSlot >= count || entriesLba < 2)
        return STATUS_DISK_CORRUPT_ERROR; // the table changed under the partition manager
    const ULONGLONG bytes = (ULONGLONG)count * entrySize;
    if (bytes > MaxGptEntryBytes)
        return STATUS_DISK_CORRUPT_ERROR;
    const ULONGLONG entrySectors = (bytes + sector - 1) / sector;
    const ULONGLONG lastLba = sectors - 1;
    // Both copies of the array, both headers, the MBR and one usable sector must fit. With 128
    // entries of 128 bytes and 512-byte sectors the array takes 32 sectors, so lastLba must be at
    // least 67, a disk of 68 sectors.
    if (lastLba < 2 * entrySectors + 3 || entriesLba + entrySectors > sectors)
        return STATUS_DISK_CORRUPT_ERROR;
    // From the end backwards: the header in the last sector, the array before it, then the last
    // usable sector. With lastLba 2097151 and a 32-sector array, the array starts at 2097119 and
    // usable space ends at 2097118.
    const ULONGLONG backupEntriesLba = lastLba - entrySectors, lastUsable = backupEntriesLba - 1;
    std::vector<UCHAR> entries((SIZE_T)(entrySectors * sector));
    status = read(entriesLba * sector, (ULONG)entries.size(), entries.data());
    if (!NT_SUCCESS(status))
        return status;
    UCHAR *grown = &entries[(SIZE_T)part.TableSlot * entrySize];
    // GPT stores an inclusive last sector: start 2048 with 4096 sectors gives 6143. The start
    // comes from the entry on the disk, not from the caller's table.
    const ULONGLONG first = Le64(grown + 32), newLast = first + newCount - 1;
    if (newLast > lastUsable)
        return STATUS_INVALID_PARAMETER;
    static const UCHAR unused[16] = {};
    for (ULONG i = 0; i < count; i++) {
        const UCHAR *entry = &entries[(SIZE_T)i * entrySize];
        // An all-zero type GUID marks an unused entry, whose other fields mean nothing.
        if (i == part.TableSlot || std::memcmp(entry, unused, 16) == 0)
            continue;
        const ULONGLONG otherFirst = Le64(entry + 32), otherLast = Le64(entry + 40);
        // An entry past the new usable end would lie under the relocated backup, so it stops the
        // change. The +1 turns inclusive ends into the half-open ones Overlap expects.
        if (otherLast > lastUsable || Overlap(first, newLast + 1, otherFirst, otherLast + 1))
            return STATUS_INVALID_PARAMETER;
    }
    PutLe64(grown + 40, newLast);
    PutLe64(&header[32], lastLba);
    PutLe64(&header[48], lastUsable);
    // The checksum covers exactly count * entrySize bytes, not the padding up to the sector
    // boundary, and must follow the change to the entry.
    PutLe32(&header[88], Crc32(entries.data(), (SIZE_T)bytes));
    // Copied once the shared fields are final; the backup then differs in its own position, the
    // position of its counterpart and that of its array. Each header needs its own seal because
    // those bytes differ.
    std::vector<UCHAR> backup = header;
    PutLe64(&backup[24], lastLba);
    PutLe64(&backup[32], 1);
    PutLe64(&backup[72], backupEntriesLba);
    SealGptHeader(backup, headerSize);
    SealGptHeader(header, headerSize);
    std::vector<UCHAR> mbr(sector);
    // The chain stops at the first failure, and status keeps that call's result.
    if (NT_SUCCESS(status = write(backupEntriesLba * sector, (ULONG)entries.size(), entries.data())) &&
        NT_SUCCESS(status = write(lastLba * sector, sector, backup.data())) &&
        NT_SUCCESS(status = write(entriesLba * sector, (ULONG)entries.size(), entries.data())) &&
        NT_SUCCESS(status = write(sector, sector, header.data())) && NT_SUCCESS(status = read(0, sector, mbr.data()))) {
        // The protective entry's count leaves out sector 0, so it equals lastLba; a disk too large
        // for the 32-bit field gets the maximum.
        for (ULONG slot = 0; slot < 4; slot++)
            if (mbr[MbrEntries + 16 * slot + 4] == ProtectiveType)
                PutLe32(&mbr[MbrEntries + 16 * slot + 12], (ULONG)std::min<ULONGLONG>(lastLba, 0xFFFFFFFF));
        status = write(0, sector, mbr.data());
    }
    return status;
}

} // namespace

NTSTATUS GrowPartition(const DiskReader &read, const DiskWriter &write, ULONGLONG diskSize, ULONG sector,
                       const PartitionTable &table, ULONG number, LONGLONG bytes) {
    const Partition *part = nullptr;
    for (const Partition &candidate : table.Partitions)
        if (candidate.Number == number)
            part = &candidate;
    // The sign is tested before the cast, which would turn a negative size into a huge positive
    // one.
    if (part == nullptr || bytes < 0 || (ULONGLONG)bytes % sector != 0)
        return STATUS_INVALID_PARAMETER;
    if (bytes == 0)
        return STATUS_SUCCESS;
    const ULONGLONG sectors = diskSize / sector;
    // With 512-byte sectors, a 1 MiB partition grown by 1 MiB goes from 2048 to 4096 sectors.
    const ULONGLONG newCount = part->Length / sector + (ULONGLONG)bytes / sector;
    if (newCount > sectors)
        return STATUS_INVALID_PARAMETER;
    if (table.Style == PARTITION_STYLE_GPT)
        return GrowGptEntry(read, write, sectors, sector, *part, newCount);
    // A logical drive's TableSlot refers to its extended boot record, whereas GrowPrimary would
    // apply it to the MBR in sector 0.
    if (part->Logical)
        return STATUS_NOT_SUPPORTED;
    return GrowPrimary(read, write, sectors, sector, *part, newCount);
}

NTSTATUS WriteMbr(const DiskReader &read, const DiskWriter &write, ULONGLONG diskSize, ULONG sector, ULONG signature,
                  const std::vector<MbrSlot> &slots) {
    if (slots.size() > 4)
        return STATUS_INVALID_PARAMETER;
    const ULONGLONG sectors = diskSize / sector;
    for (size_t i = 0; i < slots.size(); i++) {
        const MbrSlot &slot = slots[i];
        if (slot.Type == 0)
            continue;
        const ULONGLONG first = slot.Offset / sector, count = slot.Length / sector;
        // The remainders are tested because the divisions above round down. Start and count must
        // each fit an entry's 32-bit field, and sector 0 belongs to the MBR itself.
        if (slot.Offset % sector != 0 || slot.Length % sector != 0 || first == 0 || count == 0 ||
            count > 0xFFFFFFFFull || first > 0xFFFFFFFFull || first + count > sectors)
            return STATUS_INVALID_PARAMETER;
        // Comparing with earlier slots alone covers each pair once, and those slots have already
        // passed the range checks.
        for (size_t j = 0; j < i; j++)
            if (slots[j].Type != 0 &&
                Overlap(slot.Offset, slot.Offset + slot.Length, slots[j].Offset, slots[j].Offset + slots[j].Length))
                return STATUS_INVALID_PARAMETER;
    }
    std::vector<UCHAR> mbr(sector);
    // Read first so that the boot code, and whatever a sector larger than 512 bytes holds past the
    // signature, survives the rewrite.
    NTSTATUS status = read(0, sector, mbr.data());
    if (!NT_SUCCESS(status))
        return status;
    PutLe32(&mbr[440], signature);
    // Clears the two bytes after the disk signature and all four entries, so slots that are empty
    // or not supplied end up as type 0.
    std::memset(&mbr[444], 0, 510 - 444);
    for (size_t i = 0; i < slots.size(); i++) {
        const MbrSlot &slot = slots[i];
        if (slot.Type == 0)
            continue;
        // The position in the vector is the position in the table: an empty slot leaves a gap
        // instead of moving later entries up.
        UCHAR *entry = &mbr[MbrEntries + 16 * i];
        static const UCHAR lbaOnly[3] = {0xFE, 0xFF, 0xFF}; // no cylinder, head and sector given
        entry[0] = slot.Boot ? 0x80 : 0x00;
        std::memcpy(entry + 1, lbaOnly, 3);
        entry[4] = slot.Type;
        std::memcpy(entry + 5, lbaOnly, 3);
        PutLe32(entry + 8, (ULONG)(slot.Offset / sector));
        PutLe32(entry + 12, (ULONG)(slot.Length / sector));
    }
    // Set even if the sector was blank before, since ReadPartitionTable treats a disk without
    // these two bytes as RAW.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return write(0, sector, mbr.data());
}

} // namespace tvnt::disk
