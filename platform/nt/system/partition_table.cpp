/*
 * Turns a disk's first sectors into a PartitionTable, reaching the disk solely through the
 * caller's DiskReader. ReadPartitionTable resets the result to RAW, checks the boot sector's
 * signature, then either hands over to ReadGpt when one of the four entries is protective or
 * collects the MBR entries itself. Both paths build a local table and move it out at the end, so a
 * rejected table leaves RAW behind with STATUS_SUCCESS, while a failed read returns its own
 * status. ParsePartitionTable runs the same path over memory.
 */
#include "system/partition_table.h"

#include <cstring>

namespace tvnt::disk {
namespace {

constexpr ULONG MbrEntries = 446;
constexpr UCHAR ProtectiveType = 0xEE;
constexpr UCHAR ExtendedTypes[] = {0x05, 0x0F, 0x85};
constexpr ULONG MaxGptEntries = 128 * 128; // what any tool writes, and more

ULONG Le32(const UCHAR *at) {
    ULONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
ULONGLONG Le64(const UCHAR *at) {
    ULONGLONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

ULONG Crc32(const UCHAR *data, SIZE_T size) {
    ULONG crc = 0xFFFFFFFF;
    for (SIZE_T i = 0; i < size; i++) {
        // Each byte is folded in lowest bit first; 0 - (crc & 1) is all ones or zero, so the
        // polynomial is applied without a branch.
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

bool IsZeroGuid(const GUID &guid) {
    static const GUID zero = {};
    return std::memcmp(&guid, &zero, sizeof(GUID)) == 0;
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
    // 92 bytes reach just past the last field read below, the entries' CRC at offset 88, and the
    // upper bound keeps the checksum inside the one sector read.
    const ULONG headerSize = Le32(&header[12]);
    if (headerSize < 92 || headerSize > sector)
        return STATUS_SUCCESS;
    const ULONG headerCrc = Le32(&header[16]);
    // The header's checksum is computed with its own field as zero, so the stored value must be
    // saved before this.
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
    // The product is 64-bit and the sector count is taken from entriesLba to the disk's end, so
    // the array must fit before memory is allocated for it.
    if (bytes > (lastLba - entriesLba + 1) * sector)
        return STATUS_SUCCESS;
    // Reads go in whole sectors: 130 entries of 128 bytes are 16640 bytes, rounded up to 33
    // sectors of 512, or 16896. The CRC below covers only the 16640.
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
        // The name's 72 bytes end at offset 128, which is why smaller entries are refused above.
        std::memcpy(part.Name, entry + 56, sizeof(part.Name));
        part.Number = (ULONG)gpt.Partitions.size() + 1;
        part.Offset = first * sector;
        // The last sector is inclusive: 2048 to 4095 is 2048 sectors, or 1048576 bytes at 512
        // each.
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
    // The signature at 510 and 511 needs 512 bytes, and ReadGpt needs a sector 1 to read.
    if (sector < 512 || diskSize < 2ull * sector)
        return STATUS_SUCCESS;
    std::vector<UCHAR> mbr(sector);
    NTSTATUS status = read(0, sector, mbr.data());
    if (!NT_SUCCESS(status))
        return status;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return STATUS_SUCCESS;
    const ULONGLONG sectors = diskSize / sector;
    bool protective = false;
    for (int i = 0; i < 4; i++)
        protective |= mbr[MbrEntries + 16 * i + 4] == ProtectiveType;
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
    for (int i = 0; i < 4; i++) {
        const UCHAR *entry = &mbr[MbrEntries + 16 * i];
        const UCHAR type = entry[4];
        const ULONGLONG first = Le32(entry + 8), count = Le32(entry + 12);
        // Empty slots are passed over before the boot flag is looked at, so stray bytes in them do
        // not reject the table.
        if (type == 0 || count == 0)
            continue;
        if (entry[0] != 0 && entry[0] != 0x80)
            return STATUS_SUCCESS; // no boot flag a tool writes: this is no MBR
        if (first == 0 || first + count > sectors)
            continue; // an entry past the disk's end describes nothing on it
        if (std::memchr(ExtendedTypes, type, sizeof(ExtendedTypes)) != nullptr)
            continue; // logical drives are not served
        Partition part = {};
        // Numbers count the kept entries, not the slots: with slot 1 empty, slots 0 and 2 become 1
        // and 2.
        part.Number = (ULONG)result.Partitions.size() + 1;
        part.Offset = first * sector;
        part.Length = count * sector;
        part.MbrType = type;
        part.Boot = entry[0] == 0x80;
        result.Partitions.push_back(part);
    }
    *table = std::move(result);
    return STATUS_SUCCESS;
}

NTSTATUS ParsePartitionTable(const UCHAR *disk, SIZE_T size, ULONG sectorSize, PartitionTable *table) {
    DiskReader read = [&](ULONGLONG offset, ULONG count, UCHAR *buffer) -> NTSTATUS {
        // Testing offset first keeps size - offset from wrapping below zero.
        if (offset > size || size - offset < count)
            return STATUS_END_OF_FILE;
        std::memcpy(buffer, disk + offset, count);
        return STATUS_SUCCESS;
    };
    return ReadPartitionTable(read, size, sectorSize, table);
}

} // namespace tvnt::disk
