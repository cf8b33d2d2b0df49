#include "system/disk/partition_table.h"

#include "system/disk/partition_bytes.h"

#include <cstring>

namespace tvnt::disk {
namespace {

constexpr UCHAR ExtendedTypes[] = {0x05, 0x0F, 0x85};
constexpr ULONG MaxLogicalDrives = 128; // a longer chain of extended boot records is cut there

bool IsZeroGuid(const GUID &guid) {
    static const GUID zero = {};
    return std::memcmp(&guid, &zero, sizeof(GUID)) == 0;
}

// One 16-byte entry of an MBR or an extended boot record.
//   +0 boot flag (0 or 0x80)   +4 type   +8 first sector (u32)   +12 sector count (u32)
struct MbrEntry {
    UCHAR Flag, Type;
    ULONGLONG First, Count;
};

MbrEntry EntryAt(const std::vector<UCHAR> &record, ULONG slot) {
    const UCHAR *entry = &record[MbrEntries + 16 * slot];
    return {entry[0], entry[4], Le32(entry + 8), Le32(entry + 12)};
}

bool HasBootSignature(const std::vector<UCHAR> &record) {
    return record[510] == 0x55 && record[511] == 0xAA;
}

bool IsExtended(UCHAR type) {
    return std::memchr(ExtendedTypes, type, sizeof(ExtendedTypes)) != nullptr;
}

// Sectors already spoken for: partitions and extended boot records found so far.
struct Extent {
    ULONGLONG First, Count;
};
bool Overlaps(const std::vector<Extent> &taken, ULONGLONG first, ULONGLONG count) {
    for (const Extent &extent : taken)
        if (first < extent.First + extent.Count && extent.First < first + count)
            return true;
    return false;
}

void AddPartition(PartitionTable &table, const MbrEntry &entry, ULONGLONG first, ULONG sector, bool logical,
                  ULONGLONG tableOffset, ULONG slot) {
    Partition part = {};
    part.Number = (ULONG)table.Partitions.size() + 1;
    part.Offset = first * sector;
    part.Length = entry.Count * sector;
    part.MbrType = entry.Type;
    part.Boot = entry.Flag == 0x80;
    part.Logical = logical;
    part.TableOffset = tableOffset;
    part.TableSlot = slot;
    table.Partitions.push_back(part);
}

// The logical drives of the extended partition: a chain of extended boot records, the first
// at the partition's first sector. A record's first entry is a drive, its start counted from
// the record's own sector; its second entry is the next record, counted from the extended
// partition's start. The walk ends at the first record that is not one (no signature, outside
// the extended partition, met before or inside a drive) or that describes a drive reaching
// past the extended partition or into another; the drives found before it stay. Every
// record's sector joins the taken sectors, so a chain that turns back on itself ends.
NTSTATUS ReadLogicalDrives(const DiskReader &read, ULONG sector, const MbrEntry &container, std::vector<Extent> *taken,
                           PartitionTable *table) {
    const ULONGLONG end = container.First + container.Count;
    std::vector<UCHAR> record(sector);
    ULONGLONG at = container.First;
    for (ULONG walked = 0; walked < MaxLogicalDrives; walked++) {
        if (at >= end || Overlaps(*taken, at, 1))
            break;
        NTSTATUS status = read(at * sector, sector, record.data());
        if (!NT_SUCCESS(status))
            return status;
        if (!HasBootSignature(record))
            break;
        taken->push_back({at, 1});
        const MbrEntry drive = EntryAt(record, 0), next = EntryAt(record, 1);
        if (drive.Type != 0 && drive.Count != 0 && !IsExtended(drive.Type)) {
            const ULONGLONG first = at + drive.First;
            if (drive.First == 0 || first + drive.Count > end || Overlaps(*taken, first, drive.Count))
                break;
            AddPartition(*table, drive, first, sector, true, at * sector, 0);
            taken->push_back({first, drive.Count});
        }
        if (!IsExtended(next.Type) || next.Count == 0)
            break; // the chain's last record
        at = container.First + next.First;
    }
    return STATUS_SUCCESS;
}

// The GPT at lba 1, when its header and entries check out.
NTSTATUS ReadGpt(const DiskReader &read, ULONGLONG diskSize, ULONG sector, PartitionTable *table, bool *found) {
    *found = false;
    std::vector<UCHAR> header(sector);
    NTSTATUS status = read(sector, sector, header.data());
    if (!NT_SUCCESS(status))
        return status;
    if (std::memcmp(header.data(), "EFI PART", 8) != 0)
        return STATUS_SUCCESS;
    const ULONG headerSize = Le32(&header[12]);
    if (headerSize < 92 || headerSize > sector)
        return STATUS_SUCCESS;
    const ULONG headerCrc = Le32(&header[16]);
    std::memset(&header[16], 0, 4);
    if (Crc32(header.data(), headerSize) != headerCrc)
        return STATUS_SUCCESS;
    const ULONGLONG lastLba = diskSize / sector - 1;
    const ULONGLONG firstUsable = Le64(&header[40]), lastUsable = Le64(&header[48]);
    const ULONGLONG entriesLba = Le64(&header[72]);
    const ULONG count = Le32(&header[80]), entrySize = Le32(&header[84]), entriesCrc = Le32(&header[88]);
    if (Le64(&header[24]) != 1 || firstUsable > lastUsable || lastUsable > lastLba || entrySize < 128 ||
        entrySize % 8 != 0 || count == 0 || count > MaxGptEntries || entriesLba < 2 || entriesLba > lastLba)
        return STATUS_SUCCESS;
    const ULONGLONG bytes = (ULONGLONG)count * entrySize;
    if (bytes > MaxGptEntryBytes || bytes > (lastLba - entriesLba + 1) * sector)
        return STATUS_SUCCESS;
    std::vector<UCHAR> entries((SIZE_T)((bytes + sector - 1) / sector * sector));
    status = read(entriesLba * sector, (ULONG)entries.size(), entries.data());
    if (!NT_SUCCESS(status))
        return status;
    if (Crc32(entries.data(), (SIZE_T)bytes) != entriesCrc)
        return STATUS_SUCCESS;
    PartitionTable gpt;
    gpt.Style = PARTITION_STYLE_GPT;
    std::memcpy(&gpt.DiskId, &header[56], sizeof(GUID));
    for (ULONG i = 0; i < count; i++) {
        const UCHAR *entry = &entries[(SIZE_T)i * entrySize];
        Partition part = {};
        std::memcpy(&part.Type, entry, sizeof(GUID));
        if (IsZeroGuid(part.Type))
            continue;
        const ULONGLONG first = Le64(entry + 32), last = Le64(entry + 40);
        if (first > last || first < firstUsable || last > lastUsable)
            continue; // an entry outside the usable area is no partition of this disk
        std::memcpy(&part.Id, entry + 16, sizeof(GUID));
        part.Attributes = Le64(entry + 48);
        std::memcpy(part.Name, entry + 56, sizeof(part.Name));
        part.Number = (ULONG)gpt.Partitions.size() + 1;
        part.TableSlot = i;
        part.Offset = first * sector;
        part.Length = (last - first + 1) * sector;
        gpt.Partitions.push_back(part);
    }
    *table = std::move(gpt);
    *found = true;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ReadPartitionTable(const DiskReader &read, ULONGLONG diskSize, ULONG sector, PartitionTable *table) {
    *table = {};
    if (sector < 512 || diskSize < 2ull * sector)
        return STATUS_SUCCESS;
    std::vector<UCHAR> mbr(sector);
    NTSTATUS status = read(0, sector, mbr.data());
    if (!NT_SUCCESS(status))
        return status;
    if (!HasBootSignature(mbr))
        return STATUS_SUCCESS;
    const ULONGLONG sectors = diskSize / sector;
    bool protective = false;
    for (ULONG i = 0; i < 4; i++)
        protective |= EntryAt(mbr, i).Type == ProtectiveType;
    if (protective) {
        bool found = false;
        status = ReadGpt(read, diskSize, sector, table, &found);
        if (!NT_SUCCESS(status) || found)
            return status;
        return STATUS_SUCCESS; // a protective MBR without a valid GPT behind it: raw
    }
    PartitionTable result;
    result.Style = PARTITION_STYLE_MBR;
    result.MbrSignature = Le32(&mbr[440]);
    std::vector<Extent> taken;
    const MbrEntry *extended = nullptr;
    MbrEntry entries[4];
    for (ULONG i = 0; i < 4; i++) {
        const MbrEntry &entry = entries[i] = EntryAt(mbr, i);
        if (entry.Type == 0 || entry.Count == 0)
            continue;
        if (entry.Flag != 0 && entry.Flag != 0x80)
            return STATUS_SUCCESS; // no boot flag a tool writes: this is no MBR
        if (entry.First == 0 || entry.First + entry.Count > sectors)
            continue; // an entry past the disk's end describes nothing on it
        if (IsExtended(entry.Type)) {
            if (extended == nullptr)
                extended = &entry; // one container per disk; a second one is not walked
            continue;
        }
        AddPartition(result, entry, entry.First, sector, false, 0, i);
        taken.push_back({entry.First, entry.Count});
    }
    if (extended != nullptr) {
        status = ReadLogicalDrives(read, sector, *extended, &taken, &result);
        if (!NT_SUCCESS(status))
            return status;
    }
    *table = std::move(result);
    return STATUS_SUCCESS;
}

NTSTATUS ParsePartitionTable(const UCHAR *disk, SIZE_T size, ULONG sectorSize, PartitionTable *table) {
    DiskReader read = [&](ULONGLONG offset, ULONG count, UCHAR *buffer) -> NTSTATUS {
        if (offset > size || size - offset < count)
            return STATUS_END_OF_FILE;
        std::memcpy(buffer, disk + offset, count);
        return STATUS_SUCCESS;
    };
    return ReadPartitionTable(read, size, sectorSize, table);
}

} // namespace tvnt::disk
