// The partition manager's table reader over any bytes, as 512- and 4096-byte sectors: once as
// the whole disk, once behind an MBR whose only entry is an extended partition over the rest,
// so that every input is walked as a chain of extended boot records. Each table's first
// partition is then grown by a sector on a copy of the disk, which the reader must read again
// with that partition grown.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "system/disk/partition_table.h"

namespace {

using tvnt::disk::Partition;

bool Overlap(const Partition &a, const Partition &b) {
    return a.Offset < b.Offset + b.Length && b.Offset < a.Offset + a.Length;
}

// Grows the table's first partition by one sector; a growth the writer allows is one the
// reader then finds.
void Grow(const UCHAR *disk, size_t size, ULONG sector, const tvnt::disk::PartitionTable &table) {
    if (table.Partitions.empty())
        return;
    std::vector<UCHAR> copy(disk, disk + size);
    tvnt::disk::DiskReader read = [&](ULONGLONG offset, ULONG count, UCHAR *buffer) -> NTSTATUS {
        if (offset > copy.size() || copy.size() - offset < count)
            return STATUS_END_OF_FILE;
        std::memcpy(buffer, copy.data() + offset, count);
        return STATUS_SUCCESS;
    };
    tvnt::disk::DiskWriter write = [&](ULONGLONG offset, ULONG count, const UCHAR *buffer) -> NTSTATUS {
        if (offset > copy.size() || copy.size() - offset < count)
            return STATUS_END_OF_FILE;
        std::memcpy(copy.data() + offset, buffer, count);
        return STATUS_SUCCESS;
    };
    const Partition &first = table.Partitions[0];
    if (!NT_SUCCESS(tvnt::disk::GrowPartition(read, write, size, sector, table, first.Number, sector)))
        return;
    tvnt::disk::PartitionTable grown;
    tvnt::disk::ReadPartitionTable(read, size, sector, &grown);
    bool found = false;
    for (const Partition &part : grown.Partitions)
        found |= part.Offset == first.Offset && part.Length == first.Length + sector;
    if (!found)
        __builtin_trap(); // the grown partition is read as grown
}

void Check(const UCHAR *disk, size_t size, ULONG sector) {
    tvnt::disk::PartitionTable table;
    tvnt::disk::ParsePartitionTable(disk, size, sector, &table);
    Grow(disk, size, sector, table);
    for (const Partition &part : table.Partitions) {
        if (part.Offset + part.Length > size || part.Length == 0)
            __builtin_trap(); // every partition found lies on the disk
        if (!part.Logical)
            continue;
        for (const Partition &other : table.Partitions)
            if (&other != &part && Overlap(part, other))
                __builtin_trap(); // a logical drive shares no sector with another partition
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (ULONG sector : {512u, 4096u}) {
        Check(data, size, sector);
        const size_t sectors = size / sector;
        if (sectors == 0 || sectors > 0xFFFFFFFFu - 1)
            continue;
        std::vector<UCHAR> disk(sector + sectors * sector);
        std::memcpy(disk.data() + sector, data, sectors * sector);
        UCHAR *entry = &disk[446];
        entry[4] = 0x05;
        const uint32_t first = 1, count = (uint32_t)sectors;
        std::memcpy(entry + 8, &first, 4);
        std::memcpy(entry + 12, &count, 4);
        disk[510] = 0x55;
        disk[511] = 0xAA;
        Check(disk.data(), disk.size(), sector);
    }
    return 0;
}
