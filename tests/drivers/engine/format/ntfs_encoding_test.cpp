// NTFS encoders: run encodings, attribute headers, update sequences, the security hashes
// and the up-case table, each against the bytes the format fixes.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ntfs_bytes.h"
#include "ntfs_index.h"
#include "ntfs_layout.h"
#include "ntfs_record.h"
#include "ntfs_security.h"
#include "ntfs_upcase.h"
#include "ntfs_values.h"

namespace {

// The first byte holds two counts: length bytes in the low half, LCN bytes in the high half. In 21
// 40 34 12 00, one byte gives 0x40 clusters, two give LCN 0x1234, and the zero ends the list. Both
// numbers are signed, so 128 needs 80 00; a lone 80 would be negative. A sparse run has no LCN
// bytes: 2621439 is 0x27FFFF, hence 03 FF FF 27.
TEST(NtfsEncoding, RunEncodings) {
    struct Case {
        const char *Name;
        ULONGLONG Lcn, Clusters;
        BOOLEAN Sparse;
        std::vector<UCHAR> Expected;
    } cases[] = {
        {"64 at 0x1234", 0x1234, 64, FALSE, {0x21, 0x40, 0x34, 0x12, 0x00}},
        {"boot: 2 at 0", 0, 2, FALSE, {0x11, 0x02, 0x00, 0x00}},
        {"sparse 2621439", 0, 2621439, TRUE, {0x03, 0xFF, 0xFF, 0x27, 0x00}},
        {"128 at 3", 3, 128, FALSE, {0x12, 0x80, 0x00, 0x03, 0x00}},
        {"top bit of LCN", 0x80, 1, FALSE, {0x21, 0x01, 0x80, 0x00, 0x00}},
        {"sparse 2^32 clusters", 0, 1ull << 32, TRUE, {0x05, 0, 0, 0, 0, 1, 0x00}},
    };
    for (const Case &c : cases) {
        UCHAR out[FMT_NTFS_MAX_RUN_BYTES] = {};
        ULONG length = FmtNtfsEncodeRun(c.Lcn, c.Clusters, c.Sparse, out);
        EXPECT_EQ(std::vector<UCHAR>(out, out + length), c.Expected) << c.Name;
    }
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns a layout.
FmtNtfsLayout SmallLayout(ULONG clusterSize = 0) {
    FmtNtfsLayout layout;
    EXPECT_EQ(FmtNtfsComputeLayout(512, clusterSize, 5 << 20, nullptr, &layout), STATUS_SUCCESS);
    return layout;
}

// A resident header takes 24 bytes and a non-resident one 64, followed by the UTF-16 name and then
// the data. $I30 adds 8 bytes, giving data offsets 32 and 72. Lengths are rounded up to 8: the
// 74-byte file name value takes 80, so its attribute is 104 long. The run of 4 clusters at 0x100
// encodes in 5 bytes and takes 8, giving 72 without a name and 80 with one.
TEST(NtfsEncoding, AttributeHeaderOffsets) {
    FmtNtfsLayout layout = SmallLayout();
    struct Case {
        const char *Name;
        bool Resident;
        ULONG Type;
        const char *AttrName;
        ULONG ValueLength;
        ULONG ExpectedLength, ExpectedDataOffset;
        UCHAR ExpectedIndexed;
    } cases[] = {
        {"file name, 4 chars", true, FmtNtfsAttrFileName, nullptr, 66 + 8, 24 + 80, 24, 1},
        {"named $I30", true, FmtNtfsAttrIndexRoot, "$I30", 56, 32 + 56, 32, 0},
        {"empty data", true, FmtNtfsAttrData, nullptr, 0, 24, 24, 0},
        {"non-resident, no name", false, FmtNtfsAttrData, nullptr, 0, 72, 64, 0},
        {"non-resident $I30", false, FmtNtfsAttrIndexAllocation, "$I30", 0, 80, 72, 0},
        {"non-resident $Bad", false, FmtNtfsAttrData, "$Bad", 0, 80, 72, 0},
        {"non-resident $SDS", false, FmtNtfsAttrData, "$SDS", 0, 80, 72, 0},
    };
    for (const Case &c : cases) {
        UCHAR record[FMT_NTFS_RECORD_SIZE] = {};
        FmtNtfsRecordBuilder b{record, 0};
        FmtNtfsWriteRecordHeader(&b, 1, 1, 0, 1);
        UCHAR value[128] = {};
        NTSTATUS status = c.Resident ? FmtNtfsWriteResidentAttr(&b, c.Type, c.AttrName, 0, value, c.ValueLength)
                                     : FmtNtfsWriteNonResidentAttr(&b, &layout, c.Type, c.AttrName, 0,
                                                                   FmtNtfsRun{0x100, 4}, FALSE, 0, 0);
        ASSERT_EQ(status, STATUS_SUCCESS) << c.Name;
        // The first attribute starts at byte 56, after the record header and its update sequence.
        const UCHAR *a = record + 56;
        EXPECT_EQ(FmtNtfsGet32(a + 4), c.ExpectedLength) << c.Name;
        // The two forms keep their data offset in different fields: byte 20 for a resident value,
        // byte 32 for the run list.
        EXPECT_EQ(FmtNtfsGet16(a + (c.Resident ? 20 : 32)), c.ExpectedDataOffset) << c.Name;
        // The name offset is the header size even when the attribute has no name.
        EXPECT_EQ(FmtNtfsGet16(a + 10), c.Resident ? 24u : 64u) << c.Name;
        if (c.Resident) {
            EXPECT_EQ(a[22], c.ExpectedIndexed) << c.Name;
        }
    }
}

// 127 characters is the longest name accepted. The second call reuses the same builder, so a
// refused attribute must leave it fit for further writes.
TEST(NtfsEncoding, LongAttributeNamesAreRefused) {
    std::string name(128, 'x');
    UCHAR record[FMT_NTFS_RECORD_SIZE] = {};
    FmtNtfsRecordBuilder b{record, 0};
    FmtNtfsWriteRecordHeader(&b, 1, 1, 0, 1);
    EXPECT_EQ(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrData, name.c_str(), 0, nullptr, 0), STATUS_OBJECT_NAME_INVALID);
    name.pop_back();
    EXPECT_EQ(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrData, name.c_str(), 0, nullptr, 0), STATUS_SUCCESS);
}

TEST(NtfsEncoding, AttributesThatDoNotFitTheRecordAreRefused) {
    UCHAR record[FMT_NTFS_RECORD_SIZE] = {};
    FmtNtfsRecordBuilder b{record, 0};
    FmtNtfsWriteRecordHeader(&b, 1, 1, 0, 1);
    // One byte too many: 937 bytes plus the 24-byte header round up to 968, which from offset 56
    // fills all 1024 and leaves no room for the 8 bytes at the end. A value of 936 would end at
    // 1016 and just fit.
    std::vector<UCHAR> value(1024 - 56 - 24 - 8 + 1);
    EXPECT_EQ(FmtNtfsWriteResidentAttr(&b, FmtNtfsAttrData, nullptr, 0, value.data(), ULONG(value.size())),
              STATUS_BUFFER_OVERFLOW);
}

TEST(NtfsEncoding, UpdateSequenceMovesEachStrideEnd) {
    std::vector<UCHAR> block(4096);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = UCHAR(i * 7 + 3);
    // The fixups change the block in place, so the original stride ends must be copied first.
    std::vector<UCHAR> before = block;
    FmtNtfsApplyFixups(block.data(), 4096, 40);
    EXPECT_EQ(FmtNtfsGet16(block.data() + 40), 1u);
    // The sequence number sits at byte 40 and the saved words follow it. Stride 1 moves bytes 510
    // and 511 to 42, stride 8 moves 4094 and 4095 to 56, and each stride end then holds the
    // sequence number.
    for (ULONG stride = 1; stride <= 8; ++stride) {
        EXPECT_EQ(FmtNtfsGet16(block.data() + 512 * stride - 2), 1u) << stride;
        EXPECT_EQ(FmtNtfsGet16(block.data() + 40 + 2 * stride), FmtNtfsGet16(before.data() + 512 * stride - 2))
            << stride;
    }
}

TEST(NtfsEncoding, SecurityHashesOfTheStoredDescriptors) {
    struct Case {
        ULONG Id;
        ULONG Hash;
    } cases[] = {{0x100, 0xF80312F0}, {0x101, 0x00B32451}};
    for (const Case &c : cases) {
        UCHAR descriptor[FMT_NTFS_SDS_DESCRIPTOR_BYTES];
        ULONG length = FmtNtfsBuildSdsDescriptor(descriptor, c.Id);
        EXPECT_EQ(length, 104u);
        EXPECT_EQ(FmtNtfsSecurityHash(descriptor, length), c.Hash) << std::hex << c.Id;
    }
}

// The sizes follow from the offsets. In the volume descriptor the owner at 72 takes 12 bytes and
// the group at 84 takes 16, ending at 100. In the root descriptor the ACL starts at 0x14 and is
// 0x1000 long, so the owner is at 0x1014, the group at 0x1020 and the end at 0x102C, which is
// 4140.
TEST(NtfsEncoding, DescriptorSizesAndOwners) {
    std::vector<UCHAR> out(FMT_NTFS_ROOT_DESCRIPTOR_BYTES);
    EXPECT_EQ(FmtNtfsBuildVolumeDescriptor(out.data()), 100u);
    EXPECT_EQ(FmtNtfsGet32(out.data() + 4), 0x48u);
    EXPECT_EQ(FmtNtfsGet32(out.data() + 8), 0x54u);
    EXPECT_EQ(FmtNtfsBuildRootDescriptor(out.data()), 4140u);
    EXPECT_EQ(FmtNtfsGet16(out.data() + 2), 0x8004u);
    EXPECT_EQ(FmtNtfsGet32(out.data() + 4), 0x1014u);
    EXPECT_EQ(FmtNtfsGet32(out.data() + 8), 0x1020u);
    EXPECT_EQ(FmtNtfsGet16(out.data() + 0x14 + 2), 0x1000u);
    EXPECT_EQ(FmtNtfsGet16(out.data() + 0x14 + 4), 8u);
    // S-1-5-18 in binary: revision 1, one sub-authority, the authority 5 in six big-endian bytes,
    // then 18 in little-endian.
    const UCHAR localSystem[12] = {1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out.data() + 0x1014, localSystem, 12), 0);
    // The ACEs end at 204; the rest of the ACL is zero.
    EXPECT_EQ(FmtNtfsGet32(out.data() + 200), 545u);
    for (ULONG i = 204; i < 0x1014; ++i)
        ASSERT_EQ(out[i], 0) << i;
}

// A stream entry is a 20-byte header plus the 104-byte descriptor, 124 in all, and the next starts
// at the following multiple of 16, which is 128. The index sizes are two entries and a 16-byte end
// entry: 2 * 48 + 16 = 112 by hash, 2 * 40 + 16 = 96 by id. The two orders differ because id 0x101
// has the smaller hash.
TEST(NtfsEncoding, SdsStreamEntries) {
    UCHAR block[FMT_NTFS_SDS_BLOCK_BYTES];
    FmtNtfsBuildSdsBlock(block);
    EXPECT_EQ(FmtNtfsGet32(block + 0), 0xF80312F0u);
    EXPECT_EQ(FmtNtfsGet32(block + 4), 0x100u);
    EXPECT_EQ(FmtNtfsGet64(block + 8), 0u);
    EXPECT_EQ(FmtNtfsGet32(block + 16), 124u);
    EXPECT_EQ(FmtNtfsGet32(block + 128), 0x00B32451u);
    EXPECT_EQ(FmtNtfsGet32(block + 132), 0x101u);
    EXPECT_EQ(FmtNtfsGet64(block + 136), 128u);
    UCHAR sdh[160];
    EXPECT_EQ(FmtNtfsBuildSdhEntries(sdh), 112u);
    EXPECT_EQ(FmtNtfsGet32(sdh + 16), 0x00B32451u); // sorted by hash
    EXPECT_EQ(FmtNtfsGet32(sdh + 48 + 16), 0xF80312F0u);
    EXPECT_EQ(sdh[44], 'I');
    UCHAR sii[160];
    EXPECT_EQ(FmtNtfsBuildSiiEntries(sii), 96u);
    EXPECT_EQ(FmtNtfsGet32(sii + 16), 0x100u); // sorted by id
    EXPECT_EQ(FmtNtfsGet32(sii + 40 + 16), 0x101u);
}

TEST(NtfsEncoding, UpcaseSamples) {
    // Two bytes for each of the 65536 UTF-16 code units, so the entry for a code is at twice its
    // value.
    std::vector<UCHAR> table(131072);
    FmtNtfsBuildUpcase(table.data(), ULONG(table.size()));
    struct Case {
        ULONG Code, Upper;
    } cases[] = {{0x61, 0x41},     {0xE9, 0xC9},     {0xF7, 0xF7},     {0xFF, 0x178}, {0x101, 0x100}, {0x100, 0x100},
                 {0x3C2, 0x3A3},   {0xFF41, 0xFF21}, {0x1DD, 0x18E},   {0x41, 0x41},  {0x4BF, 0x4BE}, {0x18B, 0x18B},
                 {0xFFFF, 0xFFFF}, {0x280, 0x280},   {0x1F80, 0x1F80}, {0x219, 0x219}};
    for (const Case &c : cases)
        EXPECT_EQ(FmtNtfsGet16(table.data() + 2 * c.Code), c.Upper) << std::hex << c.Code;
    // The whole table, pinned (FNV-1a): it shares its mapping with exFAT's table.
    ULONG hash = 0x811C9DC5;
    // The hash relies on ULONG arithmetic wrapping at 32 bits.
    for (UCHAR byte : table)
        hash = (hash ^ byte) * 0x01000193;
    EXPECT_EQ(hash, 0xC91504EAu);
}

// An entry is a 16-byte header, 66 fixed bytes and two bytes per character, rounded up to 8.
// $AttrDef gives 16 + 66 + 16 = 98, so 104; $Bitmap gives exactly 96. The key length at byte 10
// leaves out both header and padding.
TEST(NtfsEncoding, FileNameIndexEntrySizes) {
    struct Case {
        const char *Name;
        ULONG Length;
    } cases[] = {{"$AttrDef", 104}, {"$Bitmap", 96}, {"$MFT", 96}, {".", 88}, {"$Reparse", 104}};
    for (const Case &c : cases) {
        UCHAR entry[FMT_NTFS_FILE_NAME_MAX + 16];
        ULONG length;
        // Must stop the test on failure, since length has no value until the call sets it.
        ASSERT_EQ(FmtNtfsBuildIndexEntry(entry, &length, c.Name, 0, 0, 0, 0, 0, 0), STATUS_SUCCESS);
        EXPECT_EQ(length, c.Length) << c.Name;
        EXPECT_EQ(FmtNtfsGet16(entry + 10), 66 + 2 * std::strlen(c.Name)) << c.Name;
    }
}

} // namespace
