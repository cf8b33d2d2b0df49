// The formatter's plan: every request the writers would refuse is refused by FmtCheckRange
// with the writer's own status and without a single write, and FAT volume labels follow the
// short-name rules that mkfs.fat and fsck.fat hold them to.
#include <gtest/gtest.h>

#include "fat_label.h"
#include "format.h"
#include "format_status.h"
#include "format_test_support.h"

using namespace fmttest;

namespace {

using FormatPlan = EngineTest;

// One request for the formatter and the status it must give. Name goes only into failure messages,
// so it should say which limit the row probes. Label may be null, as in the wipe rows.
struct PlanCase {
    const char *Name;
    // Packed by the Spec helper: the file-system code in the low 16 bits and the cluster exponent
    // from bit 16 up. Spec(3, 16) is 0x00100003, NTFS with clusters of 2^16 bytes; exponent 0
    // leaves the cluster size to the formatter.
    ULONG Spec;
    USHORT SectorSize;
    ULONGLONG Length;
    const char *Label;
    NTSTATUS Expected;
};

// Rows are meant to break one rule each, since a second broken rule could hide which check gave
// the status. The 1536-byte-sector row, for instance, spans 61,440,000 bytes, well above the 5 MiB
// minimum. The status for an overlong label depends on the file system: 12 characters give
// STATUS_INVALID_PARAMETER on FAT16 but STATUS_INVALID_VOLUME_LABEL on exFAT.
const PlanCase kRefused[] = {
    {"cluster exponent 8", Spec(1, 8), 512, 64 * kMiB, "A", STATUS_INVALID_PARAMETER},
    {"cluster exponent 26", Spec(4, 26), 512, 64 * kMiB, "A", STATUS_INVALID_PARAMETER},
    {"file-system code 5", Spec(5), 512, 64 * kMiB, "A", STATUS_INVALID_PARAMETER},
    {"wipe without a sector size", Spec(0), 0, 64 * kMiB, nullptr, STATUS_INVALID_PARAMETER},
    {"FAT16 above 2 GiB", Spec(1), 512, 2 * kGiB + 512, "A", STATUS_INVALID_PARAMETER},
    {"FAT16 below 1536 bytes", Spec(1), 512, 1024, "A", STATUS_INVALID_PARAMETER},
    {"FAT16 of 33 sectors", Spec(1), 512, 33 * 512, "A", STATUS_INVALID_PARAMETER},
    {"FAT16 with 64 KiB clusters of 512-byte sectors", Spec(1, 17), 512, 64 * kMiB, "A", STATUS_INVALID_PARAMETER},
    {"FAT16 default on 4096-byte sectors", Spec(1), 4096, 64 * kMiB, "A", STATUS_VOLMGR_DISK_SECTOR_SIZE_INVALID},
    {"FAT16 label of 12 characters", Spec(1), 512, 64 * kMiB, "TWELVE CHARS", STATUS_INVALID_PARAMETER},
    {"FAT16 label with a dot", Spec(1), 512, 64 * kMiB, "my.disk", STATUS_INVALID_VOLUME_LABEL},
    {"FAT32 above 2 GiB on 4096-byte sectors", Spec(2), 4096, 3 * kGiB, "A", STATUS_INVALID_PARAMETER},
    {"FAT32 label with wildcards", Spec(2), 512, 256 * kMiB, "*?/:", STATUS_INVALID_VOLUME_LABEL},
    {"NTFS with 128 KiB clusters", Spec(3, 17), 512, 256 * kMiB, "A", STATUS_INVALID_PARAMETER},
    {"NTFS below 5 MiB", Spec(3), 512, 4 * kMiB, "A", STATUS_INVALID_PARAMETER},
    {"NTFS label of 33 characters", Spec(3), 512, 64 * kMiB, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456",
     STATUS_INVALID_VOLUME_LABEL},
    {"NTFS on 1536-byte sectors", Spec(3), 1536, 1536 * 40000, "A", STATUS_INVALID_PARAMETER},
    {"exFAT below 1 MiB", Spec(4), 512, kMiB - 512, "A", STATUS_INVALID_PARAMETER},
    {"exFAT label of 12 characters", Spec(4), 512, 64 * kMiB, "TWELVE CHARS", STATUS_INVALID_VOLUME_LABEL},
    {"exFAT clusters above 32 MiB", Spec(4, 26), 512, 64 * kMiB, "A", STATUS_INVALID_PARAMETER},
};

// The allowed side of limits probed in kRefused: 2 GiB exactly against one sector more, NTFS
// clusters of 2^16 bytes against 2^17, 11 exFAT label characters against 12. An empty wipe passes
// even with sector size 0, which a wipe of 64 MiB does not.
const PlanCase kAccepted[] = {
    {"wipe of an empty range", Spec(0), 0, 0, nullptr, STATUS_SUCCESS},
    {"FAT32 too small for FAT32 becomes FAT16", Spec(2), 512, 32 * kMiB, "A", STATUS_SUCCESS},
    {"FAT16 of exactly 2 GiB", Spec(1), 512, 2 * kGiB, "A", STATUS_SUCCESS},
    {"NTFS with 64 KiB clusters", Spec(3, 16), 512, 256 * kMiB, "A", STATUS_SUCCESS},
    {"exFAT with an 11-character label", Spec(4), 512, 64 * kMiB, "ELEVENCHARS", STATUS_SUCCESS},
};

TEST_F(FormatPlan, RefusedRequestsAreRefusedWithTheWritersStatusAndWriteNothing) {
    for (const PlanCase &c : kRefused) {
        EXPECT_EQ(FmtCheckRange(c.Spec, c.SectorSize, c.Length, c.Label), c.Expected) << c.Name;
        // The target holds no bytes while c.Length still carries the requested size, so the rows
        // of 2 GiB and more cost no memory. A formatter that got as far as a non-empty transfer
        // would receive STATUS_END_OF_FILE from Io instead of the expected status.
        MemoryTarget volume(0);
        EXPECT_EQ(FmtFormatRange(c.Spec, c.SectorSize, MemoryTarget::Io, &volume, c.Length, c.Label), c.Expected)
            << c.Name;
        EXPECT_EQ(volume.Writes, 0u) << c.Name;
    }
    // Only the check runs here; no volume is formatted for these rows.
    for (const PlanCase &c : kAccepted) {
        EXPECT_EQ(FmtCheckRange(c.Spec, c.SectorSize, c.Length, c.Label), STATUS_SUCCESS) << c.Name;
    }
}

// Hex escapes take every hex digit that follows, so the literals with \xE5 before ABC and \x01
// before B are split in two; joined, they would name a different character. TWELVE CHARS holds no
// forbidden character, so its length alone refuses it.
TEST_F(FormatPlan, FatLabelsFollowTheShortNameRules) {
    struct Case {
        const char *Label;
        NTSTATUS Expected;
    } cases[] = {
        {nullptr, STATUS_SUCCESS},
        {"", STATUS_SUCCESS},
        {"WORK", STATUS_SUCCESS},
        {"work", STATUS_SUCCESS}, // kept as given, as every other byte
        {"A B", STATUS_SUCCESS},
        {"A-B_C~!#$%&", STATUS_SUCCESS},
        {"ELEVENCHARS", STATUS_SUCCESS},
        {"CAF\xC9", STATUS_SUCCESS},
        {"A\xE5", STATUS_SUCCESS}, // only a first byte of 0xE5 marks an entry deleted
        {"TWELVE CHARS", STATUS_INVALID_PARAMETER},
        {"my.disk", STATUS_INVALID_VOLUME_LABEL},
        {"*?/:", STATUS_INVALID_VOLUME_LABEL},
        {"\xE5"
         "ABC",
         STATUS_INVALID_VOLUME_LABEL},
        {" AB", STATUS_INVALID_VOLUME_LABEL},
        {"A\x01"
         "B",
         STATUS_INVALID_VOLUME_LABEL},
        {"A\x1F", STATUS_INVALID_VOLUME_LABEL},
    };
    for (const Case &c : cases) {
        // Streaming a null char pointer is not allowed, so the null label gets a printable
        // substitute.
        EXPECT_EQ(FatCheckLabel(c.Label), c.Expected) << (c.Label == nullptr ? "(null)" : c.Label);
    }
    // Each character is tried between two letters, A*B first, so that its position cannot be the
    // reason for the refusal. Space is not in the list because it is refused only in first place.
    for (const char *forbidden = "*?.,;:/\\|+=<>[]\""; *forbidden != '\0'; ++forbidden) {
        char label[] = {'A', *forbidden, 'B', '\0'};
        EXPECT_EQ(FatCheckLabel(label), STATUS_INVALID_VOLUME_LABEL) << label;
    }
}

// The checkers agree: what the formatter accepts, mkfs.fat writes too and fsck.fat reads
// as clean on the formatter's FAT16 and FAT32; what it refuses, mkfs.fat refuses as well.
TEST_F(FormatPlan, CheckersAgreeWithTheFatLabelRules) {
    // Asked before any RunTool call, because RunTool records a failure for a missing tool where
    // this test should be skipped.
    if (!HaveTool("mkfs.fat") || !HaveTool("fsck.fat")) {
        GTEST_SKIP() << "dosfstools is not installed";
    }
    // Labels in both lists must not contain a single quote. RunTool passes its command line to a
    // shell, and the single quotes around the label keep characters such as $, & and * literal.
    const char *accepted[] = {"WORK", "work", "A B", "A-B_C~!#$%&", "ELEVENCHARS", "XY(1)@{}^"};
    const char *refused[] = {"my.disk",
                             "*?/:",
                             " AB",
                             "A+B",
                             "A[B]",
                             "A\"B",
                             "A\x01"
                             "B"};
    const struct {
        ULONG Spec;
        ULONGLONG Size;
    } layouts[] = {{Spec(1), 64 * kMiB}, {Spec(2), 64 * kMiB}};
    for (const char *label : accepted) {
        for (const auto &layout : layouts) {
            SparseImage image(layout.Size);
            // Stops the test on failure, since the checker's report on a half-written volume would
            // only mislead.
            ASSERT_EQ(FmtFormatRange(layout.Spec, 512, SparseImage::Io, &image, layout.Size, label), STATUS_SUCCESS)
                << label;
            std::string output;
            EXPECT_TRUE(FsckFatClean(image.Path(), &output)) << label << "\n" << output;
        }
        // mkfs.fat gets an image of its own, so it starts from an empty file and not from the
        // formatter's volume.
        SparseImage reference(64 * kMiB);
        EXPECT_EQ(RunTool("mkfs.fat", "-F 16 -n '" + std::string(label) + "' '" + reference.Path() + "'").Exit, 0)
            << label;
    }
    for (const char *label : refused) {
        EXPECT_EQ(FatCheckLabel(label), STATUS_INVALID_VOLUME_LABEL) << label;
        SparseImage reference(64 * kMiB);
        EXPECT_NE(RunTool("mkfs.fat", "-F 16 -n '" + std::string(label) + "' '" + reference.Path() + "'").Exit, 0)
            << label;
    }
}

} // namespace
