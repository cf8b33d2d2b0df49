// The partition manager's table reader on tables sfdisk and sgdisk write, and on the same
// tables damaged.
#include <functional>

#include "partition_tool_fixture.h"
#include "system/disk/partition_table.h"

namespace {

using namespace partition_tools;
using tvnt::disk::ParsePartitionTable;
using tvnt::disk::PartitionTable;

const char kMbr[] = "printf 'start=2048,size=3001,type=83\\nstart=6144,size=5003,type=7\\n' | sfdisk -q";
const char kGpt[] = "sgdisk -n 1:2048:+3001 -n 2:6144:+5003 -c 1:first";

struct Damage {
    const char *Name;
    const char *Command;
    size_t Offset; // the byte changed
    PARTITION_STYLE Style;
    size_t Partitions;
};

const Damage kDamages[] = {
    {"mbr intact", kMbr, 0, PARTITION_STYLE_MBR, 2},
    {"mbr without signature", kMbr, 510, PARTITION_STYLE_RAW, 0},
    {"mbr boot flag not a flag", kMbr, 446, PARTITION_STYLE_RAW, 0},
    {"mbr entry past the end", kMbr, 446 + 16 + 15, PARTITION_STYLE_MBR, 1}, // size's top byte
    {"gpt intact", kGpt, 0, PARTITION_STYLE_GPT, 2},
    {"gpt header crc", kGpt, 512 + 16, PARTITION_STYLE_RAW, 0},
    {"gpt header field", kGpt, 512 + 80, PARTITION_STYLE_RAW, 0}, // entry count, so the crc fails
    {"gpt entries crc", kGpt, 1024 + 32, PARTITION_STYLE_RAW, 0},
};

class PartitionTableTest : public ::testing::TestWithParam<Damage> {};

TEST_P(PartitionTableTest, Reads) {
    const Damage &d = GetParam();
    std::vector<UCHAR> disk = ImageByTool(d.Command, 8u << 20);
    if (d.Offset != 0)
        disk[d.Offset] ^= 0x5A;
    PartitionTable table;
    ASSERT_EQ(ParsePartitionTable(disk.data(), disk.size(), 512, &table), STATUS_SUCCESS);
    EXPECT_EQ(table.Style, d.Style);
    ASSERT_EQ(table.Partitions.size(), d.Partitions);
    if (d.Partitions != 0) {
        EXPECT_EQ(table.Partitions[0].Offset, 2048u * 512);
        EXPECT_EQ(table.Partitions[0].Number, 1u);
    }
    if (d.Style == PARTITION_STYLE_GPT) {
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(table.Partitions[0].Name)), u"first");
        EXPECT_EQ(table.Partitions[1].Length, 5003u * 512);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, PartitionTableTest, ::testing::ValuesIn(kDamages), [](const auto &info) {
    std::string name = info.param.Name;
    for (char &ch : name)
        ch = std::isalnum((unsigned char)ch) ? ch : '_';
    return name;
});

// A disk too short for what its table claims reads as far as it goes, never past its end.
TEST(PartitionTableShortDisk, TableLongerThanTheDisk) {
    std::vector<UCHAR> disk = ImageByTool(kGpt, 8u << 20);
    disk.resize(4096); // the header says the disk is 8 MiB
    PartitionTable table;
    EXPECT_EQ(ParsePartitionTable(disk.data(), disk.size(), 512, &table), STATUS_SUCCESS);
    EXPECT_TRUE(table.Partitions.empty());
}

// Primaries 1, 2 and 4 (sfdisk puts the fourth line behind the extended partition), the
// extended partition 3, and three logical drives inside it, whose extended boot records sfdisk
// places (the first at the extended partition's start).
const char kLogical[] = "printf 'start=2048,size=3001,type=83\\nstart=6144,size=1001,type=7\\nstart=8192,size=40000,"
                        "type=5\\nsize=5003,type=7\\nsize=777,type=c\\nsize=1999,type=83\\nsize=3333,type=7\\n' | "
                        "sfdisk -q";

// Logical drives are found where sfdisk lists them, numbered after the primaries.
TEST(PartitionTableLogicalDrives, FoundWhereSfdiskListsThem) {
    std::vector<UCHAR> disk = ImageByTool(kLogical, 32u << 20);
    std::vector<Listed> listed = ListedBySfdisk(disk);
    ASSERT_EQ(listed.size(), 6u); // three primaries, three logical drives
    PartitionTable table;
    ASSERT_EQ(ParsePartitionTable(disk.data(), disk.size(), 512, &table), STATUS_SUCCESS);
    EXPECT_EQ(table.Style, PARTITION_STYLE_MBR);
    ASSERT_EQ(table.Partitions.size(), listed.size());
    for (size_t i = 0; i < listed.size(); i++) {
        const auto &part = table.Partitions[i];
        EXPECT_EQ(part.Offset, listed[i].Start * 512) << i;
        EXPECT_EQ(part.Length, listed[i].Sectors * 512) << i;
        EXPECT_EQ(part.MbrType, listed[i].Type) << i;
        EXPECT_EQ(part.Number, i + 1);
        EXPECT_EQ(part.Logical, i >= 3) << i;
    }
}

// The extended boot records sfdisk wrote, in chain order (sector numbers).
std::vector<ULONGLONG> ChainOf(const std::vector<UCHAR> &disk) {
    std::vector<ULONGLONG> chain;
    const ULONGLONG base = 8192;
    for (ULONGLONG at = base; chain.size() < 16;) {
        chain.push_back(at);
        const UCHAR *next = &disk[at * 512 + 446 + 16];
        ULONG first;
        std::memcpy(&first, next + 8, 4);
        if (next[4] != 0x05)
            break;
        at = base + first;
    }
    return chain;
}

void Put32(std::vector<UCHAR> &disk, size_t at, ULONG value) {
    std::memcpy(&disk[at], &value, 4);
}

struct ChainDamage {
    const char *Name;
    std::function<void(std::vector<UCHAR> &, const std::vector<ULONGLONG> &)> Damage;
    size_t Partitions; // the three primaries and the drives before the break
};

// A chain that cannot be followed ends where it breaks; the drives before stay.
TEST(PartitionTableLogicalDrives, DamagedChainsEndWhereTheyBreak) {
    const ULONG base = 8192; // the extended partition's first sector
    const ChainDamage cases[] = {
        {"next record is the first again",
         [](auto &disk, const auto &chain) { Put32(disk, chain[1] * 512 + 446 + 16 + 8, 0); }, 5},
        {"next record is itself",
         [](auto &disk, const auto &chain) { Put32(disk, chain[1] * 512 + 446 + 16 + 8, (ULONG)(chain[1] - base)); },
         5},
        {"drive past the extended partition's end",
         [](auto &disk, const auto &chain) { Put32(disk, chain[1] * 512 + 446 + 12, 40000); }, 4},
        {"drive over the next record",
         [](auto &disk, const auto &chain) { Put32(disk, chain[1] * 512 + 446 + 12, (ULONG)(chain[2] - chain[1])); },
         5},
        {"next record inside a drive",
         [](auto &disk, const auto &chain) {
             Put32(disk, chain[0] * 512 + 446 + 16 + 8, (ULONG)(chain[0] + 2048 + 10 - base));
         },
         4},
        {"next record past the extended partition",
         [](auto &disk, const auto &chain) { Put32(disk, chain[0] * 512 + 446 + 16 + 8, 40000); }, 4},
        {"record without signature", [](auto &disk, const auto &chain) { disk[chain[2] * 512 + 510] = 0; }, 5},
    };
    const std::vector<UCHAR> intact = ImageByTool(kLogical, 32u << 20);
    const std::vector<ULONGLONG> chain = ChainOf(intact);
    ASSERT_EQ(chain.size(), 3u);
    std::vector<UCHAR> disk = intact;
    for (const ChainDamage &c : cases) {
        SCOPED_TRACE(c.Name);
        for (ULONGLONG record : chain) // each case damages the chain's records alone
            std::memcpy(&disk[record * 512], &intact[record * 512], 512);
        c.Damage(disk, chain);
        PartitionTable table;
        ASSERT_EQ(ParsePartitionTable(disk.data(), disk.size(), 512, &table), STATUS_SUCCESS);
        EXPECT_EQ(table.Partitions.size(), c.Partitions);
    }
}

// However long a chain is, the walk stops after 128 logical drives.
TEST(PartitionTableLogicalDrives, LongChainIsCut) {
    const ULONG records = 300;
    std::vector<UCHAR> disk((2 + 2 * records) * 512);
    auto entry = [&](ULONGLONG sector, ULONG slot, UCHAR type, ULONG first, ULONG count) {
        UCHAR *at = &disk[sector * 512 + 446 + 16 * slot];
        at[4] = type;
        std::memcpy(at + 8, &first, 4);
        std::memcpy(at + 12, &count, 4);
        disk[sector * 512 + 510] = 0x55;
        disk[sector * 512 + 511] = 0xAA;
    };
    entry(0, 0, 0x05, 1, 2 * records); // the extended partition: a record and a drive each
    for (ULONG i = 0; i < records; i++) {
        entry(1 + 2 * i, 0, 0x83, 1, 1);
        if (i + 1 < records)
            entry(1 + 2 * i, 1, 0x05, 2 * (i + 1), 2);
    }
    PartitionTable table;
    ASSERT_EQ(ParsePartitionTable(disk.data(), disk.size(), 512, &table), STATUS_SUCCESS);
    ASSERT_EQ(table.Partitions.size(), 128u);
    EXPECT_EQ(table.Partitions.back().Offset, (2ull * 127 + 2) * 512);
}

} // namespace
