// The whole NTFS volume: MFT records, the root index block and the system files byte for
// byte on the smallest volume, then the ntfs-3g tools and a mount over sparse images.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_test_support.h"
#include "ntfs_bytes.h"
#include "ntfs_layout.h"
#include "ntfs_record.h"
#include "ntfs_upcase.h"

using namespace fmttest;

namespace {

// Formats a volume in memory once per instance and keeps the layout computed from the same
// arguments, so that tests look up disk positions in Layout and compare the bytes in Target with
// it.
struct Volume {
    MemoryTarget Target;
    FmtNtfsLayout Layout;

    explicit Volume(ULONGLONG size, ULONG cluster = 0, const char *label = "TELLVANE", USHORT sector = 512)
        : Target(size) {
        // EXPECT is used since a constructor cannot hold the ASSERT macros, which return a
        // value-less return. A failure here is therefore reported, but the test body still runs on
        // the half-built volume. The time stamp is then read from the first attribute of record 0:
        // 56 bytes of record header, 24 of attribute header, then the value.
        EXPECT_EQ(FmtNtfsComputeLayout(sector, cluster, size, label, &Layout), STATUS_SUCCESS);
        EXPECT_EQ(FmtNtfsWith(sector, cluster, MemoryTarget::Io, &Target, size, label), STATUS_SUCCESS);
        // The format's own time stamp, as $MFT's standard information carries it.
        Layout.TimeStamp = FmtNtfsGet64(Target.Bytes.data() + Layout.MftOffset + 56 + 24);
    }
    // A block with its update sequence undone, as a reader sees it.
    std::vector<UCHAR> Block(ULONGLONG offset, ULONG length) const {
        // Works on a copy, so Target keeps the bytes as they are on disk and the raw checks in
        // other tests stay valid.
        std::vector<UCHAR> b(Target.Bytes.begin() + offset, Target.Bytes.begin() + offset + length);
        ULONG usa = FmtNtfsGet16(&b[4]);
        // The last two bytes of each 512-byte stride must equal the update number at `usa`; the
        // displaced bytes wait in the slots after it. In a file record with `usa` 48, stride 1
        // restores bytes 510 and 511 from 50 and 51, and stride 2 restores 1022 and 1023 from 52
        // and 53. The stride is 512 whatever the sector size.
        for (ULONG stride = 1; stride <= length / 512; ++stride) {
            EXPECT_EQ(FmtNtfsGet16(&b[512 * stride - 2]), FmtNtfsGet16(&b[usa])) << "stride " << stride;
            b[512 * stride - 2] = b[usa + 2 * stride];
            b[512 * stride - 1] = b[usa + 2 * stride + 1];
        }
        return b;
    }
    // Records lie back to back from MftOffset, which holds because the MFT is a single run. Only
    // the first 1024 bytes of each step are read, so `n` must stay below the 256 records of the
    // table.
    std::vector<UCHAR> Record(ULONG n) const { return Block(Layout.MftOffset + 1024ull * n, 1024); }
    // Turns a cluster number into a byte offset in Target; the product is 64 bits wide.
    ULONGLONG Lcn(ULONGLONG lcn) const { return lcn * Layout.ClusterSize; }
};

// Finds attribute `type` (and name, when given) in a record; returns its offset or 0.
ULONG FindAttribute(const std::vector<UCHAR> &r, ULONG type, const char16_t *name = nullptr) {
    // Walks from the first attribute, whose offset is at byte 20, by adding each attribute's own
    // length at +4. The end marker has no length field to follow, so it has to be tested before
    // the step.
    for (ULONG at = FmtNtfsGet16(&r[20]); at < 1024 && FmtNtfsGet32(&r[at]) != 0xFFFFFFFF;
         at += FmtNtfsGet32(&r[at + 4])) {
        if (FmtNtfsGet32(&r[at]) != type)
            continue;
        // The name length at +9 counts UTF-16 units and the offset at +10 is relative to the
        // attribute.
        std::u16string have;
        for (ULONG i = 0; i < r[at + 9]; ++i)
            have += char16_t(FmtNtfsGet16(&r[at + FmtNtfsGet16(&r[at + 10]) + 2 * i]));
        // A null `name` matches an unnamed attribute only, not any name. In record 8 the $Bad
        // stream is found only when its name is passed.
        if (have == (name != nullptr ? std::u16string(name) : std::u16string()))
            return at;
    }
    // 0 can stand for "not found" because the record header occupies that offset, so no attribute
    // starts there.
    return 0;
}

using NtfsFormat = EngineTest;

// Covers records in use, the reserved ones and empty ones. Flags are sums of 1 for in use, 2 for a
// directory, 4 for a file under $Extend and 8 for a view index, so 13 is 1 + 4 + 8. Record 255 is
// the last one, as 262144 / 1024 is 256.
TEST_F(NtfsFormat, RecordHeadersOfTheSystemFiles) {
    Volume v(5 * kMiB);
    struct Case {
        ULONG Record;
        USHORT Sequence, Flags, Links, Next;
        ULONG RecordField;
    } cases[] = {
        {0, 1, 1, 1, 4, 0},     {1, 1, 1, 1, 3, 1},    {2, 2, 1, 1, 3, 2},    {3, 3, 1, 1, 7, 3},
        {4, 4, 1, 1, 4, 4},     {5, 5, 3, 1, 6, 5},    {6, 6, 1, 1, 3, 6},    {7, 7, 1, 1, 4, 7},
        {8, 8, 1, 1, 4, 8},     {9, 9, 9, 1, 7, 9},    {10, 10, 1, 1, 4, 10}, {11, 11, 3, 1, 3, 11},
        {12, 12, 1, 0, 2, 12},  {15, 15, 1, 0, 2, 15}, {16, 16, 0, 1, 2, 0},  {23, 23, 0, 1, 2, 0},
        {24, 1, 13, 1, 4, 24},  {25, 1, 13, 1, 3, 25}, {26, 1, 13, 1, 3, 26}, {27, 1, 0, 0, 0, 27},
        {255, 1, 0, 0, 0, 255},
    };
    for (const Case &c : cases) {
        // Records from 27 on are taken raw: their update sequence is zero, so there is nothing to
        // undo.
        std::vector<UCHAR> r =
            c.Record < 27 ? v.Record(c.Record)
                          : std::vector<UCHAR>(v.Target.Bytes.begin() + v.Layout.MftOffset + 1024ull * c.Record,
                                               v.Target.Bytes.begin() + v.Layout.MftOffset + 1024ull * (c.Record + 1));
        EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "FILE") << c.Record;
        EXPECT_EQ(FmtNtfsGet16(&r[4]), 48u) << c.Record;
        EXPECT_EQ(FmtNtfsGet16(&r[6]), 3u) << c.Record;
        EXPECT_EQ(FmtNtfsGet16(&r[16]), c.Sequence) << c.Record;
        EXPECT_EQ(FmtNtfsGet16(&r[18]), c.Links) << c.Record;
        EXPECT_EQ(FmtNtfsGet16(&r[20]), 56u) << c.Record;
        EXPECT_EQ(FmtNtfsGet16(&r[22]), c.Flags) << c.Record;
        EXPECT_EQ(FmtNtfsGet32(&r[28]), 1024u) << c.Record;
        // The next attribute number must lie above those already handed out; an empty record has
        // handed out none and shows 0.
        EXPECT_EQ(FmtNtfsGet16(&r[40]), c.Next) << c.Record;
        EXPECT_EQ(FmtNtfsGet32(&r[44]), c.RecordField) << c.Record;
        // Bytes in use: the end marker plus 4, rounded up to 8.
        ULONG at = 56;
        // Starts at 56, which the check of byte 20 above has just confirmed as the first
        // attribute.
        while (FmtNtfsGet32(&r[at]) != 0xFFFFFFFF)
            at += FmtNtfsGet32(&r[at + 4]);
        // For an empty record the marker sits at 56, and (56 + 4 + 7) / 8 * 8 gives 64, the value
        // the empty-record test expects as well.
        EXPECT_EQ(FmtNtfsGet32(&r[24]), (at + 4 + 7) / 8 * 8) << c.Record;
    }
}

TEST_F(NtfsFormat, TimeStampIsTakenAtFormatTime) {
    Volume v(5 * kMiB);
    // 100 ns units since 1601: 2024 starts at 133485408000000000.
    EXPECT_GT(v.Layout.TimeStamp, 133485408000000000ull);
    std::vector<UCHAR> root = v.Record(5);
    // Skips the first of the four times in the root's standard information and reads the second.
    // Equality with the stamp from record 0 shows that one value is shared across records and
    // fields.
    EXPECT_EQ(FmtNtfsGet64(&root[56 + 24 + 8]), v.Layout.TimeStamp);
}

TEST_F(NtfsFormat, EmptyRecordsKeepAZeroUpdateSequence) {
    Volume v(5 * kMiB);
    // Points into the raw image rather than calling Record(), because undoing the update sequence
    // would replace the very bytes checked here.
    const UCHAR *r = v.Target.Bytes.data() + v.Layout.MftOffset + 27 * 1024;
    EXPECT_EQ(FmtNtfsGet32(r + 24), 64u);
    EXPECT_EQ(FmtNtfsGet32(r + 56), 0xFFFFFFFFu);
    EXPECT_EQ(FmtNtfsGet16(r + 48), 0u);
    EXPECT_EQ(FmtNtfsGet16(r + 510), 0u);
    // System records show the number 1 at every stride end on disk.
    const UCHAR *mft = v.Target.Bytes.data() + v.Layout.MftOffset;
    EXPECT_EQ(FmtNtfsGet16(mft + 510), 1u);
    EXPECT_EQ(FmtNtfsGet16(mft + 1022), 1u);
}

// Compares the mapping of each non-resident attribute with the run in Layout. The literal 4096 is
// the cluster size of a 5 MiB volume, so these figures do not carry over to another size.
TEST_F(NtfsFormat, RunsOfTheSystemFiles) {
    Volume v(5 * kMiB);
    const FmtNtfsLayout &l = v.Layout;
    struct Case {
        const char *Name;
        ULONG Record, Type;
        const char16_t *AttrName;
        FmtNtfsRun Run;
        ULONGLONG DataSize;
    } cases[] = {
        {"$MFT", 0, 0x80, nullptr, l.Mft, 262144},
        {"$MFT bitmap", 0, 0xB0, nullptr, l.MftBitmap, l.MftBitmap.Clusters * 4096},
        {"$MFTMirr", 1, 0x80, nullptr, {2, 1}, 4096},
        {"$LogFile", 2, 0x80, nullptr, l.LogFile, 2 * kMiB},
        {"$AttrDef", 4, 0x80, nullptr, l.AttrDef, 2560},
        {"root security", 5, 0x50, nullptr, l.RootSecurity, 4140},
        {"root index", 5, 0xA0, u"$I30", l.RootIndex, 8192},
        {"$Bitmap", 6, 0x80, nullptr, l.Bitmap, 160},
        {"$Boot", 7, 0x80, nullptr, {0, 2}, 8192},
        {"$SDS", 9, 0x80, u"$SDS", l.Sds, 0x400FC},
        {"$UpCase", 10, 0x80, nullptr, l.Upcase, 131072},
    };
    for (const Case &c : cases) {
        std::vector<UCHAR> r = v.Record(c.Record);
        // The attribute must be non-resident before its later fields are read: in a resident one
        // the same offsets hold part of the value.
        ULONG a = FindAttribute(r, c.Type, c.AttrName);
        ASSERT_NE(a, 0u) << c.Name;
        ASSERT_EQ(r[a + 8], 1) << c.Name;
        // Byte 24 holds the last virtual cluster, counted from 0, hence the minus one: the MFT's
        // 64 clusters give 63.
        EXPECT_EQ(FmtNtfsGet64(&r[a + 24]), c.Run.Clusters - 1) << c.Name;
        EXPECT_EQ(FmtNtfsGet64(&r[a + 40]), c.Run.Clusters * 4096) << c.Name;
        // Data size and initialized size must agree, otherwise a reader would see zeros past the
        // initialized part. Neither is rounded to clusters: $AttrDef holds 2560 bytes in 4096
        // allocated.
        EXPECT_EQ(FmtNtfsGet64(&r[a + 48]), c.DataSize) << c.Name;
        EXPECT_EQ(FmtNtfsGet64(&r[a + 56]), c.DataSize) << c.Name;
        UCHAR expected[18];
        // The expected run list comes from the same encoder library, so this checks where the run
        // points and not the encoding itself.
        ULONG length = FmtNtfsEncodeRun(c.Run.Lcn, c.Run.Clusters, FALSE, expected);
        EXPECT_EQ(std::memcmp(&r[a + FmtNtfsGet16(&r[a + 32])], expected, length), 0) << c.Name;
    }
    // $BadClus:$Bad: one sparse run over S / C clusters, sizes 0.
    std::vector<UCHAR> bad = v.Record(8);
    ULONG a = FindAttribute(bad, 0x80, u"$Bad");
    ASSERT_NE(a, 0u);
    // In the header byte 0x02 the low half says two length bytes and the high half says no cluster
    // number, which makes the run sparse. The length 0x0500 is 5 MiB / 4096 = 1280, one more than
    // ClusterCount, and the last 0x00 ends the list.
    const UCHAR sparse[] = {0x02, 0x00, 0x05, 0x00}; // 1280 clusters
    // The runs start at 72: a 64-byte non-resident header, then 8 bytes for the four UTF-16 units
    // of the name.
    EXPECT_EQ(std::memcmp(&bad[a + 72], sparse, sizeof sparse), 0);
    EXPECT_EQ(FmtNtfsGet64(&bad[a + 48]), 0u);
}

TEST_F(NtfsFormat, VolumeRecordCarriesLabelVersionAndObjectId) {
    Volume v(5 * kMiB, 0, "TELLVANE");
    std::vector<UCHAR> r = v.Record(3);
    ULONG name = FindAttribute(r, 0x60);
    ASSERT_NE(name, 0u);
    // The value length is in bytes: eight characters of two bytes each.
    EXPECT_EQ(FmtNtfsGet32(&r[name + 16]), 16u);
    EXPECT_EQ(FmtNtfsGet16(&r[name + 24]), u'T');
    ULONG info = FindAttribute(r, 0x70);
    ASSERT_NE(info, 0u);
    EXPECT_EQ(r[info + 24 + 8], 3);
    EXPECT_EQ(r[info + 24 + 9], 1);
    ULONG id = FindAttribute(r, 0x40);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(FmtNtfsGet32(&r[id + 16]), 16u);
    // The object id is indexed under $Extend\$ObjId.
    std::vector<UCHAR> objId = v.Record(25);
    ULONG root = FindAttribute(objId, 0x90, u"$O");
    ASSERT_NE(root, 0u);
    // From the start of the attribute, 32 bytes are the header with its name padded to 8, the next
    // 32 the index root and index headers, and 16 the entry header. The key that follows is the
    // object id.
    EXPECT_EQ(std::memcmp(&objId[root + 32 + 32 + 16], &r[id + 24], 16), 0);
    // A file reference has the sequence number in its top 16 bits and the record number below, so
    // this is record 3 with sequence 3.
    EXPECT_EQ(FmtNtfsGet64(&objId[root + 32 + 32 + 32]), 0x0003000000000003ull);

    Volume unnamed(5 * kMiB, 0, nullptr);
    std::vector<UCHAR> u = unnamed.Record(3);
    // The attribute must exist even without a label. If it were missing, FindAttribute would
    // return 0 and the read would hit the sequence and link fields of the record header, which are
    // not zero, so the check would still fail.
    EXPECT_EQ(FmtNtfsGet32(&u[FindAttribute(u, 0x60) + 16]), 0u);
    const std::string label32(32, 'Q');
    Volume longest(5 * kMiB, 0, label32.c_str());
    std::vector<UCHAR> q = longest.Record(3);
    EXPECT_EQ(FmtNtfsGet32(&q[FindAttribute(q, 0x60) + 16]), 64u);
}

// IndexLength is ValueLength less the 16-byte root header in front of the index header. An index
// without entries, such as $R, takes 16 + 16 + 16 = 48 bytes; the root $I30 takes 56, as its end
// entry also carries an 8-byte block number.
TEST_F(NtfsFormat, IndexRootLengths) {
    Volume v(5 * kMiB);
    struct Case {
        const char *Name;
        ULONG Record;
        const char16_t *AttrName;
        ULONG ValueLength, Type, Collation, IndexLength;
        UCHAR Flags;
    } cases[] = {
        {"root $I30", 5, u"$I30", 56, 0x30, 1, 40, 1},  {"$Extend $I30", 11, u"$I30", 344, 0x30, 1, 328, 0},
        {"$SDH", 9, u"$SDH", 144, 0, 0x12, 128, 0},     {"$SII", 9, u"$SII", 128, 0, 0x10, 112, 0},
        {"$Quota $O", 24, u"$O", 88, 0, 0x11, 72, 0},   {"$Quota $Q", 24, u"$Q", 208, 0, 0x10, 192, 0},
        {"$ObjId $O", 25, u"$O", 136, 0, 0x13, 120, 0}, {"$Reparse $R", 26, u"$R", 48, 0, 0x13, 32, 0},
    };
    for (const Case &c : cases) {
        std::vector<UCHAR> r = v.Record(c.Record);
        ULONG a = FindAttribute(r, 0x90, c.AttrName);
        ASSERT_NE(a, 0u) << c.Name;
        EXPECT_EQ(FmtNtfsGet32(&r[a + 16]), c.ValueLength) << c.Name;
        // The value is found through its stored offset, because the attribute names differ in
        // length and move it.
        const UCHAR *value = &r[a + FmtNtfsGet16(&r[a + 20])];
        EXPECT_EQ(FmtNtfsGet32(value + 0), c.Type) << c.Name;
        EXPECT_EQ(FmtNtfsGet32(value + 4), c.Collation) << c.Name;
        EXPECT_EQ(FmtNtfsGet32(value + 8), 4096u) << c.Name;
        EXPECT_EQ(value[12], 1) << c.Name;
        EXPECT_EQ(FmtNtfsGet32(value + 16), 16u) << c.Name;
        EXPECT_EQ(FmtNtfsGet32(value + 20), c.IndexLength) << c.Name;
        // Index length and allocated length are equal, so the root has no slack: adding an entry
        // means growing the attribute.
        EXPECT_EQ(FmtNtfsGet32(value + 24), c.IndexLength) << c.Name;
        // Flag 1 says that entries continue in index blocks outside the record; only the root
        // directory does so here.
        EXPECT_EQ(value[28], c.Flags) << c.Name;
    }
}

TEST_F(NtfsFormat, RootIndexBlock) {
    Volume v(5 * kMiB);
    ULONGLONG at = v.Lcn(v.Layout.RootIndex.Lcn);
    std::vector<UCHAR> b = v.Block(at, 4096);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "INDX");
    EXPECT_EQ(FmtNtfsGet16(&b[4]), 40u);
    // Nine words: the update number and one saved word for each of the 4096 / 512 = 8 strides.
    EXPECT_EQ(FmtNtfsGet16(&b[6]), 9u);
    EXPECT_EQ(FmtNtfsGet32(&b[24]), 40u);
    // Offsets and lengths at 24 to 32 count from byte 24, where the index header starts. The first
    // entry is thus at 24 + 40 = 64, and the room is 4096 - 24 = 4072.
    EXPECT_EQ(FmtNtfsGet32(&b[28]), 1232u);
    EXPECT_EQ(FmtNtfsGet32(&b[32]), 4072u);
    // Entries are in the order of their upper-case names, which lookups depend on; "." comes last
    // because '$' sorts before it. A length is 16 + 66 + 2 bytes per character, rounded up to 8:
    // "$AttrDef" needs 98 and takes 104.
    struct Case {
        const char16_t *Name;
        ULONGLONG Reference;
        ULONG Length;
    } cases[] = {
        {u"$AttrDef", 0x0004000000000004, 104}, {u"$BadClus", 0x0008000000000008, 104},
        {u"$Bitmap", 0x0006000000000006, 96},   {u"$Boot", 0x0007000000000007, 96},
        {u"$Extend", 0x000B00000000000B, 96},   {u"$LogFile", 0x0002000000000002, 104},
        {u"$MFT", 0x0001000000000000, 96},      {u"$MFTMirr", 0x0001000000000001, 104},
        {u"$Secure", 0x0009000000000009, 96},   {u"$UpCase", 0x000A00000000000A, 96},
        {u"$Volume", 0x0003000000000003, 96},   {u".", 0x0005000000000005, 88},
    };
    ULONG e = 64;
    for (const Case &c : cases) {
        EXPECT_EQ(FmtNtfsGet64(&b[e]), c.Reference);
        EXPECT_EQ(FmtNtfsGet16(&b[e + 8]), c.Length);
        const UCHAR *key = &b[e + 16];
        // Every entry names the root directory as its parent, record 5 with sequence 5, and so
        // does the root's own "." entry.
        EXPECT_EQ(FmtNtfsGet64(key), 0x0005000000000005ull);
        // The time stamp survives the update sequence (the $Extend entry spans offset 510).
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(FmtNtfsGet64(key + 8 + 8 * t), v.Layout.TimeStamp);
        std::u16string name;
        for (ULONG i = 0; i < key[64]; ++i)
            name += char16_t(FmtNtfsGet16(key + 66 + 2 * i));
        EXPECT_EQ(name, c.Name);
        e += c.Length;
    }
    // The closing entry has flag 2 and no key, so it is 16 bytes. The twelve before it add up to
    // 1176, and 40 + 1176 + 16 is the 1232 checked above.
    EXPECT_EQ(FmtNtfsGet16(&b[e + 8]), 16u);
    EXPECT_EQ(FmtNtfsGet32(&b[e + 12]), 2u);
    EXPECT_EQ(e + 16, 24u + 1232u);
}

TEST_F(NtfsFormat, DataOfTheSystemFiles) {
    Volume v(5 * kMiB);
    const auto &bytes = v.Target.Bytes;
    const FmtNtfsLayout &l = v.Layout;
    // Mirror = the first four records.
    EXPECT_EQ(std::memcmp(&bytes[v.Lcn(2)], &bytes[l.MftOffset], 4096), 0);
    // MFT bitmap.
    const UCHAR mftBitmap[8] = {0xFF, 0xFF, 0x00, 0x07, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&bytes[v.Lcn(l.MftBitmap.Lcn)], mftBitmap, 8), 0);
    // Cluster bitmap: clusters up to the end of the MFT, and from N on.
    const UCHAR *bitmap = &bytes[v.Lcn(l.Bitmap.Lcn)];
    auto bit = [&](ULONGLONG n) { return (bitmap[n / 8] >> (n % 8)) & 1; };
    // The runs leave no gaps and the MFT is the last, so its end separates used from free
    // clusters: 619 + 64 = 683 here.
    ULONGLONG used = l.Mft.Lcn + l.Mft.Clusters;
    // Goes past ClusterCount to the end of the bitmap. With 1279 clusters and 160 bytes, bit 1279
    // has no cluster behind it and must be set, or it could be handed out.
    for (ULONGLONG n = 0; n < l.ClusterBitmapBytes * 8ull; ++n)
        ASSERT_EQ(bit(n), n < used || n >= l.ClusterCount ? 1 : 0) << n;
    // Up-case table, log, $SDS and its mirror block, $AttrDef.
    std::vector<UCHAR> upcase(131072);
    FmtNtfsBuildUpcase(upcase.data(), 131072);
    EXPECT_EQ(std::memcmp(&bytes[v.Lcn(l.Upcase.Lcn)], upcase.data(), upcase.size()), 0);
    for (ULONGLONG i = 0; i < l.LogFile.Clusters * 4096; ++i)
        ASSERT_EQ(bytes[v.Lcn(l.LogFile.Lcn) + i], 0xFF) << i;
    // The copy lies 0x40000 into the stream. 512 bytes cover the 0xFC bytes of descriptors left up
    // to the stream's end at 0x400FC, and the fill after them.
    EXPECT_EQ(std::memcmp(&bytes[v.Lcn(l.Sds.Lcn)], &bytes[v.Lcn(l.Sds.Lcn) + 0x40000], 512), 0);
    EXPECT_EQ(FmtNtfsGet32(&bytes[v.Lcn(l.Sds.Lcn)]), 0xF80312F0u);
    const UCHAR *attrDef = &bytes[v.Lcn(l.AttrDef.Lcn)];
    EXPECT_EQ(FmtNtfsGet16(attrDef), u'$');
    EXPECT_EQ(FmtNtfsGet32(attrDef + 128), 0x10u);
    // Entries are 160 bytes, so 14 is the last of the fifteen. The sixteenth slot of the 2560
    // bytes must be zero, which ends the table.
    EXPECT_EQ(FmtNtfsGet32(attrDef + 14 * 160 + 128), 0x100u);
    EXPECT_EQ(FmtNtfsGet64(attrDef + 14 * 160 + 152), 0x10000u);
    for (ULONG i = 15 * 160; i < 2560; ++i)
        ASSERT_EQ(attrDef[i], 0) << i;
}

TEST_F(NtfsFormat, MirrorCoversItsWholeCluster) {
    // A 64 KiB cluster holds 64 records, so the mirror has to go on well past the first four.
    Volume v(5 * kMiB, 65536);
    EXPECT_EQ(std::memcmp(&v.Target.Bytes[v.Lcn(2)], &v.Target.Bytes[v.Layout.MftOffset], 65536), 0);
    // Record 63, the last in the mirror's cluster, is an empty one; it must still start with "FI"
    // of its signature, here as a little-endian word.
    EXPECT_EQ(FmtNtfsGet16(&v.Target.Bytes[v.Lcn(2) + 64 * 1024 - 1024 + 0]), 'F' | 'I' << 8);
}

TEST_F(NtfsFormat, AFailedWriteStopsTheFormat) {
    // Fails at several depths of the format. A write count equal to the failing number shows that
    // the error is passed on at once and nothing is written after it.
    for (unsigned fail : {1u, 2u, 3u, 6u, 12u}) {
        MemoryTarget volume(5 * kMiB);
        volume.FailAtWrite = fail;
        EXPECT_EQ(FmtNtfsWith(512, 0, MemoryTarget::Io, &volume, 5 * kMiB, nullptr), STATUS_DEVICE_DATA_ERROR) << fail;
        EXPECT_EQ(volume.Writes, fail) << fail;
    }
}

// ---- The ntfs-3g tools over sparse images ----

std::string Field(const std::string &text, const std::string &name) {
    std::smatch m;
    std::regex line("\\n\\s*" + name + ":\\s*([^\\n]*)");
    return std::regex_search(text, m, line) ? m[1].str() : std::string("<missing " + name + ">");
}

TEST_F(NtfsFormat, NtfsInfoReadsTheVolumeFields) {
    struct Case {
        ULONGLONG Size;
        ULONG Cluster;
        USHORT Sector;
    } cases[] = {{5 * kMiB, 0, 512}, {1 * kGiB, 512, 512}, {1 * kGiB, 65536, 512}, {256 * kMiB, 0, 4096}};
    for (const Case &c : cases) {
        // The image is sparse, so large volumes take little disk space. The layout is computed
        // apart from the format and supplies the numbers the tool has to report.
        SparseImage image(c.Size);
        FmtNtfsLayout l;
        ASSERT_EQ(FmtNtfsComputeLayout(c.Sector, c.Cluster, c.Size, "Info", &l), STATUS_SUCCESS);
        ASSERT_EQ(FmtNtfsWith(c.Sector, c.Cluster, SparseImage::Io, &image, c.Size, "Info"), STATUS_SUCCESS);
        ToolResult info = RunTool("ntfsinfo", "-m '" + image.Path() + "'");
        std::string name = std::to_string(c.Size) + "/" + std::to_string(l.ClusterSize);
        ASSERT_EQ(info.Exit, 0) << name << info.Output;
        EXPECT_EQ(Field(info.Output, "Volume Name"), "Info") << name;
        EXPECT_EQ(Field(info.Output, "Volume Version"), "3.1") << name;
        EXPECT_EQ(Field(info.Output, "Sector Size"), std::to_string(c.Sector)) << name;
        EXPECT_EQ(Field(info.Output, "Cluster Size"), std::to_string(l.ClusterSize)) << name;
        EXPECT_EQ(Field(info.Output, "Index Block Size"), "4096") << name;
        EXPECT_EQ(Field(info.Output, "MFT Record Size"), "1024") << name;
        EXPECT_EQ(Field(info.Output, "Volume Size in Clusters"), std::to_string(l.ClusterCount)) << name;
        EXPECT_EQ(Field(info.Output, "LCN of Data Attribute for FILE_MFT"), std::to_string(l.Mft.Lcn)) << name;
        EXPECT_EQ(Field(info.Output, "LCN of Data Attribute for File_MFTMirr"), "2") << name;
        EXPECT_EQ(Field(info.Output, "Size of Attribute Definition Table"), "2560") << name;
        EXPECT_TRUE(RunTool("ntfsfix", "-n '" + image.Path() + "'").Exit == 0) << name;
    }
}

TEST_F(NtfsFormat, EverySystemFileIsListed) {
    SparseImage image(64 * kMiB);
    ASSERT_EQ(FmtNtfsWith(512, 0, SparseImage::Io, &image, 64 * kMiB, nullptr), STATUS_SUCCESS);
    ToolResult root = RunTool("ntfsls", "-a -s -l '" + image.Path() + "'");
    ASSERT_EQ(root.Exit, 0) << root.Output;
    for (const char *name : {"$AttrDef", "$BadClus", "$Bitmap", "$Boot", "$Extend", "$LogFile", "$MFT", "$MFTMirr",
                             "$Secure", "$UpCase", "$Volume"}) {
        // The leading space and the newline keep "$MFT" from being satisfied by "$MFTMirr".
        EXPECT_NE(root.Output.find(std::string(" ") + name + "\n"), std::string::npos) << name << "\n" << root.Output;
    }
    EXPECT_NE(root.Output.find(" 262144 "), std::string::npos) << root.Output;  // $MFT
    EXPECT_NE(root.Output.find(" 2097152 "), std::string::npos) << root.Output; // $LogFile
    ToolResult extend = RunTool("ntfsls", "-a -s -l -p '/$Extend' '" + image.Path() + "'");
    for (const char *name : {"$ObjId", "$Quota", "$Reparse"})
        EXPECT_NE(extend.Output.find(name), std::string::npos) << name << "\n" << extend.Output;
}

TEST_F(NtfsFormat, UpcaseReadBackEqualsTheBuiltTable) {
    SparseImage image(64 * kMiB);
    ASSERT_EQ(FmtNtfsWith(512, 0, SparseImage::Io, &image, 64 * kMiB, nullptr), STATUS_SUCCESS);
    std::string out = image.Path() + ".upcase";
    ASSERT_EQ(RunTool("ntfscat", "'" + image.Path() + "' '$UpCase' > '" + out + "'").Exit, 0);
    std::vector<UCHAR> expected(131072);
    FmtNtfsBuildUpcase(expected.data(), 131072);
    FILE *f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than the table, so a file that is too long reads 131073 bytes and fails the
    // length check.
    std::vector<UCHAR> got(131072 + 1);
    size_t n = std::fread(got.data(), 1, got.size(), f);
    std::fclose(f);
    // Removed ahead of the length check, which would return and leave the file behind.
    std::remove(out.c_str());
    ASSERT_EQ(n, 131072u);
    got.resize(n);
    EXPECT_EQ(got, expected);
}

// ntfs-3g needs FUSE: a usable /dev/fuse and the right to mount.
bool CanMount(std::string *why) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        *why = "/dev/fuse is missing or not accessible";
        return false;
    }
    if (!HaveTool("ntfs-3g")) {
        *why = "ntfs-3g is not on PATH";
        return false;
    }
    return true;
}

// Mounts the image, writes folders and files, reads them back, unmounts, and checks it clean.
void MountWriteReadUnmount(ULONGLONG size) {
    SCOPED_TRACE(std::to_string(size >> 20) + " MiB");
    SparseImage image(size);
    ASSERT_EQ(FmtNtfsWith(512, 0, SparseImage::Io, &image, size, "Mounted"), STATUS_SUCCESS);
    std::string mnt = image.Path() + ".mnt";
    ASSERT_TRUE(std::filesystem::create_directory(mnt));
    ToolResult mount = RunTool("ntfs-3g", "'" + image.Path() + "' '" + mnt + "'");
    // Only a failure whose output mentions fuse becomes a skip; another mount error has to fail
    // the test below. The skip leaves this function alone, so the caller goes on to the next size.
    if (mount.Exit != 0 && mount.Output.find("fuse") != std::string::npos) {
        std::filesystem::remove(mnt);
        GTEST_SKIP() << "skipping the ntfs-3g mount: FUSE refused it: " << mount.Output;
    }
    ASSERT_EQ(mount.Exit, 0) << mount.Output;
    std::string scriptPath = image.Path() + ".sh";
    FILE *script = std::fopen(scriptPath.c_str(), "w");
    ASSERT_NE(script, nullptr);
    // `set -e` turns a failing step into a failing exit code. Only `cat` and the `wc` count print,
    // so the whole output is known. The `cd` happens in the child shell, which has ended before
    // the unmount and no longer holds the directory.
    std::fprintf(script,
                 "set -e\ncd '%s'\nmkdir -p one/two three\n"
                 "for i in $(seq 1 40); do echo \"file $i\" > one/two/f$i.txt; done\n"
                 "head -c 3000000 /dev/urandom > three/blob\ncp three/blob three/copy\n"
                 "cmp three/blob three/copy\ncat one/two/f17.txt\nls one/two | wc -l\n",
                 mnt.c_str());
    std::fclose(script);
    ToolResult work = RunTool("sh", "'" + scriptPath + "'");
    // Unmounts and removes the folder before the script's result is asserted, since a failed
    // ASSERT would return and leave the volume mounted.
    ToolResult unmount = RunTool("umount", "'" + mnt + "'");
    std::filesystem::remove(mnt);
    ASSERT_EQ(work.Exit, 0) << work.Output;
    EXPECT_EQ(work.Output, "file 17\n40\n");
    ASSERT_EQ(unmount.Exit, 0) << unmount.Output;
    // The tools read the image directly, so they come after the unmount, when what was written has
    // reached it.
    ToolResult fix = RunTool("ntfsfix", "-n '" + image.Path() + "'");
    EXPECT_EQ(fix.Exit, 0) << fix.Output;
    ToolResult cat = RunTool("ntfscat", "'" + image.Path() + "' /one/two/f40.txt");
    EXPECT_EQ(cat.Output, "file 40\n");
    ToolResult list = RunTool("ntfsls", "-l -p /three '" + image.Path() + "'");
    EXPECT_NE(list.Output.find("3000000"), std::string::npos) << list.Output;
}

TEST_F(NtfsFormat, MountWriteReadUnmountStaysClean) {
    std::string why;
    if (!CanMount(&why))
        GTEST_SKIP() << "skipping the ntfs-3g mount: " << why;
    // 256 MiB has the smallest log; 256 GiB the capped 64 MiB one.
    MountWriteReadUnmount(256 * kMiB);
    // A 1/256 share would be 1 GiB here and 1 MiB at 256 MiB; the limits make them 64 MiB and 2
    // MiB.
    MountWriteReadUnmount(256 * kGiB);
}

} // namespace
