// The manager end to end as a person uses it, against a real machine the test starts: the main
// window opens, a disk is added through the Add Disk dialog by typing and clicking, a file is
// copied into its drive, the disk is saved, unmounted and mounted again with the file there,
// grown through the Resize dialog, its definition exported and imported through the File menu;
// then the real program is started, its language changed through the Help menu and its restart
// answered, and the restarted window, in the new language, mounts the disk again and deletes it.
// Every input is the X server's (xdotool), every step is checked with tvcmd, and a screenshot of
// each goes to the build tree's tests/manager-gui/ folder (or TV_SCREENSHOT_DIR). All of it runs
// twice: in the light theme, then in the dark one.
#include "add_disk.h"
#include "common.h"
#include "language.h"
#include "main_view.h"
#include "message_box.h"
#include "resize_volume.h"
#include "settings_store.h"
#include "svg_startup.h"
#include "treegrid/header.h"

#include "../machine_environment.h"
#include "e2e_support.h"

// X11's names after the engine's headers.
#include "child_test_run.h"
#include "gui_test_support.h"
#include "main_view_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace mgr {
namespace {

namespace fs = std::filesystem;
using namespace mgr::testing;

const ::testing::Environment *const gMachine =
    ::testing::AddGlobalTestEnvironment(new testing::MachineEnvironment("mgre2e"));

e2e::ProgramResult Tvcmd(const std::vector<std::string> &args) {
    return e2e::Tvcmd(MachineEnvironment::Folder, args);
}

std::string Drive(char letter) {
    return MachineEnvironment::Folder + "/drives/" + std::string(1, letter);
}

// The screenshot's file, kept for a person to look at (the dark pass's names end in "-dark").
std::string E2eShot(const std::string &name) {
    const char *suffix = std::getenv("TV_SHOT_SUFFIX");
    const std::string file = "e2e-" + name + (suffix ? suffix : "");
    const char *dir = std::getenv("TV_SCREENSHOT_DIR");
    return dir && *dir ? std::string(dir) + "/" + file + ".png" : ShotPath(file);
}

void ShootForm(tvui::TForm &form, const std::string &name) {
    PumpUntil([] { return false; }, std::chrono::milliseconds(150)); // the frames of the last change drawn
    EXPECT_TRUE(tvui::testing::Screenshot(FormXid(form), E2eShot(name))) << name;
}

// The rows of the disk list in a screenshot of the main window that hold a run of 32 pure black
// pixels: what the X server shows of a window on top that nobody drew (the hint of a tool button
// clicked for a wait card once stayed there). Text, even black text, makes no such run.
size_t BlackRowsOverTheList(TfmMainView &view, const std::string &name) {
    GdkPixbuf *picture = gdk_pixbuf_new_from_file(E2eShot(name).c_str(), nullptr);
    if (!picture)
        return SIZE_MAX;
    gint originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(view.Native().Outer), &originX, &originY);
    auto &list = view.DiskList();
    const tvui::TPoint corner = list.ClientToScreen({0, 0});
    const int left = corner.X - originX, top = corner.Y - originY;
    const int right = std::min(left + list.GetClientWidth(), gdk_pixbuf_get_width(picture));
    const int bottom = std::min(top + list.GetClientHeight(), gdk_pixbuf_get_height(picture));
    const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    size_t rows = 0;
    for (int y = std::max(top, 0); y < bottom; ++y) {
        int run = 0, longest = 0;
        for (int x = std::max(left, 0); x < right; ++x) {
            const guchar *p = gdk_pixbuf_get_pixels(picture) + y * stride + x * channels;
            run = p[0] == 0 && p[1] == 0 && p[2] == 0 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        rows += longest >= 32;
    }
    g_object_unref(picture);
    return rows;
}

// Clicks the middle of a widget where the toolkit shows it, once it is shown.
void ClickWidget(GtkWidget *widget, int button, const std::string &what) {
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(widget) && gtk_widget_is_sensitive(widget); })) << what;
    GtkWidget *top = gtk_widget_get_toplevel(widget);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    gint x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(widget, top, a.width / 2, a.height / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    ASSERT_TRUE(XDoToolAt({ox + x, oy + y}, "click " + std::to_string(button))) << what;
}

void ClickMenuItem(tvui::TMenuItem &item) {
    ClickWidget(GTK_WIDGET(item.NativeItem()), 1, item.GetCaption());
}

tvui::TMenuItem &MenuItem(tvui::TMenuItem &parent, const std::string &name) {
    for (const auto &item : parent.GetItems())
        if (item->Name == name)
            return *item;
    ADD_FAILURE() << "no menu item " << name;
    return parent;
}

// The tool bar's button of an action.
tvui::TControl &ToolButton(TfmMainView &view, const std::string &action) {
    for (tvui::TControl *control : view.ToolBar().GetControls())
        if (auto *button = dynamic_cast<tvui::TToolButton *>(control);
            button && button->GetAction() == view.FindAction(action))
            return *button;
    ADD_FAILURE() << "no tool button for " << action;
    return view.ToolBar();
}

// Clicks a control once it can take the click.
void Click(tvui::TControl &control, int button = 1) {
    ASSERT_TRUE(PumpUntil([&] { return control.GetEnabled(); })) << control.Name;
    ClickWidget(control.Native().Outer, button, control.Name);
}

// Replaces what an edit holds by typing, as a person selects all and types over it.
void TypeOver(tvui::TForm &form, tvui::TControl &edit, const std::string &text) {
    Click(edit);
    GtkWidget *outer = edit.Native().Outer;
    ASSERT_TRUE(PumpUntil([&] {
        GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(outer)));
        return focus && (focus == outer || gtk_widget_is_ancestor(focus, outer));
    }));
    ASSERT_TRUE(SendKeys(form, "ctrl+a"));
    ASSERT_TRUE(TypeText(form, text));
}

// Picks a combo box's item from its pop-up list with the arrow keys.
void PickItem(tvui::TForm &form, tvui::TComboBox &combo, const std::string &text) {
    int target = -1;
    for (size_t i = 0; i < combo.GetCount(); ++i)
        if (combo.GetItem(i) == text)
            target = static_cast<int>(i);
    ASSERT_GE(target, 0) << text;
    Click(combo);
    GtkWidget *widget = combo.Native().Outer;
    ASSERT_TRUE(PumpUntil([&] {
        gboolean shown = FALSE;
        g_object_get(widget, "popup-shown", &shown, nullptr);
        return shown == TRUE;
    }));
    const int from = combo.GetItemIndex();
    const std::string key = target > from ? "Down" : "Up";
    for (int i = 0; i < std::abs(target - from); ++i)
        ASSERT_TRUE(XDoTool("key " + key));
    ASSERT_TRUE(XDoTool("key Return"));
    ASSERT_TRUE(PumpUntil([&] { return combo.GetItemIndex() == target; })) << combo.GetText();
    (void)form;
}

// The message boxes that show, each answered with a click on a button: an expected one by the
// button given for it, any other (its text kept) by its last, the cautious one.
class TBoxWatch {
public:
    TBoxWatch() {
        Timer.SetInterval(20);
        Timer.SetOnTimer([this] {
            for (tvui::TForm *form : tvui::Screen.GetForms()) {
                auto *box = dynamic_cast<TfmBox *>(form);
                if (!box || box == Answered || !box->IsShowing() || !gtk_widget_get_mapped(box->Native().Outer) ||
                    box->ButtonCount() == 0)
                    continue;
                Answered = box;
                const std::string text = box->CopyText();
                size_t button = box->ButtonCount() - 1;
                if (!Expected.empty() && text.find(Expected.front().first) != std::string::npos) {
                    button = Expected.front().second;
                    Expected.erase(Expected.begin());
                    ++Seen;
                } else {
                    Unexpected.push_back(text);
                }
                Click(box->Button(button));
            }
        });
        Timer.SetEnabled(true);
    }
    void Expect(const std::string &text, size_t button) { Expected.push_back({text, button}); }
    std::vector<std::pair<std::string, size_t>> Expected;
    std::vector<std::string> Unexpected;
    int Seen = 0;

private:
    TfmBox *Answered = nullptr;
    tvui::TTimer Timer;
};

// Types a path into the toolkit's file chooser once it shows (its location field takes a whole
// path) and clicks its Save or Open button.
class TFileChooserTyping {
public:
    explicit TFileChooserTyping(std::string path) : Path(std::move(path)) {
        Timer.SetInterval(20);
        Timer.SetOnTimer([this] {
            GList *windows = gtk_window_list_toplevels();
            for (GList *w = windows; w; w = w->next) {
                GtkWidget *window = GTK_WIDGET(w->data);
                if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_mapped(window))
                    continue;
                Timer.SetEnabled(false);
                const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
                auto entry = [window]() -> GtkEntry * {
                    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(window));
                    return focus && GTK_IS_ENTRY(focus) ? GTK_ENTRY(focus) : nullptr;
                };
                // The Save chooser's name field has the focus; the Open chooser shows its
                // location field on Ctrl+L. Either takes a whole path.
                Ran = tvui::testing::FocusWindow(xid) &&
                      (entry() || (XDoTool("key --clearmodifiers ctrl+l") && PumpUntil([&] { return entry(); }))) &&
                      XDoTool("type --delay 5 '" + Path + "'") &&
                      PumpUntil([&] { return entry() && gtk_entry_get_text(entry()) == Path; });
                EXPECT_TRUE(Ran) << "the file chooser did not take " << Path;
                // Return would first take the completion the field offers: the button is clicked.
                if (Ran)
                    ClickWidget(gtk_dialog_get_widget_for_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT), 1,
                                "the file chooser's button");
                break;
            }
            g_list_free(windows);
        });
        Timer.SetEnabled(true);
    }
    bool Ran = false;

private:
    std::string Path;
    tvui::TTimer Timer;
};

bool AnyModalShowing() {
    for (tvui::TForm *form : tvui::Screen.GetForms())
        if (form->IsModal() && form->IsShowing())
            return true;
    return false;
}

// The real program's windows, as the X server knows them; those whose title matches name.
std::vector<unsigned long> VisibleWindowsOf(pid_t pid, const std::string &name = ".*") {
    std::vector<unsigned long> windows;
    const std::string command =
        "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + name + "' 2>/dev/null";
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        for (unsigned long xid; std::fscanf(pipe, "%lu", &xid) == 1;)
            windows.push_back(xid);
        ::pclose(pipe);
    }
    return windows;
}

struct TWindowGeometry {
    int Width = 0, Height = 0;
};

TWindowGeometry GeometryOf(unsigned long xid) {
    TWindowGeometry g;
    const std::string command = "xdotool getwindowgeometry --shell " + std::to_string(xid) + " 2>/dev/null";
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, pipe)) {
            std::sscanf(line, "WIDTH=%d", &g.Width);
            std::sscanf(line, "HEIGHT=%d", &g.Height);
        }
        ::pclose(pipe);
    }
    return g;
}

// The program's visible windows, one a line: id, title and size.
std::string DescribeWindowsOf(pid_t pid) {
    std::string text;
    for (unsigned long xid : VisibleWindowsOf(pid)) {
        const TWindowGeometry g = GeometryOf(xid);
        std::string title;
        const std::string command = "xdotool getwindowname " + std::to_string(xid) + " 2>/dev/null";
        if (FILE *pipe = ::popen(command.c_str(), "r")) {
            for (int c; (c = std::fgetc(pipe)) != EOF && c != '\n';)
                title += (char)c;
            ::pclose(pipe);
        }
        text += std::to_string(xid) + " \"" + title + "\" " + std::to_string(g.Width) + "x" + std::to_string(g.Height) +
                "\n";
    }
    return text;
}

// The program's main window: its largest visible window (the tray's is an icon).
unsigned long MainWindowOf(pid_t pid) {
    unsigned long best = 0;
    int area = 0;
    for (unsigned long xid : VisibleWindowsOf(pid)) {
        const TWindowGeometry g = GeometryOf(xid);
        if (g.Width * g.Height > area && g.Width >= 300) {
            area = g.Width * g.Height;
            best = xid;
        }
    }
    return best;
}

// A screenshot of another program's window once it has drawn its first frame with something on
// its background (the X server shows an unpainted window black, and a page not laid out yet is
// its background alone).
void ShootProgram(unsigned long xid, const std::string &name) {
    const std::string path = E2eShot(name);
    auto drawn = [&] {
        if (!tvui::testing::Screenshot(xid, path))
            return false;
        GdkPixbuf *picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        if (!picture)
            return false;
        const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
        const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
        const guchar *pixels = gdk_pixbuf_get_pixels(picture);
        const guchar *middle = pixels + (height / 2) * stride + (width / 2) * channels;
        const bool painted = middle[0] || middle[1] || middle[2];
        size_t apart = 0; // pixels other than the middle's colour
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const guchar *p = pixels + y * stride + x * channels;
                apart += p[0] != middle[0] || p[1] != middle[1] || p[2] != middle[2];
            }
        g_object_unref(picture);
        return painted && apart * 100 >= static_cast<size_t>(width) * height;
    };
    EXPECT_TRUE(PumpUntil(drawn)) << name;
}

// The pixels of two screenshots that differ inside the rectangle from (0, 0) to (width, height).
size_t PixelsApart(const std::string &a, const std::string &b, int width, int height) {
    GdkPixbuf *first = gdk_pixbuf_new_from_file(a.c_str(), nullptr);
    GdkPixbuf *second = gdk_pixbuf_new_from_file(b.c_str(), nullptr);
    size_t apart = static_cast<size_t>(width) * height;
    if (first && second && gdk_pixbuf_get_width(first) >= width && gdk_pixbuf_get_width(second) >= width &&
        gdk_pixbuf_get_height(first) >= height && gdk_pixbuf_get_height(second) >= height) {
        apart = 0;
        const int channels = gdk_pixbuf_get_n_channels(first);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const guchar *p = gdk_pixbuf_get_pixels(first) + y * gdk_pixbuf_get_rowstride(first) + x * channels;
                const guchar *q = gdk_pixbuf_get_pixels(second) + y * gdk_pixbuf_get_rowstride(second) +
                                  x * gdk_pixbuf_get_n_channels(second);
                apart += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
            }
    }
    if (first)
        g_object_unref(first);
    if (second)
        g_object_unref(second);
    return apart;
}

// The main window's picture shows its list across its whole width: the middle of the list and a
// point near the window's right edge, both below the one row, have the list's background.
bool ListSpansTheWidth(const std::string &path) {
    GdkPixbuf *picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!picture)
        return false;
    const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    const guchar *row = gdk_pixbuf_get_pixels(picture) + (height / 2) * stride;
    const guchar *middle = row + (width / 2) * channels, *edge = row + (width - 6) * channels;
    const bool same = std::equal(middle, middle + 3, edge);
    g_object_unref(picture);
    return same;
}

pid_t PidOfWindow(unsigned long xid) {
    pid_t pid = 0;
    const std::string command = "xdotool getwindowpid " + std::to_string(xid) + " 2>/dev/null";
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%d", &pid) != 1)
            pid = 0;
        ::pclose(pipe);
    }
    return pid;
}

// The parent of a process, 0 when it is gone.
pid_t ParentOf(pid_t pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')'); // the command's name may hold spaces and parentheses
    char state = 0;
    pid_t parent = 0;
    return name != std::string::npos && std::sscanf(stat.c_str() + name + 1, " %c %d", &state, &parent) == 2 ? parent
                                                                                                             : 0;
}

// Whether a process is a program's restart: started by the old one or, once that ended, adopted
// by the test (another test's leftover window is neither).
bool IsRestartOf(pid_t pid, pid_t old) {
    const pid_t parent = ParentOf(pid);
    return pid != old && (parent == old || parent == ::getpid());
}

// The manager program started by the test, and the one it restarts as: the test is their
// subreaper, so it waits for both and stops whichever still runs at the end, the one it follows
// and any other it adopted (a restart the test no longer waited for).
class TManagerProgram {
public:
    TManagerProgram() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        Runtime = MachineEnvironment::Root + "/runtime";
        fs::create_directories(Runtime);
        fs::permissions(Runtime, fs::perms::owner_all, fs::perm_options::replace);
        Pid = ::fork();
        if (Pid == 0) {
            ::setenv("TELLVANE_HOME", MachineEnvironment::Folder.c_str(), 1);
            // A single-instance socket of its own, apart from any other manager of the session.
            ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
            const std::string program = e2e::ProgramPath("tvmanager");
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~TManagerProgram() {
        std::vector<pid_t> running = ProgramsOfOurs();
        if (Pid > 0 && std::ranges::find(running, Pid) == running.end())
            running.push_back(Pid);
        for (pid_t pid : running)
            ::kill(pid, SIGTERM);
        // A program held up in a modal loop may not end on SIGTERM: it is killed after a while.
        for (pid_t pid : running)
            e2e::WaitExit(pid, 20000);
    }
    // Waits for the program's main window; 0 when it does not come.
    unsigned long WaitForWindow() {
        unsigned long xid = 0;
        PumpUntil([&] { return (xid = MainWindowOf(Pid)) != 0; }, std::chrono::seconds(60));
        return xid;
    }
    // The program ended: true with its exit code.
    bool WaitExit(int &code, std::chrono::seconds limit = std::chrono::seconds(60)) {
        int status = 0;
        bool ended = PumpUntil([&] { return ::waitpid(Pid, &status, WNOHANG) == Pid; }, limit);
        code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended)
            Pid = -1;
        return ended;
    }
    // The process that now shows the window, once the old one handed over to it.
    void Follow(pid_t pid) { Pid = pid; }
    pid_t Pid = -1;
    std::string Runtime;

private:
    // The test's children that run the manager program.
    static std::vector<pid_t> ProgramsOfOurs() {
        std::vector<pid_t> found;
        std::error_code error;
        const fs::path program = fs::weakly_canonical(e2e::ProgramPath("tvmanager"), error);
        for (const auto &entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = std::stoi(name);
            std::error_code gone;
            if (ParentOf(pid) == ::getpid() && fs::read_symlink(entry.path() / "exe", gone) == program)
                found.push_back(pid);
        }
        return found;
    }
};

bool SendProgramKeys(unsigned long xid, const std::string &keys) {
    return tvui::testing::FocusWindow(xid) && XDoTool("key --clearmodifiers --delay 30 " + keys);
}

// Sends keys to a window of the program until it ends: a window that has only just come up may
// lose keys sent before it takes input, so they go again (as again: closing whatever the first
// ones opened) while the window still shows. A window gone meanwhile took the last ones.
bool KeysUntilExit(TManagerProgram &program, unsigned long xid, const std::string &first, const std::string &again,
                   int &code) {
    for (int tries = 0; tries < 3; tries++) {
        const std::vector<unsigned long> shown = VisibleWindowsOf(program.Pid);
        if (std::ranges::find(shown, xid) != shown.end())
            SendProgramKeys(xid, tries == 0 ? first : again);
        if (program.WaitExit(code, std::chrono::seconds(20)))
            return true;
    }
    return false;
}

std::string CommandLineOf(pid_t pid) {
    std::string line = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

void ADiskThroughItsWholeLife() {
    zendra::ZendraSvgStartup(); // the status view's icons
    InitGuiCommon();
    ::setenv("XDG_DATA_HOME", (MachineEnvironment::Root + "/data").c_str(), 1);
    const std::string image = MachineEnvironment::Root + "/r.img";
    const std::string winImage = e2e::WindowsPath(image);
    const std::string exported = MachineEnvironment::Root + "/disks.json";
    const std::string content = "a file copied into the drive\n";
    std::ofstream(MachineEnvironment::Root + "/notes.txt") << content;
    ASSERT_EQ(Tvcmd({"create-image", image, "--size", "256M", "--fs", "ntfs"}).Code, 0);
    TBoxWatch boxes;
    {
        // Start: the window against the machine, no disks.
        TfmMainView view;
        view.Show();
        ASSERT_TRUE(PumpUntil([&] { return view.IsShowing() && gtk_widget_get_mapped(view.Native().Outer); }));
        ASSERT_TRUE(view.StartupOk()) << view.InitError();
        EXPECT_EQ(Tvcmd({"list"}).Out.find("R:"), std::string::npos);
        ShootForm(view, "01-started");

        // Add Disk: the image file typed, the letter picked from its list, saving at shutdown
        // ticked, OK clicked; the disk is mounted at once.
        TWhenShown<TfmAddDisk> fill([&](TfmAddDisk &d) {
            TypeOver(d, d.feImageFile, winImage);
            EXPECT_TRUE(PumpUntil([&] { return d.GetImageFile() == winImage && d.cbSaveToImage.GetEnabled(); }))
                << d.GetImageFile();
            PickItem(d, d.cmbDriveLetter, "R:");
            Click(d.cbSaveToImage);
            EXPECT_TRUE(PumpUntil([&] { return d.cbSaveToImage.GetChecked(); }));
            ShootForm(d, "02-add-disk");
            Click(d.fmModalButtons.btOk);
        });
        Click(ToolButton(view, "acAdd"));
        ASSERT_TRUE(PumpUntil([&] { return fill.Ran && !AnyModalShowing() && view.Volumes().Count() == 1; },
                              std::chrono::seconds(60)));
        TUserVolume &disk = view.Volumes()[0];
        ASSERT_TRUE(disk.IsMounted());
        EXPECT_EQ(disk.ImageFile, winImage);
        EXPECT_TRUE(disk.SaveToImage);
        e2e::ProgramResult status = Tvcmd({"status", "R"});
        ASSERT_EQ(status.Code, 0) << status.Err;
        EXPECT_NE(status.Out.find("ntfs"), std::string::npos) << status.Out;
        EXPECT_NE(status.Out.find("(268435456 bytes)"), std::string::npos) << status.Out;

        // A file copied into the drive.
        fs::copy_file(MachineEnvironment::Root + "/notes.txt", Drive('R') + "/notes.txt");
        ClickRow(view, disk);
        ShootForm(view, "03-added-with-a-file");

        // Save: the disk saves to its image without a question.
        Click(ToolButton(view, "acSaveToImage"));
        ASSERT_TRUE(PumpUntil([&] { return disk.LastSaved > 0 && !AnyModalShowing(); }, std::chrono::seconds(60)));
        EXPECT_NE(ReadWholeFile(image).find(content), std::string::npos);
        EXPECT_EQ(Tvcmd({"status", "R"}).Code, 0);
        ShootForm(view, "04-saved");
        EXPECT_EQ(BlackRowsOverTheList(view, "04-saved"), 0u);

        // Unmount, and mount again: the file came back from the image.
        Click(ToolButton(view, "acUnmount"));
        ASSERT_TRUE(PumpUntil([&] { return !disk.IsMounted() && !AnyModalShowing(); }, std::chrono::seconds(60)));
        EXPECT_EQ(Tvcmd({"status", "R"}).Code, 1);
        EXPECT_EQ(Tvcmd({"list"}).Out.find("R:"), std::string::npos);
        ShootForm(view, "05-unmounted");
        EXPECT_EQ(BlackRowsOverTheList(view, "05-unmounted"), 0u);
        Click(ToolButton(view, "acMount"));
        ASSERT_TRUE(PumpUntil([&] { return disk.IsMounted() && !AnyModalShowing(); }, std::chrono::seconds(60)));
        EXPECT_EQ(Tvcmd({"status", "R"}).Code, 0);
        EXPECT_EQ(ReadWholeFile(Drive('R') + "/notes.txt"), content);
        ShootForm(view, "06-mounted-again");
        EXPECT_EQ(BlackRowsOverTheList(view, "06-mounted-again"), 0u);

        // Resize from the row's pop-up menu: the new size typed, Resize clicked.
        TWhenShown<TfmResizeVolume> resize([&](TfmResizeVolume &d) {
            TypeOver(d, d.seNewSize, "320");
            ASSERT_TRUE(SendKeys(d, "Tab"));
            EXPECT_TRUE(PumpUntil([&] { return d.GetNewSize() == (320ull << 20); })) << d.GetNewSize();
            ShootForm(d, "07-resize");
            Click(d.fmModalButtons.btOk);
        });
        ClickRow(view, disk, 3);
        ASSERT_TRUE(PumpUntil([&] { return view.ListMenu().Showing(); }));
        ClickMenuItem(MenuItem(view.ListMenu().Items, "miResize"));
        ASSERT_TRUE(PumpUntil([&] { return resize.Ran && !AnyModalShowing(); }, std::chrono::seconds(60)));
        status = Tvcmd({"status", "R"});
        EXPECT_NE(status.Out.find("(335544320 bytes)"), std::string::npos) << status.Out;
        EXPECT_EQ(ReadWholeFile(Drive('R') + "/notes.txt"), content);
        ShootForm(view, "08-resized");

        // Export through File > Export Disks, into a file named in the file chooser.
        tvui::TMenuItem &fileMenu = *view.MainMenu().Items.GetItems().front();
        {
            TFileChooserTyping chooser(exported);
            ClickMenuItem(fileMenu);
            ClickMenuItem(MenuItem(fileMenu, "miExportDisks"));
            ASSERT_TRUE(PumpUntil([&] { return chooser.Ran && fs::exists(exported) && !AnyModalShowing(); }));
        }
        const std::string json = ReadWholeFile(exported);
        EXPECT_NE(json.find("\"letter\": \"R\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"size\": 320,"), std::string::npos) << json;
        EXPECT_NE(json.find("\"saveToImage\": true"), std::string::npos) << json;
        ShootForm(view, "09-exported");

        // Import through File > Import Disks: its warning answered with Continue, the file
        // chosen; the disk is unmounted and defined again from the file.
        boxes.Expect("This will unmount and delete all the disks currently configured", 0);
        {
            TFileChooserTyping chooser(exported);
            ClickMenuItem(fileMenu);
            ClickMenuItem(MenuItem(fileMenu, "miImportDisks"));
            ASSERT_TRUE(PumpUntil(
                [&] { return chooser.Ran && boxes.Seen == 1 && !AnyModalShowing() && view.Volumes().Count() == 1; },
                std::chrono::seconds(60)));
        }
        EXPECT_EQ(Tvcmd({"status", "R"}).Code, 1);
        TUserVolumeList stored;
        stored.LoadFromEngine();
        ASSERT_EQ(stored.Count(), 1u);
        EXPECT_EQ(stored[0].Letter, u'R');
        EXPECT_EQ(stored[0].ImageFile, winImage);
        ShootForm(view, "10-imported");
    }
    EXPECT_TRUE(boxes.Unexpected.empty()) << boxes.Unexpected.front();

    // The program itself: Help > Language > German, and Restart Now, all from the keyboard. The
    // program starts again in German with the window as it was.
    const std::vector<std::string> names = GLanguage().GetLanguageNames();
    const auto german = std::find(names.begin(), names.end(), "German");
    ASSERT_NE(german, names.end());
    TWindowGeometry before, left, after;
    {
        TManagerProgram program;
        const unsigned long first = program.WaitForWindow();
        ASSERT_NE(first, 0u);
        before = GeometryOf(first);
        ShootProgram(first, "11-program-started");
        // A first start fits the list's columns to their headers: its first frame shows the rows
        // under them as a repaint does (one forced by widening the window; the columns but the
        // last keep their widths).
        // Without a window manager, a resize that meets the window still waiting for its own
        // first size can be lost (the window keeps its layout): then it goes again.
        bool followed = false;
        for (int tries = 0; tries < 3 && !followed; tries++) {
            ASSERT_TRUE(XDoTool("windowsize --sync " + std::to_string(first) + " " +
                                std::to_string(before.Width + 40 + tries) + " " + std::to_string(before.Height)));
            ASSERT_TRUE(PumpUntil([&] { return GeometryOf(first).Width == before.Width + 40 + tries; }));
            followed = PumpUntil(
                [&] {
                    ShootProgram(first, "11-program-widened");
                    return ListSpansTheWidth(E2eShot("11-program-widened"));
                },
                std::chrono::seconds(5));
        }
        EXPECT_TRUE(followed) << "the program's layout did not follow the window's new width";
        EXPECT_EQ(PixelsApart(E2eShot("11-program-started"), E2eShot("11-program-widened"), before.Width * 3 / 5,
                              before.Height / 3),
                  0u);
        // F10 opens File, Left wraps to Help, Up reaches Language, Right opens its list.
        std::string keys = "F10 Left Up Right";
        for (auto i = names.begin(); i != german; ++i)
            keys += " Down";
        ASSERT_TRUE(SendProgramKeys(first, keys + " Return"));
        const pid_t old = program.Pid;
        unsigned long question = 0;
        ASSERT_TRUE(PumpUntil([&] {
            // The program's own title: the menu just left (its windows named "tvmanager") may still show.
            for (unsigned long xid : VisibleWindowsOf(old, "^Tellvane Ardeno$"))
                if (xid != first && GeometryOf(xid).Width >= 200)
                    question = xid;
            return question != 0;
        }));
        ShootProgram(question, "12-restart-question");
        // The size the window has as it restarts (a window resized without a window manager may
        // still go back to its own size meanwhile).
        left = GeometryOf(first);
        EXPECT_EQ(TSettingsStore().ReadString("General", "Language", ""), "German");
        // Restart Now, the default button. Should it not take, the screen and the program's
        // windows tell what showed instead.
        int code = -1;
        if (!KeysUntilExit(program, question, "Return", "Return", code)) {
            tvui::testing::Screenshot(gdk_x11_get_default_root_xwindow(), E2eShot("12-restart-not-taken"));
            FAIL() << "the restart question (" << question << ") did not take Return; the windows shown:\n"
                   << DescribeWindowsOf(old);
        }
        EXPECT_EQ(code, 0);
        unsigned long restarted = 0;
        ASSERT_TRUE(PumpUntil(
            [&] {
                FILE *pipe = ::popen("xdotool search --onlyvisible --name '^Tellvane Ardeno$' 2>/dev/null", "r");
                if (!pipe)
                    return false;
                for (unsigned long xid; std::fscanf(pipe, "%lu", &xid) == 1;)
                    if (const pid_t pid = PidOfWindow(xid);
                        pid > 0 && IsRestartOf(pid, old) && GeometryOf(xid).Width >= 300) {
                        program.Follow(pid);
                        restarted = xid;
                    }
                ::pclose(pipe);
                return restarted != 0;
            },
            std::chrono::seconds(60)));
        EXPECT_NE(CommandLineOf(program.Pid).find("/restart"), std::string::npos) << CommandLineOf(program.Pid);
        // The window maps at its designed size and takes the stored one as it shows.
        PumpUntil([&] {
            after = GeometryOf(restarted);
            return after.Width == left.Width && after.Height == left.Height;
        });
        ShootProgram(restarted, "13-restarted-in-german");
        EXPECT_EQ(Tvcmd({"status", "R"}).Code, 1);
        // File > Exit (the last item) ends it.
        ASSERT_TRUE(KeysUntilExit(program, restarted, "F10 Up Return", "Escape Escape F10 Up Return", code));
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(after.Width, left.Width);
    EXPECT_EQ(after.Height, left.Height);

    // The window again, now in German: the disk mounted from its image with the file there, then
    // deleted with Ctrl+Del; its image stays.
    {
        TfmMainView view;
        view.Show();
        ASSERT_TRUE(PumpUntil([&] { return view.IsShowing() && gtk_widget_get_mapped(view.Native().Outer); }));
        ASSERT_TRUE(view.StartupOk()) << view.InitError();
        EXPECT_EQ(view.FindAction("acMount")->GetCaption(), Tr("Mount"));
        EXPECT_NE(Tr("Mount"), "Mount");
        EXPECT_EQ(view.DiskList().Header().Columns()[dcLetter].Text(), Tr("Letter"));
        ASSERT_EQ(view.Volumes().Count(), 1u);
        TUserVolume &disk = view.Volumes()[0];
        ClickRow(view, disk);
        Click(ToolButton(view, "acMount"));
        ASSERT_TRUE(PumpUntil([&] { return disk.IsMounted() && !AnyModalShowing(); }, std::chrono::seconds(60)));
        EXPECT_EQ(Tvcmd({"status", "R"}).Code, 0);
        EXPECT_EQ(ReadWholeFile(Drive('R') + "/notes.txt"), content);
        ShootForm(view, "14-mounted-in-german");
        ASSERT_TRUE(SendKeys(view, "ctrl+Delete"));
        ASSERT_TRUE(
            PumpUntil([&] { return view.Volumes().Count() == 0 && !AnyModalShowing(); }, std::chrono::seconds(60)));
        EXPECT_EQ(Tvcmd({"status", "R"}).Code, 1);
        EXPECT_EQ(Tvcmd({"list"}).Out.find("R:"), std::string::npos);
        TUserVolumeList stored;
        stored.LoadFromEngine();
        EXPECT_EQ(stored.Count(), 0u);
        EXPECT_TRUE(fs::exists(image));
        ShootForm(view, "15-deleted");
    }
    EXPECT_TRUE(boxes.Unexpected.empty()) << boxes.Unexpected.front();
    GLanguage().SetLanguage("English");
}

TEST(ManagerEndToEnd, ADiskThroughItsWholeLifeInTheWindows) {
    MGR_NEED_DISPLAY();
    ADiskThroughItsWholeLife();
}

// The same steps with the desktop in the dark theme, as the manager and the program it starts
// see it, in a process of its own (dark mode stays on once a window applied it) with a machine
// of its own.
TEST(ManagerEndToEnd, TheSameStepsInTheDarkTheme) {
    MGR_NEED_DISPLAY();
    // The first pass's windows leave the X server before the second pass clicks where they were.
    tvui::Application.ProcessMessages();
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(tvui::testing::RunDisabledTest("ManagerEndToEnd.DISABLED_InTheDarkTheme",
                                             {"GTK_THEME=Adwaita:dark", "TV_TEST_DARK=1", "TV_SHOT_SUFFIX=-dark"}),
              0);
}

TEST(ManagerEndToEnd, DISABLED_InTheDarkTheme) {
    MGR_NEED_DISPLAY();
    ASSERT_TRUE(tvui::DarkThemeActive());
    ADiskThroughItsWholeLife();
}

} // namespace
} // namespace mgr
