/*
 * Checks the small functions that turn words into numbers and codes, and numbers and codes into
 * text. Nearly all tests walk a table and compare with EXPECT, so one bad row doesn't hide the
 * next. The converters that print their refusal get a new CapturedRun for each row, because
 * reading a stream back closes it. The last test also sets the fake library's last error to check
 * the path from there to a tool code.
 */
#include <gtest/gtest.h>

#include "cli_errors.h"
#include "cli_values.h"
#include "fake_tvapi.h"
#include "tool_run.h"

namespace {

// The result 0 stands for a real zero and for a word that can't be read, so callers can't tell
// them apart by it. Overflow gives 0 as well: 16777215t still fits, while 16777216t would be 2^24
// shifted by 40, or 2^64.
TEST(CliValues, SizesWithSuffixes) {
    struct Case {
        const char *Name;
        const char *Word;
        ULONGLONG Expected;
    } cases[] = {
        {"plain bytes", "4096", 4096},
        {"lower m", "128m", 128ULL << 20},
        {"upper M", "128M", 128ULL << 20},
        {"k", "4k", 4096},
        {"g", "4g", 4ULL << 30},
        {"t", "1t", 1ULL << 40},
        {"suffix then more is ignored", "4gb", 4ULL << 30},
        {"zero", "0", 0},
        {"zero with suffix", "0g", 0},
        {"fraction", "1.5g", 0},
        {"no digits", "g", 0},
        {"empty", "", 0},
        {"other suffix", "12x", 0},
        {"negative", "-1", 0},
        {"plus sign", "+5", 0},
        {"leading blank", " 5", 0},
        {"largest number", "18446744073709551615", 18446744073709551615ULL},
        {"number overflows", "18446744073709551616", 0},
        {"shift overflows", "16777216t", 0},
        {"shift just fits", "16777215t", 16777215ULL << 40},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CliParseSize(c.Word), c.Expected) << c.Name;
}

// Case is ignored, and a name such as "ntfsc" gives the code of ntfs plus the compression flag. An
// unknown name isn't an error here but yields CLI_FS_RAW. Printing doesn't undo parsing: "vfat"
// comes back as "fat32".
TEST(CliValues, FileSystemNames) {
    struct Case {
        const char *Word;
        int Code;
        bool Compression;
        const char *Printed;
    } cases[] = {
        {"ntfs", CLI_FS_NTFS, false, "ntfs"},    {"NTFSC", CLI_FS_NTFS, true, "ntfs"},
        {"btrfsc", CLI_FS_BTRFS, true, "btrfs"}, {"FAT32", CLI_FS_FAT32, false, "fat32"},
        {"vfat", CLI_FS_FAT32, false, "fat32"},  {"msdos", CLI_FS_FAT32, false, "fat32"},
        {"exFAT", CLI_FS_EXFAT, false, "exfat"}, {"hfs+", CLI_FS_HFS, false, "hfs+"},
        {"xfs", CLI_FS_XFS, false, "xfs"},       {"zfs", CLI_FS_RAW, false, "raw"},
        {"", CLI_FS_RAW, false, "raw"},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of what is expected, so a row passes only if CliParseFs writes
        // the flag, also when it is false.
        bool compression = !c.Compression;
        EXPECT_EQ(CliParseFs(c.Word, compression), c.Code) << c.Word;
        EXPECT_EQ(compression, c.Compression) << c.Word;
        EXPECT_STREQ(CliFsName(c.Code), c.Printed) << c.Word;
    }
    EXPECT_STREQ(CliFsName(CLI_FS_FAT), "fat");
    bool compression;
    EXPECT_EQ(CliParseFs("fat", compression), CLI_FS_RAW); // printed only: the engine picks FAT12/16 itself
    // Codes outside the known ones, on either side, must give a text and not a null pointer.
    EXPECT_STREQ(CliFsName(11), "unknown");
    EXPECT_STREQ(CliFsName(-1), "unknown");
}

// The refused words cover each rule: 256 and 64m are powers of 2 outside the range, 3000 is inside
// it but no power of 2, and "abc" is no size.
TEST(CliValues, ClusterSizes) {
    const char *message = "tvcmd: --cluster-size must be a power of 2 between 512 and 32M\n";
    struct Case {
        const char *Word;
        ULONG Expected; // 0: refused
    } cases[] = {
        {"512", 512}, {"4k", 4096}, {"128k", 128 * 1024}, {"32m", 32u << 20},
        {"256", 0},   {"3000", 0},  {"64m", 0},           {"abc", 0},
    };
    for (const Case &c : cases) {
        CapturedRun captured;
        ULONG size = 0;
        bool ok = CliParseClusterSize(captured.Run, c.Word, size);
        EXPECT_EQ(ok, c.Expected != 0) << c.Word;
        EXPECT_EQ(captured.Err(), c.Expected != 0 ? "" : message) << c.Word;
        // The size is compared only after success; its content after a refusal isn't fixed by this
        // test.
        if (ok) {
            EXPECT_EQ(size, c.Expected) << c.Word;
        }
    }
    EXPECT_EQ(CliLog2(4096), 12);
    EXPECT_EQ(CliLog2(512), 9);
    // 32 is 2^5 and the shift adds 20, which makes 25.
    EXPECT_EQ(CliLog2(32u << 20), 25);
}

// The largest node is 2^31 - 1, the largest LONG. One more must be refused and not wrap to a
// negative number, and "1x" shows that the whole word has to be digits.
TEST(CliValues, NumaNodes) {
    struct Case {
        const char *Word;
        LONG Expected; // -1: refused
    } cases[] = {
        {"0", 0}, {"3", 3}, {"2147483647", 2147483647}, {"-1", -1}, {"1x", -1}, {"", -1}, {"2147483648", -1},
    };
    for (const Case &c : cases) {
        CapturedRun captured;
        LONG node = -1;
        bool ok = CliParseNuma(captured.Run, c.Word, node);
        EXPECT_EQ(ok, c.Expected >= 0) << c.Word;
        if (ok) {
            EXPECT_EQ(node, c.Expected) << c.Word;
        } else {
            EXPECT_EQ(captured.Err(),
                      std::string("tvcmd: --numa expects a non-negative integer (got '") + c.Word + "')\n")
                << c.Word;
        }
    }
}

// The first character decides and is returned in upper case, so "Rdisk" gives 'R'. The result is 0
// without an ASCII letter in front; the last word starts with the byte C3 of a UTF-8 pair.
TEST(CliValues, Letters) {
    EXPECT_EQ(CliLetterOf("r"), 'R');
    EXPECT_EQ(CliLetterOf("Rdisk"), 'R');
    EXPECT_EQ(CliLetterOf("Z"), 'Z');
    EXPECT_EQ(CliLetterOf("1"), 0);
    EXPECT_EQ(CliLetterOf(""), 0);
    EXPECT_EQ(CliLetterOf("\xc3\xa9"), 0);
}

// The minimum depends on the file system: 100 MB is enough for exfat but not for btrfs, which
// needs 110. The limit itself passes, and one byte below 64 MB fails.
TEST(CliValues, MinimumSizes) {
    struct Case {
        int Code;
        ULONGLONG Size;
        const char *Message; // empty: passes
    } cases[] = {
        {CLI_FS_NTFS, 64ULL << 20, ""},
        {CLI_FS_NTFS, (64ULL << 20) - 1, "tvcmd: --size too small (minimum 64 MB)\n"},
        {CLI_FS_XFS, 299ULL << 20, "tvcmd: --size too small for xfs (minimum 300 MB)\n"},
        {CLI_FS_XFS, 300ULL << 20, ""},
        {CLI_FS_BTRFS, 100ULL << 20, "tvcmd: --size too small for btrfs (minimum 110 MB)\n"},
        {CLI_FS_EXFAT, 100ULL << 20, ""},
    };
    for (const Case &c : cases) {
        CapturedRun captured;
        EXPECT_EQ(CliCheckMinimumSize(captured.Run, c.Code, c.Size), c.Message[0] == 0 ? 0 : -1) << c.Size;
        EXPECT_EQ(captured.Err(), c.Message) << c.Size;
    }
}

// KB is the smallest unit and is cut down to whole numbers, so 1023 bytes show as "0 KB". From 1
// MB on there is one decimal, rounded: the largest value is one byte short of 16777216 TB and
// prints as that.
TEST(CliValues, SizesForPeople) {
    struct Case {
        ULONGLONG Bytes;
        const char *Text;
    } cases[] = {
        {0, "0 KB"},
        {1023, "0 KB"},
        {(1ULL << 20) - 1, "1023 KB"},
        {1ULL << 20, "1.0 MB"},
        {256ULL << 20, "256.0 MB"},
        {(3ULL << 30) / 2, "1.5 GB"},
        {1ULL << 40, "1.0 TB"},
        {~0ULL, "16777216.0 TB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CliFormatSize(c.Bytes), c.Text) << c.Bytes;
}

// The last three rows expect the system's own wording for errno 13, 9 and 27; the others have
// texts of the tool.
TEST(CliErrors, TextsOfCodes) {
    struct Case {
        int Code;
        const char *Text;
    } cases[] = {
        {-139, "the image file is in use by another process"},
        {-129, "unsupported file system"},
        {-40, "command not supported"},
        {-34, "new size must be larger than current (resize is grow-only)"},
        {-28, "not enough space on the disk that holds the file"},
        {-22, "invalid parameters"},
        {-19, "no disk with this label"},
        {-17, "already exists"},
        {-16, "device is busy (try --force)"},
        {-12, "out of memory"},
        {-5, "I/O error"},
        {-2, "not found"},
        {-13, "Permission denied"},
        {-9, "Bad file descriptor"},
        {-27, "File too large"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(CliErrorText(c.Code), c.Text) << c.Code;
}

// Several Win32 errors share one code, for example 32, 33 and 170 all give -16. Error 0 gives -5,
// so a failed call that set no error still isn't reported as success.
TEST(CliErrors, LibraryFailures) {
    struct Case {
        ULONG Error;
        int Code;
    } cases[] = {
        {2, -2},   {3, -2},    {5, -13},   {6, -9},    {8, -12},   {21, -19},  {4319, -19},
        {32, -16}, {33, -16},  {170, -16}, {50, -40},  {87, -22},  {112, -28}, {183, -17},
        {85, -17}, {223, -27}, {0, -5},    {4312, -5}, {1292, -5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CliErrorFromWin32(c.Error), c.Code) << c.Error;
    FakeReset();
    // Error 5 must take the same way as in the table and give -13.
    Fake().LastError = 5;
    EXPECT_EQ(CliErrorFromLastError(), -13);
}

} // namespace
