// The partition manager's table reader over any bytes, as 512- and 4096-byte sectors: once as
// the whole disk, once behind an MBR whose only entry is an extended partition over the rest,
// so that every input is walked as a chain of extended boot records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "system/partition_table.h"

namespace {

using tvnt::disk::Partition;

bool Overlap(const Partition &a, const Partition &b) {
    return a.Offset < b.Offset + b.Length && b.Offset < a.Offset + a.Length;
}

void Check(const UCHAR *disk, size_t size, ULONG sector) {
    tvnt::disk::PartitionTable table;
    tvnt::disk::ParsePartitionTable(disk, size, sector, &table);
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
