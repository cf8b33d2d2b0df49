// Every record, filled with distinct values, against the bytes the other side expects.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "protocol/records.h"

namespace {

// Walks the record in memory order and writes two digits per byte, high half first, so Length =
// 0x1234 comes out as "3412" on a little-endian machine. The loop runs to sizeof(T), so padding
// between or after the fields would lengthen the string and fail the comparison.
template <typename T> std::string Hex(const T &record) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes have to be unsigned: each one is shifted and used as an index into digits, and a
    // signed byte of 0x80 or more would give a negative index.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    for (size_t i = 0; i < sizeof(T); i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Callers name T themselves, since it cannot be deduced from a lambda that still has to be
// converted to std::function. The lambdas take auto &r and get their record type from the same T.
template <typename T> std::string Filled(const std::function<void(T &)> &fill) {
    T record;
    // Fields the lambda leaves alone must compare as zero. TvVolumeInfo, for example, sets 2 of
    // its 26 letter slots, and the other 48 bytes are expected as zeros instead of whatever the
    // stack held.
    std::memset(&record, 0, sizeof record);
    fill(record);
    return Hex(record);
}

// Letters A.. as little-endian u16, n of them, the rest zero, for 26 slots.
std::string Letters(int n) {
    // Letters(2) gives "41004200" and then "0000" 24 times: 104 digits for the 52 bytes of the
    // letter array. The array has a fixed size, so n changes the content and not the length.
    std::string out;
    for (int i = 0; i < 26; i++) {
        // Four hex digits and the terminating null, which is the most the format writes for values
        // up to 'Z'.
        char buf[5];
        std::snprintf(buf, sizeof buf, "%02x00", i < n ? 'A' + i : 0);
        out += buf;
    }
    return out;
}

// Both sides are plain hex strings, and actual is already computed while the table is being built.
// The name serves only to tell which record failed.
struct Golden {
    const char *name;
    std::string actual;
    std::string expected;
};

// Each literal in an expected value stands for one field in record order, and the compiler joins
// neighbours into one string. A swapped, widened or padded field therefore shifts the digits from
// that point on. When a record changes on purpose, its literals have to change with it, and so do
// the offsets and lengths written out in request_checks_test.cpp.
TEST(ProtocolRecords, GoldenBytes) {
    const Golden cases[] = {
        {"TvCountedString", Filled<TvCountedString>([](auto &r) { r.Length = 0x1234; }), "3412"},
        {"TvCreateImageFileRequest", Filled<TvCreateImageFileRequest>([](auto &r) {
             // Kind takes one byte and VolumeSize follows it directly at offset 1, so the record
             // must be packed. The sizes add up to 1 + 8 + 1 + 4 + 2 + 2 = 18 bytes.
             r.Kind = 3;
             r.VolumeSize = 0x0102030405060708;
             r.Overwrite = 1;
             r.FormatSpec = 0x000C0003;
             r.LabelLength = 5;
             r.PathLength = 0x40;
         }),
         "03"
         "0807060504030201"
         "01"
         "03000c00"
         "0500"
         "4000"},
        {"TvMountImageRequest", Filled<TvMountImageRequest>([](auto &r) {
             r.MountFlags = 0x80000021;
             r.PathLength = 0x22;
         }),
         "21000080"
         "2200"},
        {"TvCreateMemoryVolumeRequest", Filled<TvCreateMemoryVolumeRequest>([](auto &r) {
             r.VolumeSize = 0x10000000;
             r.MountFlags = 0x1808;
             r.NumaNode = 2;
             r.FormatSpec = 4;
             r.FormatOptions = 1;
             r.LabelLength = 7;
             r.PathLength = 0;
         }),
         "0000001000000000"
         "08180000"
         "02000000"
         "04000000"
         "01000000"
         "0700"
         "0000"},
        {"TvCreateResult", Filled<TvCreateResult>([](auto &r) {
             // The constant does not fit a signed 32-bit NTSTATUS as a positive number, hence the
             // cast. The bit pattern survives it and reads "0d0000c0".
             r.Status = (NTSTATUS)0xC000000D;
             r.Handle = 0x1122334455667788;
             r.Problem = 7;
         }),
         "0d0000c0"
         "8877665544332211"
         "07000000"},
        {"TvUnmountRequest", Filled<TvUnmountRequest>([](auto &r) {
             r.Handle = 0xAABBCCDDEEFF0011;
             r.Force = 1;
         }),
         "1100ffeeddccbbaa"
         "01"},
        {"TvSaveImageRequest", Filled<TvSaveImageRequest>([](auto &r) {
             r.Handle = 0x0807060504030201;
             r.SaveFlags = 3;
             r.PathLength = 0x1E;
         }),
         "0102030405060708"
         "03000000"
         "1e00"},
        {"TvRegisterClientRequest", Filled<TvRegisterClientRequest>([](auto &r) {
             r.Thread = 0x1C;
             r.ApcRoutine = 0x00007FF012345678;
         }),
         "1c00000000000000"
         "78563412f07f0000"},
        {"TvVolumeInfo", Filled<TvVolumeInfo>([](auto &r) {
             // With 32 bytes before the letters, 52 for the letters and 60 for the counters behind
             // them, the record is 144 bytes long, the output length a volume query has to offer.
             r.State = 0x1040C00;
             r.Properties = 3;
             r.Size = 0x40000000;
             r.DriveLetter = 'R';
             r.SessionId = 1;
             r.LogonId = 0x3E7;
             r.SessionLocal = 1;
             r.AdditionalLetterCount = 2;
             r.AdditionalLetters[0] = 'A';
             r.AdditionalLetters[1] = 'B';
             r.ChunkCapacity = 512;
             r.AllocatedChunks = 3;
             r.AllocatedBytes = 0x600000;
             r.EmptyChunks = 1;
             r.ReleasedChunks = 4;
             r.ReleasedBytes = 0x800000;
             r.ReleasePasses = 9;
             r.LastPassMs = 17;
         }),
         std::string("000c0401"
                     "03000000"
                     "0000004000000000"
                     "5200"
                     "01000000"
                     "e703000000000000"
                     "01"
                     "02") +
             Letters(2) +
             "0002000000000000"
             "0300000000000000"
             "0000600000000000"
             "0100000000000000"
             "0400000000000000"
             "0000800000000000"
             "0900000000000000"
             "11000000"},
        {"TvLinkRequest", Filled<TvLinkRequest>([](auto &r) {
             // The two-byte letter, eight-byte logon id, one-byte flag and four-byte operation put
             // Handle at offset 15, unaligned, and the letter count at offset 27.
             r.DriveLetter = 'Z';
             r.LogonId = 0x12345;
             r.SessionLocal = 1;
             r.Operation = 2;
             r.Handle = 0x0102030405060708;
             r.PartitionSelector = 0xFFFFFFFF;
             r.AdditionalLetterCount = 3;
             r.AdditionalLetters[0] = 'A';
             r.AdditionalLetters[1] = 'B';
             r.AdditionalLetters[2] = 'C';
         }),
         std::string("5a00"
                     "4523010000000000"
                     "01"
                     "02000000"
                     "0807060504030201"
                     "ffffffff"
                     "03") +
             Letters(3)},
        {"TvSetPropertiesRequest", Filled<TvSetPropertiesRequest>([](auto &r) {
             r.Handle = 0x99;
             r.SetBits = 1;
             r.ClearBits = 2;
         }),
         "9900000000000000"
         "01000000"
         "02000000"},
        {"TvAutoVolumeRecord", Filled<TvAutoVolumeRecord>([](auto &r) {
             // The fixed part is 43 bytes up to and including the letter count, then 52 bytes of
             // letters, 95 in total. The three lengths only announce data that follows the record;
             // no such data is part of these bytes.
             r.DriveLetter = 'T';
             r.MountFlags = 0x80808;
             r.NumaNodeIndex = 1;
             r.Properties = 3;
             r.VolumeSize = 0x100000000;
             r.FileSystem = 0x000C0003;
             r.LabelLength = 4;
             r.PathLength = 0x10;
             r.FoldersLength = 0x0C;
             r.AutoflushFlags = 2;
             r.AutoflushPeriod = 600;
             r.AdditionalLetterCount = 1;
             r.AdditionalLetters[0] = 'A';
         }),
         std::string("5400"
                     "08080800"
                     "01000000"
                     "03000000"
                     "0000000001000000"
                     "03000c00"
                     "0400"
                     "1000"
                     "0c000000"
                     "02000000"
                     "58020000"
                     "01") +
             Letters(1)},
        {"TvAutoVolumeList", Filled<TvAutoVolumeList>([](auto &r) { r.Count = 2; }), "02000000"},
        {"TvFormatVolumeRequest", Filled<TvFormatVolumeRequest>([](auto &r) {
             r.FormatOptions = 1;
             r.Handle = 0x0A0B0C0D0E0F1011;
             r.FormatSpec = 0x00100004;
             r.LabelLength = 6;
             r.Partition = 0xFFFFFFFF;
         }),
         "01000000"
         "11100f0e0d0c0b0a"
         "04001000"
         "0600"
         "ffffffff"},
        {"TvFlushStateRequest", Filled<TvFlushStateRequest>([](auto &r) {
             r.Handle = 0x42;
             r.PeriodSeconds = 300;
             r.SaveFlags = 3;
         }),
         "4200000000000000"
         "2c010000"
         "03000000"},
        {"TvResizeRequest", Filled<TvResizeRequest>([](auto &r) {
             r.Handle = 0x42;
             // A size above 32 bits shows that the field keeps its upper half: the 02 must land in
             // the fifth byte.
             r.NewSize = 0x200000000;
         }),
         "4200000000000000"
         "0000000002000000"},
        {"TvResizeResult", Filled<TvResizeResult>([](auto &r) {
             r.Status = 0;
             r.Size = 0x200000000;
         }),
         "00000000"
         "0000000002000000"},
        {"TvSettings", Filled<TvSettings>([](auto &r) { r.UserAccess = 1; }), "01000000"},
    };
    for (const auto &c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every record that
        // differs.
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

} // namespace
