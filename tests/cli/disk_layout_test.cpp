/*
 * Checks CliIsPlausibleMbr against boot sectors built in memory. Each table row lists its
 * partition entries, PutEntry writes them into a zeroed sector, and the two signature bytes are
 * added only where the row asks for them. The row's name is printed on a mismatch, since all rows
 * share one expectation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cli_disk_layout.h"

namespace {

struct Entry {
    UCHAR Boot;
    UCHAR Type;
    ULONG First;
    ULONG Count;
};

// Numbers are stored byte by byte, lowest first, so the result does not depend on the host. Index
// 1 starts at 446 + 16 = 462. The index must stay within 0 to 3, as 4 would land on the signature
// at 510.
void PutEntry(UCHAR (&sector)[CLI_LAYOUT_SECTOR], int index, Entry e) {
    UCHAR *p = sector + 446 + index * 16;
    p[0] = e.Boot;
    p[4] = e.Type;
    for (int i = 0; i < 4; ++i) {
        p[8 + i] = (UCHAR)(e.First >> (8 * i));
        p[12 + i] = (UCHAR)(e.Count >> (8 * i));
    }
}

TEST(CliDiskLayout, PlausibleMbr) {
    struct Case {
        const char *Name;
        std::vector<Entry> Entries;
        bool Signature;
        bool Expected;
    } cases[] = {
        {"one ntfs partition", {{0x80, 0x07, 2048, 100000}}, true, true},
        {"inactive partition", {{0x00, 0x07, 2048, 100000}}, true, true},
        {"protective gpt entry", {{0x00, 0xEE, 0, 0xFFFFFFFF}}, true, true},
        {"two partitions, one active", {{0x80, 0x07, 2048, 100}, {0x00, 0x0C, 4096, 100}}, true, true},
        {"no signature", {{0x80, 0x07, 2048, 100000}}, false, false},
        {"no used entry", {}, true, false},
        {"two active entries", {{0x80, 0x07, 2048, 100}, {0x80, 0x07, 4096, 100}}, true, false},
        {"type without sectors", {{0x00, 0x07, 2048, 0}}, true, false},
        {"type without a start", {{0x00, 0x07, 0, 100}}, true, false},
        {"empty entry with sectors", {{0x00, 0x00, 0, 100}}, true, false},
        {"bad boot indicator", {{0x01, 0x07, 2048, 100}}, true, false},
    };
    for (const Case &c : cases) {
        UCHAR sector[CLI_LAYOUT_SECTOR];
        memset(sector, 0, sizeof sector);
        for (size_t i = 0; i < c.Entries.size(); ++i)
            PutEntry(sector, (int)i, c.Entries[i]);
        if (c.Signature) {
            sector[510] = 0x55;
            sector[511] = 0xAA;
        }
        EXPECT_EQ(CliIsPlausibleMbr(sector), c.Expected) << c.Name;
    }
}

} // namespace
