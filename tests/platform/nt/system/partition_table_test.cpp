// The partition manager's table reader on tables sfdisk and sgdisk write, and on the same
// tables damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "system/partition_table.h"

namespace {

using tvnt::disk::ParsePartitionTable;
using tvnt::disk::PartitionTable;

// Each tool runs once per table: the images are kept for the cases that damage them.
std::vector<UCHAR> ImageByTool(const std::string &command, size_t size) {
    static std::map<std::string, std::vector<UCHAR>> made;
    if (auto it = made.find(command); it != made.end())
        return it->second;
    char path[] = "/tmp/tvnt-table-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, (off_t)size), 0);
    close(fd);
    std::string line = command + " " + path + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    std::vector<UCHAR> bytes(size);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char *>(bytes.data()), (std::streamsize)size);
    std::remove(path);
    made[command] = bytes;
    return bytes;
}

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

} // namespace
