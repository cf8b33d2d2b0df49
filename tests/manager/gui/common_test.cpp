// The helpers the dialogs share: sizes and speeds in two locales, the file-system size check, the
// spin ranges, the image filters and the lifetime statistics summary.
#include "common.h"
#include "format_settings.h"
#include "shared_style.h"

#include <gtest/gtest.h>

namespace mgr {
namespace {

// Checks the shared dialog helpers through the exact text and limits they produce. Sizes depend on
// a process-wide format setting, so DecimalSeparator changes it for one scope and its destructor
// puts a point back, even when a test is left early. What it restores is a fixed point, not the
// separator that was set before.
class DecimalSeparator {
public:
    // Moved in whole: GCC's Release build misreads a copy from a literal here.
    explicit DecimalSeparator(std::string separator) { FormatSettings().DecimalSeparator.swap(separator); }
    ~DecimalSeparator() { FormatSettings().DecimalSeparator = std::string(1, '.'); }
};

TEST(CommonTest, SizesAndSpeedsInTwoLocales) {
    struct Case {
        uint64_t Bytes;
        const char *Size, *SizeComma, *Speed;
    };
    const Case cases[] = {
        {64 * kMiB, "64 MB", "64 MB", "64 MB/s"},
        {1023 * kMiB, "1023 MB", "1023 MB", "1023 MB/s"},
        {kGiB, "1 GB", "1 GB", "1 GB/s"},
        {1536 * kMiB, "1.5 GB", "1,5 GB", "1.5 GB/s"},
        {kGiB + 3 * kGiB / 40, "1.1 GB", "1,1 GB", "1.1 GB/s"}, // 1.075 rounds up
        {1ull << 40, "1 TB", "1 TB", "1 TB/s"},
        {kLargestDisk, "256 TB", "256 TB", "256 TB/s"},
        {0, "0 MB", "0 MB", "0 MB/s"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FormatSize(c.Bytes), c.Size);
        EXPECT_EQ(FormatSpeed(c.Bytes), c.Speed);
    }
    // Made after the first loop, so the cases above are formatted with a point and those below
    // with a comma.
    DecimalSeparator comma(",");
    for (const Case &c : cases)
        EXPECT_EQ(FormatSize(c.Bytes), c.SizeComma);
}

TEST(CommonTest, FileSystemSizeLimits) {
    try {
        CheckFileSystemSize(fsFAT, 3 * kGiB);
        ADD_FAILURE() << "FAT of 3 GB passed";
    } catch (const EFormattedError &e) {
        EXPECT_STREQ(e.what(), "FAT requires the disk to be 64 MB to 2 GB in size");
        // ErrorHtml sets the inserted values in bold, which what() leaves plain.
        EXPECT_EQ(ErrorHtml(e), "<b>FAT</b> requires the disk to be <b>64 MB</b> to <b>2 GB</b> in size");
    }
    EXPECT_NO_THROW(CheckFileSystemSize(fsExFAT, 1ull << 40));
    EXPECT_NO_THROW(CheckFileSystemSize(fsRAW, 1));
    // The upper limit is inclusive: FAT32 takes 32 GB and refuses 33.
    EXPECT_THROW(CheckFileSystemSize(fsFAT32, 33 * kGiB), EFormattedError);
    EXPECT_THROW(CheckFileSystemSize(fsNTFS, 32 * kMiB), EFormattedError);
    EXPECT_NO_THROW(CheckFileSystemSize(fsFAT32, 32 * kGiB));
}

TEST(CommonTest, SpinRangesAndFilters) {
    // Both maxima are the same 256 TB: 262144 GB is 256 * 1024, and times 1024 again gives
    // 268435456 MB.
    EXPECT_EQ(SizeSpinRange(suGB).Maximum, 262144);
    EXPECT_EQ(SizeSpinRange(suGB).Step, 2);
    EXPECT_EQ(SizeSpinRange(suMB).Maximum, 268435456);
    EXPECT_EQ(SizeSpinRange(suMB).Step, 64);
    EXPECT_EQ(GetImageFilterNative(), "Tellvane Volume Image (*.img)|*.img|Windows Disk Image (*.vhdx)|*.vhdx");
    EXPECT_EQ(GetImageFilterAll(), "All supported images|*.img;*.vhd;*.vhdx|Tellvane Volume Image (*.img)|*.img|"
                                   "Windows Disk Image (*.vhd;*.vhdx)|*.vhd;*.vhdx");
}

TEST(CommonTest, StatisticsSummary) {
    const std::string none = StatsSummaryHtml({});
    EXPECT_EQ(none.rfind("<div class=\"note plain\"><b>Since installation, Ardeno has:</b><div class=\"stat\"><svg", 0),
              0u);
    EXPECT_NE(none.find("No activity recorded yet"), std::string::npos);
    // One counter alone, with the other three at 0, still counts as no activity.
    EXPECT_NE(StatsSummaryHtml({5 * kGiB, 0, 0, 0}).find("No activity recorded yet"), std::string::npos);
    // The summary adds the first two counters, 3 GB and 1 GB, and shows the larger of the two
    // speeds, 1.5 GB/s over 200 MB/s; only the second counter is reported as saved wear.
    const std::string busy = StatsSummaryHtml({3 * kGiB, kGiB, 200 * kMiB, 1536 * kMiB});
    EXPECT_NE(busy.find("Processed <b>4 GB</b> of data at up to <b>1.5 GB/s</b>"), std::string::npos);
    EXPECT_NE(busy.find("Saved your SSD from <b>1 GB</b> of additional wear"), std::string::npos);
    EXPECT_EQ(busy.find("No activity"), std::string::npos);
    EXPECT_EQ(busy.substr(busy.size() - 6), "</div>");
    // Without a machine the engine's key cannot be read: every counter is 0.
    const TLifetimeStatistics unread = ReadLifetimeStatistics();
    EXPECT_EQ(unread.Read + unread.Write + unread.MaxReadSpeed + unread.MaxWriteSpeed, 0u);
}

} // namespace
} // namespace mgr
