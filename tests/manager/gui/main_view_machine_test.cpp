// The main window in a real window: first with no engine to reach (the error in the status view,
// only the actions that need no start-up enabled), then against a machine started by the test,
// where disks are mounted, written, unmounted and deleted through the window's actions and each
// step is checked with tvcmd. Screenshots of each step go to the test's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "auto_start.h"
#include "components/loop/application.h"
#include "display_test_support.h"
#include "e2e_support.h"
#include "svg_startup.h"
#include "common.h"
#include "components/forms/screen.h"
#include "add_disk.h"
#include "main_view.h"
#include "mounted_images.h"
#include "resize_volume.h"
#include "message_box.h"
#include "settings_store.h"
#include "treegrid/header.h"
#include "status_page.h"
#include "test_env.h"
#include "test_host.h"
#include "gui_test_support.h"
#include "main_view_test_support.h"

namespace mgr {
namespace {

namespace fs = std::filesystem;
using mgr::testing::ClickRow;
using mgr::testing::RowOf;
using tvui::testing::PumpUntil;

class MainViewEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Root = MakeTempFolder("mgrview");
        ASSERT_FALSE(Root.empty());
        ::setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (Root + "/data").c_str(), 1);
        // Inline SVG in the pages (the status view's icons).
        zendra::ZendraSvgStartup();
        InitGuiCommon();
    }
    void TearDown() override {
        DisconnectEngine();
        if (Host)
            Host->Stop();
        Host.reset();
        fs::remove_all(Root);
    }
    static std::string Root;
    static std::unique_ptr<e2e::Machine> Host;
};
std::string MainViewEnvironment::Root;
std::unique_ptr<e2e::Machine> MainViewEnvironment::Host;
const ::testing::Environment *const gEnvironment = ::testing::AddGlobalTestEnvironment(new MainViewEnvironment);

// TV_SCREENSHOT_DIR keeps the pictures for a person to look at; else they go with the test's folder.
std::string ShotPath(const std::string &name) {
    const char *dir = std::getenv("TV_SCREENSHOT_DIR");
    return (dir && *dir ? std::string(dir) : MainViewEnvironment::Root) + "/mainview-" + name + ".png";
}

void Shoot(TfmMainView &view, const std::string &name) {
    tvui::Application.ProcessMessages();
    GdkWindow *window = gtk_widget_get_window(view.Native().Outer);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(tvui::testing::Screenshot(gdk_x11_window_get_xid(window), ShotPath(name)));
}

// Answers the message boxes as a person would: each box that shows is read and one of its buttons
// pressed (the next of Answers, else its last, the cautious one). Boxes are looked for whenever
// input goes idle and every 250 ms, inside their modal loops too.
class TBoxAnswers {
public:
    TBoxAnswers() {
        tvui::Application.AddIdleHandler(this, [this] {
            for (tvui::TForm *form : tvui::Screen.GetForms()) {
                if (!form->IsModal() || form->GetModalResult() != tvui::mrNone)
                    continue;
                auto *box = dynamic_cast<TfmBox *>(form);
                if (!box) {
                    if (OnDialog)
                        OnDialog(*form);
                    continue;
                }
                if (box->ButtonCount() == 0)
                    continue;
                Texts.push_back(box->CopyText());
                size_t button = box->ButtonCount() - 1;
                if (!Answers.empty()) {
                    button = std::min(Answers.front(), button);
                    Answers.erase(Answers.begin());
                }
                box->Button(button).Click();
            }
        });
    }
    ~TBoxAnswers() { tvui::Application.RemoveIdleHandler(this); }
    bool Saw(const std::string &text) const {
        for (const std::string &t : Texts)
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<size_t> Answers;
    std::vector<std::string> Texts;
    // Any other modal window that shows (a dialog), for the test to fill in and close.
    std::function<void(tvui::TForm &)> OnDialog;
};

// A disk defined in the window's list, not mounted.
TUserVolume &AddDisk(TfmMainView &view, char16_t letter, ULONGLONG size, TFileSystem fileSystem, bool dynamic = false) {
    auto made = std::make_unique<TUserVolume>();
    made->SetLetter(letter);
    made->Size = size;
    made->FileSystem = fileSystem;
    made->Dynamic = dynamic;
    TUserVolume &disk = *made;
    view.Volumes().Add(std::move(made));
    return disk;
}

// The colour (0xRRGGBB) at a point of the list's client area in the window's screenshot.
uint32_t ShotPixel(TfmMainView &view, const std::string &shot, tvui::TPoint inList) {
    gint originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(view.Native().Outer), &originX, &originY);
    const tvui::TPoint p = view.DiskList().ClientToScreen(inList);
    GdkPixbuf *picture = gdk_pixbuf_new_from_file(ShotPath(shot).c_str(), nullptr);
    if (!picture)
        return 0xFFFFFFFFu;
    const int x = p.X - originX, y = p.Y - originY;
    uint32_t rgb = 0xFFFFFFFFu;
    if (x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(picture) && y < gdk_pixbuf_get_height(picture)) {
        const guchar *at = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                           x * gdk_pixbuf_get_n_channels(picture);
        rgb = (uint32_t{at[0]} << 16) | (uint32_t{at[1]} << 8) | at[2];
    }
    g_object_unref(picture);
    return rgb;
}

// Whether a line of the list shows on the screen what a full repaint of the list draws there.
bool ListShowsItsRepaint(TfmMainView &view, const std::string &shot, int32_t y) {
    const size_t differ = testing::PixelsARepaintChanges(view, view.DiskList(), ShotPath(shot), y);
    EXPECT_EQ(differ, 0u) << shot << ": pixels at y " << y << " that a repaint changes";
    return differ == 0;
}

std::set<std::string> EnabledActions(TfmMainView &view) {
    view.Actions().UpdateActions();
    std::set<std::string> enabled;
    for (tvui::TAction *action : view.Actions().GetActions())
        if (action->GetEnabled())
            enabled.insert(action->Name);
    return enabled;
}

TEST(MainView, WithoutAnEngineShowsTheErrorAndOnlyWhatNeedsNoStartUp) {
    TVUI_NEED_DISPLAY();
    // A state folder inside a file: no machine can serve it.
    std::ofstream(MainViewEnvironment::Root + "/file") << "x";
    ::setenv("TELLVANE_HOME", (MainViewEnvironment::Root + "/file/state").c_str(), 1);
    TBoxAnswers boxes;
    TfmMainView view;
    view.Show();
    ASSERT_TRUE(PumpUntil([&] { return view.IsShowing(); }));
    EXPECT_FALSE(view.StartupOk());
    EXPECT_EQ(view.InitError(), "Cannot connect to the Ardeno service.");
    EXPECT_TRUE(boxes.Saw("Cannot connect to the Ardeno service."));
    EXPECT_NE(view.LastStatusPage().find("<span class=\"notice\">Cannot connect to the Ardeno service.</span>"),
              std::string::npos);
    EXPECT_EQ(EnabledActions(view),
              (std::set<std::string>{"acAbout", "acWebSite", "acUserManual", "acShowApp", "acExit"}));
    EXPECT_FALSE(view.Timer().GetEnabled());
    EXPECT_EQ(view.Volumes().Count(), 0u);
    Shoot(view, "no-engine");
    // The statistics never replace the error.
    view.UpdateStatus();
    EXPECT_NE(view.LastStatusPage().find("notice"), std::string::npos);
    // While launching at logon is on, closing hides the window and the program stays.
    GetAutoStart().SetEnabled(true);
    view.Close();
    EXPECT_FALSE(view.IsShowing());
    EXPECT_FALSE(tvui::Application.Terminated());
    GetAutoStart().SetEnabled(false);
}

class MainViewMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Folder = MainViewEnvironment::Root + "/state";
        ::setenv("TELLVANE_HOME", Folder.c_str(), 1);
        MainViewEnvironment::Host = std::make_unique<e2e::Machine>(Folder);
        ASSERT_TRUE(MainViewEnvironment::Host->Start()) << "the machine did not answer";
    }
    e2e::ProgramResult Tvcmd(const std::vector<std::string> &args) { return e2e::Tvcmd(Folder, args); }
    static std::string Folder;
};
std::string MainViewMachine::Folder;

TEST_F(MainViewMachine, DisksMountUnmountAndGoThroughTheActions) {
    TVUI_NEED_DISPLAY();
    TBoxAnswers boxes;
    TfmMainView view;
    view.Show();
    ASSERT_TRUE(PumpUntil([&] { return view.IsShowing(); }));
    ASSERT_TRUE(view.StartupOk()) << view.InitError();
    EXPECT_TRUE(view.Timer().GetEnabled());
    std::set<std::string> idle = EnabledActions(view);
    EXPECT_TRUE(idle.count("acAdd") && idle.count("acImportDisks") && idle.count("acSettings"));
    EXPECT_FALSE(idle.count("acDelete") || idle.count("acMountAll") || idle.count("acExportDisks"));

    TUserVolume &disk = AddDisk(view, u'r', 256ull << 20, fsExFAT, true);
    // The row shows the definition; the disk is not mounted yet.
    arbolix::PArbolixNode row = RowOf(view, disk);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(view.DiskList().GetText(row, dcLetter), "R:");
    EXPECT_EQ(view.DiskList().GetText(row, dcFileSystem), "exFAT");
    EXPECT_EQ(view.DiskList().GetText(row, dcFlags), "DM"); // not mounted at start-up
    EXPECT_EQ(view.DiskList().GetText(row, dcUsage), "");
    EXPECT_TRUE(EnabledActions(view).count("acMount") == 0);
    ClickRow(view, disk);
    std::set<std::string> selected = EnabledActions(view);
    EXPECT_TRUE(selected.count("acMount") && selected.count("acDelete") && selected.count("acProperties"));
    EXPECT_FALSE(selected.count("acUnmount") || selected.count("acResize") || selected.count("acSaveToImage"));

    ASSERT_TRUE(view.FindAction("acMount")->Execute());
    ASSERT_TRUE(disk.IsMounted());
    e2e::ProgramResult status = Tvcmd({"status", "R"});
    ASSERT_EQ(status.Code, 0) << status.Err;
    EXPECT_NE(status.Out.find("exfat"), std::string::npos) << status.Out;
    std::set<std::string> mounted = EnabledActions(view);
    EXPECT_TRUE(mounted.count("acUnmount") && mounted.count("acResize") && mounted.count("acSaveToImage"));
    EXPECT_FALSE(mounted.count("acMount"));

    // Mounted Images opens over the main window (the disk is no image, so its list is empty).
    bool sawImages = false;
    boxes.OnDialog = [&](tvui::TForm &form) {
        if (dynamic_cast<TfmMountedImages *>(&form)) {
            sawImages = true;
            form.Close();
        }
    };
    ASSERT_TRUE(view.FindAction("acMountedImages")->Execute());
    EXPECT_TRUE(sawImages);
    EXPECT_FALSE(boxes.Saw("not part of this build"));
    boxes.OnDialog = nullptr;

    // A file written to the drive moves the speeds of the next tick: one sample before, one
    // once the engine counted the writes.
    TEngineCounters before;
    ASSERT_TRUE(ReadEngineCounters(before));
    view.UpdateStatus();
    {
        std::ofstream file(Folder + "/drives/R/data.bin", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 16; ++i)
            file << block;
    }
    ::sync();
    ASSERT_TRUE(PumpUntil([&] {
        TEngineCounters now;
        return ReadEngineCounters(now) &&
               (now.DiskWrite - before.DiskWrite >= (2u << 20) || now.MemoryWrite - before.MemoryWrite >= (2u << 20));
    }));
    view.UpdateStatus();
    EXPECT_NE(view.LastStatusPage().find(" \xE2\x96\xBC<b>"), std::string::npos) << view.LastStatusPage();
    EXPECT_NE(view.LastStatusPage().find("href=\"ardeno:stats\""), std::string::npos);
    EXPECT_NE(view.LastStatusPage().find("class=\"disk\""), std::string::npos);
    Shoot(view, "mounted");
    // 16 MiB of 256 used: the bar's green start is painted at its left, its background beyond.
    EXPECT_EQ(view.DiskList().GetText(row, dcSize), "256 MB");
    const tvui::TRect usage = view.DiskList().GetDisplayRect(row, dcUsage, false);
    const int32_t middle = (usage.Top + usage.Bottom) / 2;
    const uint32_t used = ShotPixel(view, "mounted", {usage.Left + 3, middle});
    const uint32_t unused = ShotPixel(view, "mounted", {usage.Left + usage.Width() * 4 / 5, middle});
    EXPECT_GT((used >> 8) & 0xFF, (used >> 16) & 0xFF) << std::hex << used; // more green than red
    EXPECT_EQ(unused, 0xFFFFFFu) << std::hex << unused;

    ASSERT_TRUE(view.FindAction("acUnmount")->Execute());
    EXPECT_FALSE(disk.IsMounted());
    EXPECT_EQ(Tvcmd({"status", "R"}).Code, 1);
    // The definition stays in the engine; delete takes it away.
    TUserVolumeList stored;
    stored.LoadFromEngine();
    EXPECT_EQ(stored.Count(), 1u);
    ASSERT_TRUE(view.FindAction("acDelete")->Execute());
    EXPECT_EQ(view.Volumes().Count(), 0u);
    TUserVolumeList after;
    after.LoadFromEngine();
    EXPECT_EQ(after.Count(), 0u);
    Shoot(view, "deleted");
}

TEST_F(MainViewMachine, AMountedDiskWithoutAnImageIsNotDeletedUnasked) {
    TVUI_NEED_DISPLAY();
    TBoxAnswers boxes;
    TfmMainView view;
    view.Show();
    ASSERT_TRUE(view.StartupOk()) << view.InitError();
    TUserVolume &disk = AddDisk(view, u'S', 64ull << 20, fsFAT32);
    ASSERT_TRUE(view.MountUserVolume(disk));
    ClickRow(view, disk);
    // Cancel keeps the disk; Delete takes it with its contents.
    ASSERT_TRUE(view.FindAction("acDelete")->Execute());
    EXPECT_TRUE(boxes.Saw("everything on it will be lost"));
    EXPECT_EQ(view.Volumes().Count(), 1u);
    EXPECT_EQ(Tvcmd({"status", "S"}).Code, 0);
    // A letter changed while it stays mounted is kept apart from the live volume's.
    disk.SetLetter(u'T');
    view.Volumes().Update(disk, "S");
    EXPECT_EQ(disk.GetRootPath(), "S:\\");
    disk.RefreshState();
    EXPECT_TRUE(disk.IsMounted());
    boxes.Answers = {0};
    ClickRow(view, disk, 3); // the list's pop-up menu, closed again
    ASSERT_TRUE(PumpUntil([&] { return view.ListMenu().Showing(); }));
    view.ListMenu().Close();
    ASSERT_TRUE(view.FindAction("acDelete")->Execute());
    EXPECT_EQ(Tvcmd({"status", "S"}).Code, 1);
    EXPECT_EQ(view.Volumes().Count(), 0u);
}

TEST_F(MainViewMachine, ADiskFromTheAddDiskDialogKeepsItsFilesInItsImage) {
    TVUI_NEED_DISPLAY();
    TBoxAnswers boxes;
    TfmMainView view;
    view.Show();
    ASSERT_TRUE(view.StartupOk()) << view.InitError();
    const std::string image = MainViewEnvironment::Root + "/r.img";
    ASSERT_EQ(Tvcmd({"create-image", e2e::WindowsPath(image), "--size", "256M", "--fs", "exfat"}).Code, 0);
    // The Add Disk dialog as a user fills it: letter R, the image file, saved at shutdown.
    bool dialogShown = false;
    boxes.OnDialog = [&](tvui::TForm &form) {
        auto *dialog = dynamic_cast<TfmAddDisk *>(&form);
        if (!dialog)
            return;
        dialogShown = true;
        dialog->SelectLetter('R');
        dialog->SetImageFile(e2e::WindowsPath(image));
        dialog->SetSaveToImage(true);
        dialog->Accept();
    };
    ASSERT_TRUE(view.FindAction("acAdd")->Execute());
    EXPECT_TRUE(dialogShown);
    ASSERT_EQ(view.Volumes().Count(), 1u);
    TUserVolume &disk = view.Volumes()[0];
    ASSERT_TRUE(disk.IsMounted());
    e2e::ProgramResult status = Tvcmd({"status", "R"});
    ASSERT_EQ(status.Code, 0) << status.Err;
    EXPECT_NE(status.Out.find("exfat"), std::string::npos) << status.Out;
    std::ofstream(Folder + "/drives/R/kept.txt") << "kept in the image\n";
    ClickRow(view, disk);
    Shoot(view, "added");

    // Saved (no question: the disk saves to its image), unmounted (saving first), mounted again
    // from the image: the file is there.
    ASSERT_TRUE(view.FindAction("acSaveToImage")->Execute());
    ASSERT_TRUE(view.FindAction("acUnmount")->Execute());
    EXPECT_FALSE(disk.IsMounted());
    EXPECT_EQ(Tvcmd({"status", "R"}).Code, 1);
    ASSERT_TRUE(view.FindAction("acMount")->Execute());
    ASSERT_TRUE(disk.IsMounted());
    std::string line;
    std::getline(std::ifstream(Folder + "/drives/R/kept.txt"), line);
    EXPECT_EQ(line, "kept in the image");
    EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();

    // An image-backed disk goes without a question; its image stays.
    ASSERT_TRUE(view.FindAction("acDelete")->Execute());
    EXPECT_EQ(view.Volumes().Count(), 0u) << (boxes.Texts.empty() ? "" : boxes.Texts.back());
    EXPECT_EQ(Tvcmd({"status", "R"}).Code, 1);
    EXPECT_TRUE(fs::exists(image));
    Shoot(view, "image-deleted");
}

TEST_F(MainViewMachine, AMountedNtfsDiskGrowsThroughTheResizeDialog) {
    TVUI_NEED_DISPLAY();
    TBoxAnswers boxes;
    TfmMainView view;
    view.Show();
    ASSERT_TRUE(view.StartupOk()) << view.InitError();
    TUserVolume &disk = AddDisk(view, u'N', 64ull << 20, fsNTFS);
    ASSERT_TRUE(view.MountUserVolume(disk));
    std::ofstream(Folder + "/drives/N/note.txt") << "kept across the growth\n";
    ClickRow(view, disk);
    boxes.OnDialog = [](tvui::TForm &form) {
        if (auto *dialog = dynamic_cast<TfmResizeVolume *>(&form)) {
            dialog->cbSizeUnit.SetItemIndex(suMB);
            dialog->seNewSize.SetValue(128);
            dialog->Validate();
            dialog->Accept();
        }
    };
    ASSERT_TRUE(view.FindAction("acResize")->Execute());
    e2e::ProgramResult status = Tvcmd({"status", "N"});
    EXPECT_NE(status.Out.find("(134217728 bytes)"), std::string::npos) << status.Out;
    std::string line;
    std::getline(std::ifstream(Folder + "/drives/N/note.txt"), line);
    EXPECT_EQ(line, "kept across the growth");
    EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
    boxes.Answers = {0};
    ASSERT_TRUE(view.FindAction("acDelete")->Execute());
    EXPECT_EQ(Tvcmd({"status", "N"}).Code, 1);
}

TEST_F(MainViewMachine, TheListsColumnWidthsComeFromTheSettings) {
    TVUI_NEED_DISPLAY();
    TBoxAnswers boxes;
    const int32_t saved[] = {60, 90, 140, 90, 70, 160};
    auto writeColumns = [&](int32_t first) {
        TSettingsStore store;
        for (int i = 0; i < kDiskColumnCount; ++i)
            store.WriteInteger("Columns", std::to_string(i), i == 0 ? first : saved[i]);
    };
    auto widths = [](TfmMainView &view) {
        std::vector<int32_t> result;
        for (int i = 0; i < kDiskColumnCount; ++i)
            result.push_back(view.DiskList().Header().Columns()[i].Width());
        return result;
    };
    writeColumns(saved[0]);
    {
        TfmMainView view;
        view.Show();
        ASSERT_TRUE(PumpUntil([&] { return view.IsShowing(); }));
        // The last column takes what the window leaves.
        const std::vector<int32_t> restored = widths(view);
        EXPECT_EQ(std::vector<int32_t>(restored.begin(), restored.end() - 1),
                  std::vector<int32_t>(std::begin(saved), std::end(saved) - 1));
    }
    // One width below 24: every column but the last is sized to its header text once the list
    // paints, "Disk Usage" wider than "Size".
    writeColumns(23);
    TfmMainView view;
    TUserVolume &disk = AddDisk(view, u'T', 64ull << 20, fsFAT32);
    view.Show();
    const std::vector<int32_t> designed = widths(view);
    ASSERT_TRUE(PumpUntil([&] { return widths(view)[dcUsage] != designed[dcUsage]; }));
    const std::vector<int32_t> fitted = widths(view);
    EXPECT_GT(fitted[dcUsage], fitted[dcSize]);
    EXPECT_GT(fitted[dcFileSystem], fitted[dcFlags]);
    EXPECT_GT(fitted[dcLetter], 24);
    // The row's cells lie under their fitted headers from the first frame on.
    const tvui::TRect cell = view.DiskList().GetDisplayRect(RowOf(view, disk), dcLetter, false);
    EXPECT_TRUE(ListShowsItsRepaint(view, "fitted", (cell.Top + cell.Bottom) / 2));
}

// The visible top-level windows titled as the manager's.
int ManagerWindows() {
    FILE *pipe = ::popen("xdotool search --onlyvisible --name '^Tellvane Ardeno$' 2>/dev/null", "r");
    if (!pipe)
        return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(pipe)) != EOF;)
        lines += c == '\n';
    ::pclose(pipe);
    return lines;
}

TEST(ManagerProgram, ASecondStartHandsItsArgumentsToTheFirst) {
    TVUI_NEED_DISPLAY();
    // The windows of the tests before are gone once the server has heard of it.
    ASSERT_TRUE(PumpUntil([] { return ManagerWindows() == 0; }));
    const std::string runtime = MainViewEnvironment::Root + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    testing::TEnv runtimeDir("XDG_RUNTIME_DIR", runtime);
    // A state folder inside a file: no machine can start there.
    std::ofstream(MainViewEnvironment::Root + "/file") << "x";
    const std::string noEngine = MainViewEnvironment::Root + "/file/state";
    // Started hidden: the tray icon only, and the socket that later starts speak to.
    e2e::Background first(noEngine, e2e::ProgramPath("tvmanager"), {"/hide"});
    auto listening = [&] {
        for (const auto &entry : fs::directory_iterator(runtime))
            if (entry.path().extension() == ".sock")
                return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil(listening));
    EXPECT_EQ(ManagerWindows(), 0);
    // The second start hands "-x" over and ends without a window of its own; the first shows
    // its window.
    e2e::ProgramResult second = e2e::RunProgram(noEngine, e2e::ProgramPath("tvmanager"), {"-x"});
    EXPECT_EQ(second.Code, 0) << second.Err;
    EXPECT_TRUE(PumpUntil([] { return ManagerWindows() == 1; }));
}

} // namespace
} // namespace mgr
