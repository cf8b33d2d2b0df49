/*
 * Checks the text that the tool prints about volumes, character by character, from volume records
 * built by hand. The table test sends each record through CliMakeListRow and CliFormatListLine,
 * and the status tests cover CliFormatStatus and the flag word it prints. No engine is called, so
 * a change of spacing, unit or wording in the formatters shows up here directly.
 */
#include <gtest/gtest.h>

#include "cli_output.h"
#include "cli_values.h"

namespace {

// Letter 0 leaves both DriveLetter and the TV_STATE_HAS_LETTERS bit empty, so the two agree, as
// they do for a volume that never had a letter.
TvapiVolumeInfo MakeInfo(char letter, ULONGLONG size, ULONGLONG allocated) {
    TvapiVolumeInfo info = {};
    info.Handle = 0x1234;
    info.State = TV_STATE_MEMORY | TV_STATE_LISTED | (letter != 0 ? (ULONG)TV_STATE_HAS_LETTERS : 0u);
    info.DriveLetter = (WCHAR)letter;
    info.Size = size;
    info.AllocatedBytes = allocated;
    return info;
}

// As the engine reports a volume after its letters were removed.
TvapiVolumeInfo Unlettered(TvapiVolumeInfo info) {
    // Only the bit is cleared and DriveLetter keeps its old value, so the row must be judged by
    // the state and not by the letter.
    info.State &= ~(ULONG)TV_STATE_HAS_LETTERS;
    return info;
}

TEST(CliOutput, ListTable) {
    EXPECT_EQ(CliFormatListHeader(),
              "LABEL        SIZE       FS     DEVICE       MOUNT POINT                  ALLOCATED    IMAGE\n");
    // The expected lines fix the columns. A label is padded to 12 characters and a space, and a
    // longer one pushes the rest to the right instead of being cut. Sizes carry one decimal, so 3
    // << 20 bytes read "3.0 MB", while nothing allocated reads "0 KB". Without an image the line
    // still ends in the padding of the allocated column.
    struct Case {
        const char *Name;
        TvapiVolumeInfo Info;
        int FsCode;
        std::string Label;
        std::string Image;
        std::string Expected;
    } cases[] = {
        {"labelled exfat volume", MakeInfo('R', 256ULL << 20, 0), CLI_FS_EXFAT, "Work", "",
         "Work         256.0 MB   exfat  R:           R:\\                          0 KB         \n"},
        {"no label shows the letter", MakeInfo('S', 4ULL << 30, 3ULL << 20), CLI_FS_NTFS, "", "",
         "S            4.0 GB     ntfs   S:           S:\\                          3.0 MB       \n"},
        {"image-backed", MakeInfo('M', 1ULL << 30, 1ULL << 30), CLI_FS_FAT32, "", "C:\\images\\scratch.img",
         "M            1.0 GB     fat32  M:           M:\\                          1.0 GB       "
         "C:\\images\\scratch.img\n"},
        {"no letter", MakeInfo(0, 64ULL << 20, 0), CLI_FS_RAW, "", "",
         "             64.0 MB    raw                                              0 KB         \n"},
        {"letters removed: the kept letter is not shown", Unlettered(MakeInfo('L', 64ULL << 20, 0)), CLI_FS_RAW, "", "",
         "             64.0 MB    raw                                              0 KB         \n"},
        {"long label is not cut", MakeInfo('T', 2ULL << 40, 0), CLI_FS_NTFS, "AVeryLongLabelName", "",
         "AVeryLongLabelName 2.0 TB     ntfs   T:           T:\\                          0 KB         \n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CliFormatListLine(CliMakeListRow(c.Info, c.FsCode, c.Label, c.Image)), c.Expected) << c.Name;
}

TEST(CliOutput, StatusLines) {
    TvapiVolumeInfo info = MakeInfo('R', 256ULL << 20, 6ULL << 20);
    // These two bits make up the flags expected below: 4 and 8 give 0x000c. The memory, listed and
    // letter bits set by MakeInfo add nothing.
    info.State |= TV_STATE_STORE_STATISTICS | TV_STATE_STORE_DISCARDS;
    // The counters all differ, so a line that showed the wrong one would fail. The page count
    // comes from here and not from the bytes: 3 pages beside 6.0 MB.
    info.AllocatedChunks = 3;
    info.ReleasedChunks = 7;
    info.ReleasePasses = 12;
    info.ReleasedBytes = 999; // not shown
    // Without a failure record the text ends at the flags and has no line about the last save.
    EXPECT_EQ(CliFormatStatus('R', info, CLI_FS_EXFAT), "Disk [R]:\n"
                                                        "  Device:          R:\n"
                                                        "  Virtual size:    256.0 MB (268435456 bytes)\n"
                                                        "  Allocated:       6.0 MB (3 pages)\n"
                                                        "  File system:     exfat\n"
                                                        "  Mount point:     R:\\\n"
                                                        "  GC freed:        7 pages\n"
                                                        "  GC passes:       12\n"
                                                        "  Flags:           0x000c\n");
    // The last failed save, by its reason where the status gives one.
    struct SaveCase {
        ULONG Status;
        const char *Line;
    };
    // The first three statuses are put into words; the last one has none, so its number leads the
    // message.
    const SaveCase saves[] = {
        {0xC000007F, "failed: not enough space on the disk that holds the file (status 0xC000007F, into "
                     "C:\\work\\r.img)"},
        {0xC0000022, "failed: Permission denied (status 0xC0000022, into C:\\work\\r.img)"},
        {0xC000003A, "failed: not found (status 0xC000003A, into C:\\work\\r.img)"},
        {0xC0000185, "failed with status 0xC0000185 (into C:\\work\\r.img)"},
    };
    for (const SaveCase &c : saves) {
        CliSaveFailure failure;
        failure.Status = c.Status;
        failure.Target = "C:\\work\\r.img";
        std::string withFailure = CliFormatStatus('R', info, CLI_FS_EXFAT, &failure);
        // Comparing from the flags line to the end leaves out the part checked above and proves
        // that the save line comes last. If the flags line were missing, substr would throw and
        // the test would fail.
        EXPECT_EQ(withFailure.substr(withFailure.find("  Flags:")),
                  std::string("  Flags:           0x000c\n  Last save:       ") + c.Line + "\n");
    }
}

// The printed flags are a selection and not the raw state: a state without the two store bits
// gives 0, and with both the result is 4 + 8 = 12.
TEST(CliOutput, StatusFlags) {
    EXPECT_EQ(CliStatusFlags(0), 0u);
    EXPECT_EQ(CliStatusFlags(TV_STATE_MEMORY | TV_STATE_HAS_LETTERS), 0u);
    EXPECT_EQ(CliStatusFlags(TV_STATE_STORE_STATISTICS), 4u);
    EXPECT_EQ(CliStatusFlags(TV_STATE_STORE_STATISTICS | TV_STATE_STORE_DISCARDS), 12u);
}

} // namespace
