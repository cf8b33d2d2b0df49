// The main window's parts that need no window: the status page, the TEMP checks, the actions'
// rules and captions, the saved layout and the settings in the user's hive.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "action_rules.h"
#include "disk_list_texts.h"
#include "settings_store.h"
#include "status_page.h"
#include "temp_folders.h"
#include "test_env.h"
#include "wide_text.h"
#include "window_layout.h"

namespace mgr {
namespace {

// Checks the functions behind the main window by what they return, without creating a window. The
// tests for the status page, TEMP folders, actions, layout and disk list pass literal input to
// functions and compare the resulting strings, sizes or flags. The settings tests go through
// storage instead: their fixture points the configuration directory at a folder of this process,
// then one TMainSettings saves and another object or a registry call reads the result back. Order
// matters there, because a Save writes nothing until that object has been loaded.
constexpr uint64_t GiB = 1ull << 30, MiB = 1ull << 20;

// The part in use is what remains: 16 - 3 - 4 = 9 GiB. The expected weights are the whole
// percentages plus one: 4 of 16 is 25 and gives 26, 3 of 16 is 18.75 and gives 19, 9 of 16 is
// 56.25 and gives 57. The added one keeps a segment visible at 0 percent.
TEST(StatusPage, MemoryBarSharesTheMemory) {
    // 16 GiB, 4 held by disks, 3 available: 4.0, 3.0 and 9.0 GB growing 26, 19 and 57.
    EXPECT_EQ(BuildSegmentsBar(16 * GiB, 3 * GiB, 4 * GiB),
              "<div class=\"seg\"><i class=\"disk\" style=\"flex-grow:26\">4.0 GB</i>"
              "<i class=\"free\" style=\"flex-grow:19\">Free: 3.0 GB</i>"
              "<i class=\"used\" style=\"flex-grow:57\">In Use: 9.0 GB</i></div>");
    // Little free memory, no disks; a failed query still grows each segment 1.
    std::string low = BuildSegmentsBar(8 * GiB, GiB / 2, 0);
    // Half of 8 GiB is 6.25 percent, which already counts as low.
    EXPECT_NE(low.find("class=\"free low\""), std::string::npos);
    // With nothing held by disks the segment is left out altogether, not drawn with weight 1.
    EXPECT_EQ(low.find("class=\"disk\""), std::string::npos);
    EXPECT_EQ(BuildSegmentsBar(0, 0, 0), "<div class=\"seg\"><i class=\"free low\" style=\"flex-grow:1\">Free: 0.0 "
                                         "GB</i><i class=\"used\" style=\"flex-grow:1\">In Use: 0.0 GB</i></div>");
}

TEST(StatusPage, FiguresOfOneTick) {
    // With Speed set, a figure below 1 MB/s is dropped, so 512 KiB each way gives an empty string
    // and a lone write shows only its down arrow. Without it the figures are totals: both are
    // shown as soon as one is not zero, hence the "0 MB" beside 5 MB, and nothing appears while
    // both are zero.
    struct {
        uint64_t Read, Write;
        bool Speed;
        const char *Html;
    } cases[] = {
        {512 * 1024, 512 * 1024, true, ""},
        {0, 2 * MiB, true, "<span><span class=\"tag\">SSD</span>\xE2\x96\xBC<b>2 MB/s</b></span>"},
        {3 * MiB, 2 * GiB, true,
         "<span><span class=\"tag\">SSD</span>\xE2\x96\xB2<b>3 MB/s</b> \xE2\x96\xBC<b>2 GB/s</b></span>"},
        {0, 0, false, ""},
        {0, 5 * MiB, false,
         "<span><span class=\"tag\">SSD</span>\xE2\x96\xB2<b>0 MB</b> \xE2\x96\xBC<b>5 MB</b></span>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatIoPair("SSD", c.Read, c.Write, c.Speed), c.Html) << c.Read << " " << c.Write;
    // The first tick after a start or a pause, and a counter that went back, show nothing.
    EXPECT_EQ(TickFigure(0, 5000), 0u);
    // The values are unsigned, so a plain 5000 - 6000 would wrap to an enormous figure.
    EXPECT_EQ(TickFigure(6000, 5000), 0u);
    EXPECT_EQ(TickFigure(1000, 5000), 4000u);
}

TEST(StatusPage, ErrorWinsOverTheStatistics) {
    // The first argument goes into the page as markup, while the error is escaped, so its angle
    // brackets show as text. The statistics line is absent from the result, not merely hidden.
    EXPECT_EQ(BuildStatusPage("B", "No <engine>", "line"),
              "<div class=\"bar\">B<div class=\"line\"><span class=\"notice\">No &lt;engine&gt;</span></div></div>");
    EXPECT_EQ(BuildStatusPage("B", "", "line"),
              "<div class=\"bar\">B<div class=\"line\"><a class=\"act\" href=\"ardeno:stats\">line</a></div></div>");
    // With neither an error nor a line there must be no empty link left to click.
    EXPECT_EQ(BuildStatusPage("B", "", ""), "<div class=\"bar\">B<div class=\"line\"></div></div>");
}

TEST(TempFolders, OnlyTheRootOfAMemoryDiskWarns) {
    // The predicate knows only the upper-case letter, so the "r:\" case passes only if the letter
    // is converted before it is asked.
    auto memoryR = [](char16_t letter) { return letter == u'R'; };
    // A bare drive and one with either kind of separator, even a doubled one, all count as the
    // root.
    for (const char *root : {"R:", "R:\\", "r:\\", "R:/", "R:\\\\"})
        EXPECT_TRUE(IsTempValueAtVolumeRoot(root, memoryR)) << root;
    // A folder on the disk is no root, with or without a trailing separator.
    for (const char *other : {"R:\\TEMP", "R:\\TEMP\\", "S:\\", "", "R", "\\\\server\\share\\"})
        EXPECT_FALSE(IsTempValueAtVolumeRoot(other, memoryR)) << other;
    // Only the drive letters are compared, without regard to case; the folder behind them plays no
    // part. An empty path has no drive and matches nothing.
    EXPECT_TRUE(SameDrive("r:\\temp", "R:\\"));
    EXPECT_FALSE(SameDrive("C:\\temp", "R:\\"));
    EXPECT_FALSE(SameDrive("", "R:\\"));
}

TEST(ActionRules, RightsAndSelection) {
    // The first flag tells whether the start succeeded, and the next two are alternative rights,
    // of which one is enough. The numbers end with the selected disks and the mounted ones among
    // them.
    TActionContext c{true, true, false, 2, 2, 1};
    // Two selected, one mounted: neither mount nor unmount; delete and properties are fine.
    EXPECT_FALSE(IsActionEnabled(TEnableRule::IfSelectedAndUnmounted, c));
    EXPECT_FALSE(IsActionEnabled(TEnableRule::IfSelectedAndMounted, c));
    EXPECT_TRUE(IsActionEnabled(TEnableRule::IfSelected, c));
    EXPECT_FALSE(IsActionEnabled(TEnableRule::IfOneMounted, c));
    // The mounted count stays at 1, so the selection is now exactly one disk and that disk is
    // mounted.
    c.Selected = 1;
    EXPECT_TRUE(IsActionEnabled(TEnableRule::IfOneMounted, c));
    // A standard user without the engine's user access, or a failed start, keeps only the
    // actions that always work.
    for (TActionContext denied :
         {TActionContext{true, false, false, 2, 1, 1}, TActionContext{false, true, true, 0, 0, 0}}) {
        EXPECT_TRUE(IsActionEnabled(TEnableRule::Always, denied));
        // The first context fails for want of both rights although a mounted disk is selected, the
        // second because of the failed start although both rights are there. The rules must
        // therefore test these flags before looking at any count.
        for (TEnableRule rule : {TEnableRule::Change, TEnableRule::IfSelected, TEnableRule::IfNotEmpty,
                                 TEnableRule::IfSelectedAndMounted, TEnableRule::IfOneMounted})
            EXPECT_FALSE(IsActionEnabled(rule, denied));
    }
    // The third flag alone is enough for a change, even with an empty list.
    EXPECT_TRUE(IsActionEnabled(TEnableRule::Change, TActionContext{true, false, true, 0, 0, 0}));
}

TEST(ActionRules, CleanCaptions) {
    EXPECT_EQ(CleanActionCaption("&Add..."), "Add");
    // A doubled ampersand stands for a literal one and must survive, whereas a single one only
    // marks the hot key. The trailing bytes are the one-character ellipsis, which is dropped just
    // like three dots.
    EXPECT_EQ(CleanActionCaption("Save && Go\xE2\x80\xA6"), "Save & Go");
    EXPECT_EQ(CleanActionCaption("&Disk"), "Disk");
    EXPECT_EQ(StripHotKeys("a&&b&c"), "a&bc");
}

// Saved sizes are in 96-DPI units and are scaled on restoring: 800 x 500 at 144 DPI becomes 1200 x
// 750. The third argument, the height to fall back on, is already in pixels, so 630 stays 630
// while the default width grows from 680 to 1020. A size larger than the work area is cut down to
// it.
TEST(WindowLayout, SavedSizeAndColumns) {
    const tvui::TRect work = tvui::TRect::Bounds(0, 0, 1280, 800);
    // A saved width of 479 resets the width even with a valid height.
    EXPECT_EQ(RestoredWindowSize(479, 600, 420, 96, work), (tvui::TSize{680, 420}));
    EXPECT_EQ(RestoredWindowSize(800, 239, 630, 144, work), (tvui::TSize{1020, 630}));
    EXPECT_EQ(RestoredWindowSize(800, 500, 420, 144, work), (tvui::TSize{1200, 750}));
    EXPECT_EQ(RestoredWindowSize(2000, 1000, 420, 96, work), (tvui::TSize{1280, 800}));
    // Halves round up: 125 * 1.5 = 187.5 gives 188 and 75 * 1.5 = 112.5 gives 113.
    EXPECT_EQ(RestoredColumnWidths({40, 100, 125, 100, 75, 150}, 6, 144),
              (std::vector<int32_t>{60, 150, 188, 150, 113, 225}));
    // One column saved 23 wide, or a different count, sizes them all to the headers.
    EXPECT_FALSE(RestoredColumnWidths({40, 23, 125, 100, 75, 150}, 6, 96));
    EXPECT_FALSE(RestoredColumnWidths({40, 100}, 6, 96));
    // 680 becomes 1020 and then 680 again, so saving and restoring at the same DPI does not make
    // the window creep.
    EXPECT_EQ(ScaleTo96(ScaleFrom96(680, 144), 144), 680);
}

TEST(DiskList, CellTexts) {
    TUserVolume disk;
    disk.SetLetter(u'r');
    disk.Size = 256ull << 20;
    disk.FileSystem = fsExFAT;
    disk.Mountable = true;
    EXPECT_EQ(DiskCellText(disk, dcLetter, nullptr, 0), "R:");
    EXPECT_EQ(DiskCellText(disk, dcSize, nullptr, 0), "256 MB");
    // Without a volume space there is nothing to measure, so the usage cell stays empty.
    EXPECT_EQ(DiskCellText(disk, dcUsage, nullptr, 0), "");
    EXPECT_EQ(DiskCellText(disk, dcFileSystem, nullptr, 0), "exFAT");
    // A file system that reports more than the definition: the disk was grown.
    TVolumeSpace grown{1 << 20, 512ull << 20};
    // The cell keeps the defined 256 MB and adds only the arrow; the reported 512 MB is not shown
    // as the size.
    EXPECT_EQ(DiskCellText(disk, dcSize, &grown, 0), "256 MB \xE2\x96\xB2");
    TVolumeSpace same{1 << 20, 256ull << 20};
    EXPECT_EQ(DiskCellText(disk, dcSize, &same, 0), "256 MB");

    disk.Dynamic = disk.Trim = disk.SaveToImage = disk.NumaSpecified = true;
    disk.NumaNode = 1;
    disk.Mountable = false;
    // The node number follows its N directly, and the closing M marks a disk that is not
    // mountable.
    EXPECT_EQ(DiskCellText(disk, dcFlags, nullptr, 0), "DTPN1M");
    disk.Compression = disk.HddEmulation = true;
    disk.Mountable = true;
    // C and H take their places before N whatever the order in which the fields were set, and M is
    // gone because the disk is mountable again.
    EXPECT_EQ(DiskFlagsText(disk), "DTPCHN1");

    // Times are counted in days, so a minute is 1/1440. In place of a time, -1 means that saving
    // is under way and 0 that no time is known.
    const double now = 46000.5, minute = 1.0 / (24 * 60);
    EXPECT_EQ(ImageCellText("", -1, now), "");
    EXPECT_EQ(ImageCellText("C:\\r.img", 0, now), "C:\\r.img");
    EXPECT_EQ(ImageCellText("C:\\r.img", -1, now), "C:\\r.img: Saving to image...");
    EXPECT_EQ(ImageCellText("C:\\r.img", now - 0.5 * minute, now), "C:\\r.img: Last updated just now");
    // The fraction is dropped, and 5.2 instead of an exact 5 keeps floating-point error from
    // turning the answer into 4.
    EXPECT_EQ(ImageCellText("C:\\r.img", now - 5.2 * minute, now), "C:\\r.img: Last updated 5 min ago");
}

TEST(DiskList, UsageBar) {
    // The first argument is the free space, so 0 free of 1000 is a full disk.
    EXPECT_EQ(UsagePercent(0, 1000), 100);
    EXPECT_EQ(UsagePercent(1000, 1000), 0);
    // More free space than the total must give 0, not a negative or wrapped percentage.
    EXPECT_EQ(UsagePercent(2000, 1000), 0);
    // 667 of 1000 used is 66.7 percent, which rounds to 67.
    EXPECT_EQ(UsagePercent(333, 1000), 67);
    // A total of zero must not be divided by.
    EXPECT_EQ(UsagePercent(0, 0), 0);
    // The bar is inset by 1 pixel at the sides and 5 above and below: 125 - 2 = 123 wide and 22 -
    // 10 = 12 high.
    EXPECT_EQ(UsageBarRect(tvui::TRect::Bounds(10, 20, 125, 22)), tvui::TRect::Bounds(11, 25, 123, 12));
    // A cell 6 pixels high or less, or 4 wide or less, paints nothing.
    EXPECT_FALSE(UsageBarRect(tvui::TRect::Bounds(0, 0, 125, 12)));
    EXPECT_FALSE(UsageBarRect(tvui::TRect::Bounds(0, 0, 4, 22)));
    EXPECT_EQ(UsageGradient(false).Middle, 0xFFCC00u);
    EXPECT_EQ(UsageGradient(true).End, 0xCC3A00u);
}

// Gives each settings test an empty configuration folder. The process id in its name keeps test
// programs that run at the same time apart.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = std::filesystem::temp_directory_path() / ("mgrgui-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    std::filesystem::path Folder;
    // Members are built before SetUp runs, when Folder is still empty, so the path is worked out
    // again here. Both expressions must stay the same, or TearDown would leave the written
    // settings behind for the next test.
    testing::TEnv Config{
        "XDG_CONFIG_HOME",
        (std::filesystem::temp_directory_path() / ("mgrgui-" + std::to_string(::getpid())) / "config").string()};
};

TEST_F(Settings, DefaultsThenWhatWasSaved) {
    TMainSettings fresh;
    fresh.Load(6, "German");
    EXPECT_TRUE(fresh.StatSpeed);
    EXPECT_EQ(fresh.Language, "German");
    EXPECT_EQ(fresh.ViewWidth, 0);
    EXPECT_EQ(fresh.ColumnWidths, std::vector<int32_t>(6, 0));
    fresh.StatSpeed = false;
    fresh.TrayIconStyle = 2;
    fresh.ColumnWidths[1] = 100;
    fresh.Save();

    TSettingsStore store;
    // A width never restored and a column never measured are not written.
    EXPECT_EQ(store.ReadString("General", "ViewWidth", "none"), "none");
    EXPECT_EQ(store.ReadString("Columns", "0", "none"), "none");
    EXPECT_EQ(store.ReadString("General", "StatSpeed", ""), "0");
    TMainSettings again;
    // The language passed to Load is only a default: the saved "German" wins over "English".
    again.Load(6, "English");
    EXPECT_FALSE(again.StatSpeed);
    EXPECT_EQ(again.TrayIconStyle, 2);
    EXPECT_EQ(again.Language, "German");
    EXPECT_EQ(again.ColumnWidths[1], 100);
}

TEST_F(Settings, NumbersStayNumbersAndNothingIsWrittenBeforeALoad) {
    {
        TSettingsStore store;
        HKEY general = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Wide(std::string(TSettingsStore::kKey) + "\\General").c_str(), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &general, nullptr),
                  ERROR_SUCCESS);
        // Plants the value as a number by way of the registry itself, so that the later Save meets
        // an existing REG_DWORD.
        DWORD one = 1;
        RegSetValueExW(general, u"TrayIconStyle", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one);
        RegCloseKey(general);
    }
    TMainSettings notLoaded;
    notLoaded.TrayIconStyle = 2;
    // If this Save wrote anything, the stored 1 would become 2 and the Load below would show it.
    notLoaded.Save();
    TMainSettings loaded;
    loaded.Load(6, "English");
    EXPECT_EQ(loaded.TrayIconStyle, 1);
    loaded.TrayIconStyle = 2;
    loaded.Save();
    HKEY general = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(std::string(TSettingsStore::kKey) + "\\General").c_str(), 0,
                            KEY_READ, &general),
              ERROR_SUCCESS);
    // The size is read as well as written by the query: it must hold the buffer's size before the
    // call.
    DWORD type = 0, value = 0, size = sizeof value;
    RegQueryValueExW(general, u"TrayIconStyle", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(general);
    // The changed value has to keep the type it was found with; text in its place would fail here
    // even if it read "2".
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 2u);
}

} // namespace
} // namespace mgr
