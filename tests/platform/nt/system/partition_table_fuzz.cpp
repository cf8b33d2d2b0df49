// The partition manager's table reader over any bytes, as 512- and 4096-byte sectors.
#include <cstddef>
#include <cstdint>

#include "system/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (ULONG sector : {512u, 4096u}) {
        tvnt::disk::PartitionTable table;
        tvnt::disk::ParsePartitionTable(data, size, sector, &table);
        for (const tvnt::disk::Partition &part : table.Partitions)
            if (part.Offset + part.Length > size || part.Length == 0)
                __builtin_trap(); // every partition found lies on the disk
    }
    return 0;
}
