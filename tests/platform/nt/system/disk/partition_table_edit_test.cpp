// The partition manager's changes to a table (a partition grown, a new MBR), read back by
// sfdisk and sgdisk and by the manager's own reader.
#include "partition_tool_fixture.h"
#include "system/disk/partition_table.h"

namespace {

using namespace partition_tools;
using namespace tvnt::disk;

DiskReader ReaderOf(const std::vector<UCHAR> &disk) {
    return [&disk](ULONGLONG offset, ULONG count, UCHAR *buffer) {
        if (offset > disk.size() || disk.size() - offset < count)
            return STATUS_END_OF_FILE;
        std::memcpy(buffer, disk.data() + offset, count);
        return STATUS_SUCCESS;
    };
}
DiskWriter WriterOf(std::vector<UCHAR> &disk) {
    return [&disk](ULONGLONG offset, ULONG count, const UCHAR *buffer) {
        if (offset > disk.size() || disk.size() - offset < count)
            return STATUS_END_OF_FILE;
        std::memcpy(disk.data() + offset, buffer, count);
        return STATUS_SUCCESS;
    };
}

PartitionTable TableOf(const std::vector<UCHAR> &disk) {
    PartitionTable table;
    EXPECT_EQ(ParsePartitionTable(disk.data(), disk.size(), 512, &table), STATUS_SUCCESS);
    return table;
}

// The last sector of a GPT partition as sgdisk reads it, and whether its check is clean.
ULONGLONG GptLastSector(const std::vector<UCHAR> &disk, ULONG number) {
    std::string info = ToolOutput(disk, "sgdisk -i " + std::to_string(number));
    size_t at = info.find("Last sector: ");
    return at == std::string::npos ? 0 : std::stoull(info.substr(at + 13));
}

const char kEditMbr[] = "printf 'start=2048,size=3001,type=83\\nstart=6144,size=5003,type=7\\n' | sfdisk -q";
const char kEditGpt[] = "sgdisk -n 1:2048:+3001 -n 2:6144:+5003";
// Primaries 1, 3 and 4 around the extended partition 2, which holds one logical drive (number 4).
const char kEditLogical[] = "printf 'start=2048,size=3001,type=83\\nstart=6144,size=4000,type=5\\nstart=12288,size=100,"
                            "type=83\\nstart=12388,size=100,type=83\\nsize=777,type=c\\n' | sfdisk -q";

struct Grow {
    const char *Name;
    const char *Command;
    size_t DiskBytes; // the tool made 8 MiB; the disk may have grown since
    ULONG Number;
    LONGLONG Bytes;
    NTSTATUS Status;
    ULONGLONG Sectors; // of the partition afterwards, as the tool lists it
};

const Grow kGrows[] = {
    {"mbr up to the next partition", kEditMbr, 8u << 20, 1, (6144 - 5049) * 512, STATUS_SUCCESS, 4096},
    {"mbr a sector into the next partition", kEditMbr, 8u << 20, 1, (6144 - 5049 + 1) * 512, STATUS_INVALID_PARAMETER,
     3001},
    {"mbr up to the disk's end", kEditMbr, 8u << 20, 2, (16384 - 11147) * 512, STATUS_SUCCESS, 16384 - 6144},
    {"mbr a sector past the disk's end", kEditMbr, 8u << 20, 2, (16384 - 11147 + 1) * 512, STATUS_INVALID_PARAMETER,
     5003},
    {"mbr into a grown disk", kEditMbr, 16u << 20, 2, (32768 - 11147) * 512, STATUS_SUCCESS, 32768 - 6144},
    {"mbr by part of a sector", kEditMbr, 8u << 20, 2, 1000, STATUS_INVALID_PARAMETER, 5003},
    {"mbr by nothing", kEditMbr, 8u << 20, 2, 0, STATUS_SUCCESS, 5003},
    {"mbr no such partition", kEditMbr, 8u << 20, 3, 512, STATUS_INVALID_PARAMETER, 0},
    {"mbr logical drive", kEditLogical, 8u << 20, 4, 512, STATUS_NOT_SUPPORTED, 777},
    {"gpt up to the next partition", kEditGpt, 8u << 20, 1, (6144 - 5049) * 512, STATUS_SUCCESS, 4096},
    {"gpt into a grown disk", kEditGpt, 16u << 20, 2, (32734 - 11146) * 512, STATUS_SUCCESS, 32734 - 6144 + 1},
    {"gpt over the moved backup table", kEditGpt, 16u << 20, 2, (32734 - 11146 + 1) * 512, STATUS_INVALID_PARAMETER,
     5003},
};

class GrowPartitionTest : public ::testing::TestWithParam<Grow> {};

// A grown partition is where the tools read it; a refused growth changes no byte.
TEST_P(GrowPartitionTest, GrowsAsTheToolsRead) {
    const Grow &g = GetParam();
    std::vector<UCHAR> disk = ImageByTool(g.Command, 8u << 20);
    disk.resize(g.DiskBytes);
    const std::vector<UCHAR> before = disk;
    const PartitionTable table = TableOf(disk);
    EXPECT_EQ(GrowPartition(ReaderOf(disk), WriterOf(disk), disk.size(), 512, table, g.Number, g.Bytes), g.Status);
    if (!NT_SUCCESS(g.Status) || g.Bytes == 0) {
        EXPECT_TRUE(disk == before);
    }
    if (g.Sectors == 0)
        return;
    if (table.Style == PARTITION_STYLE_GPT) {
        if (NT_SUCCESS(g.Status)) {
            EXPECT_NE(ToolOutput(disk, "sgdisk -v").find("No problems found"), std::string::npos)
                << ToolOutput(disk, "sgdisk -v");
        }
        const ULONGLONG first = table.Partitions[g.Number - 1].Offset / 512;
        EXPECT_EQ(GptLastSector(disk, g.Number), first + g.Sectors - 1);
    } else {
        std::vector<Listed> listed = ListedBySfdisk(disk);
        ASSERT_GE(listed.size(), g.Number);
        EXPECT_EQ(listed[g.Number - 1].Sectors, g.Sectors);
    }
    EXPECT_EQ(TableOf(disk).Partitions[g.Number - 1].Length, g.Sectors * 512);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowPartitionTest, ::testing::ValuesIn(kGrows), [](const auto &info) {
    std::string name = info.param.Name;
    for (char &ch : name)
        ch = std::isalnum((unsigned char)ch) ? ch : '_';
    return name;
});

// The layout the engine asks of a fresh port disk: one partition from the second sector to the
// end, three empty slots, a signature of its choosing; the boot code before the table stays.
TEST(WriteMbrTest, WritesWhatSfdiskReads) {
    std::vector<UCHAR> disk(8u << 20);
    for (size_t i = 0; i < 440; i++)
        disk[i] = (UCHAR)(i * 7);
    const std::vector<MbrSlot> slots = {{512, (8u << 20) - 512, 0x07, FALSE}, {}, {}, {}};
    ASSERT_EQ(WriteMbr(ReaderOf(disk), WriterOf(disk), disk.size(), 512, 0x12345678, slots), STATUS_SUCCESS);
    std::vector<Listed> listed = ListedBySfdisk(disk);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Start, 1u);
    EXPECT_EQ(listed[0].Sectors, 16383u);
    EXPECT_EQ(listed[0].Type, 0x07);
    EXPECT_NE(ToolOutput(disk, "sfdisk -d").find("label-id: 0x12345678"), std::string::npos);
    EXPECT_EQ(disk[439], (UCHAR)(439 * 7));
    PartitionTable table = TableOf(disk);
    ASSERT_EQ(table.Partitions.size(), 1u);
    EXPECT_EQ(table.MbrSignature, 0x12345678u);
}

// A layout that no MBR can hold is refused before a byte is written.
TEST(WriteMbrTest, RefusesWhatNoMbrHolds) {
    const ULONGLONG size = 8u << 20;
    const struct {
        const char *Name;
        std::vector<MbrSlot> Slots;
    } cases[] = {
        {"overlapping", {{1 << 20, 2 << 20, 0x07, FALSE}, {2 << 20, 1 << 20, 0x83, FALSE}}},
        {"off the disk", {{1 << 20, size, 0x07, FALSE}}},
        {"at sector 0", {{0, 1 << 20, 0x07, FALSE}}},
        {"part of a sector", {{1 << 20, 1000, 0x07, FALSE}}},
        {"five slots", std::vector<MbrSlot>(5, MbrSlot{1 << 20, 512, 0x07, FALSE})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<UCHAR> disk(size);
        EXPECT_EQ(WriteMbr(ReaderOf(disk), WriterOf(disk), size, 512, 1, c.Slots), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(disk[510], 0);
    }
}

} // namespace
