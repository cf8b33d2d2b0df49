// manager: whole processes to the main window's first frame (this program again, as the manager
// and as a plain GTK window with the same menus and tool bar), a second start's hand-over, and the
// processor time of the manager at rest with its one-second timer, all in the same run.
#include "bench_process.h"
#include "bench_report.h"
#include "bench_scratch.h"
#include "bench_window.h"

#include "app_instance.h"
#include "components/controls/native.h"
#include "components/loop/application.h"
#include "engine_connection.h"
#include "machine_starter.h"
#include "main_view.h"
#include "svg_startup.h"
#include "user_volume_list.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kBin = std::string(TV_BINARY_DIR) + "/bin";

// The baseline: a GTK window with five menus, a tool bar of nine buttons, a tree view of six
// columns with as many rows as the manager shows disks, and a label at the bottom.
int PlainWindow(int argc, char **argv) {
    const int rows = argc > 2 ? std::atoi(argv[2]) : 0;
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Plain");
    gtk_window_set_default_size(GTK_WINDOW(window), 680, 420);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget *bar = gtk_menu_bar_new();
    for (const char *name : {"File", "Disk", "Image", "Tools", "Help"}) {
        GtkWidget *item = gtk_menu_item_new_with_label(name);
        GtkWidget *menu = gtk_menu_new();
        for (int i = 0; i < 4; ++i)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Item"));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    }
    GtkWidget *tools = gtk_toolbar_new();
    for (int i = 0; i < 9; ++i)
        gtk_toolbar_insert(GTK_TOOLBAR(tools), gtk_tool_button_new(nullptr, "Button"), -1);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), tools, FALSE, FALSE, 0);
    GtkListStore *store =
        gtk_list_store_new(6, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    for (int i = 0; i < rows; ++i) {
        const std::string letter = std::string(1, static_cast<char>('D' + i)) + ":";
        GtkTreeIter row;
        gtk_list_store_append(store, &row);
        gtk_list_store_set(store, &row, 0, letter.c_str(), 1, "64 MB", 2, "1%", 3, "FAT32", 4, "D", 5, "", -1);
    }
    GtkWidget *list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    int column = 0;
    for (const char *title : {"Letter", "Size", "Disk Usage", "File System", "Flags", "Image File"})
        gtk_tree_view_append_column(
            GTK_TREE_VIEW(list),
            gtk_tree_view_column_new_with_attributes(title, gtk_cell_renderer_text_new(), "text", column++, nullptr));
    GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), list);
    gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), gtk_label_new("Free: 3.0 GB"), FALSE, FALSE, 20);
    gtk_container_add(GTK_CONTAINER(window), box);
    return BenchRunToFirstFrame(window);
}

// The manager's own start: the single instance, the display, the main window and its first frame.
int ManagerWindow(int argc, char **argv) {
    mgr::TParams params(argv, argv + argc);
    mgr::InitAppInstance(params);
    if (!mgr::GAppInstance->IsOwner())
        return 0;
    tvui::Application.Initialize();
    zendra::ZendraSvgStartup();
    mgr::TfmMainView view;
    BenchQuitAfterFirstFrame(view.Native().Outer);
    view.Show();
    tvui::Application.Run();
    return 1;
}

// The configured disks made up to count: mounted FAT32 disks of 64 MiB. C: is the system drive's,
// which no disk may take, so the most there can be is 25.
void ConfigureDisks(mgr::TUserVolumeList &list, size_t count) {
    for (char letter = 'A'; letter <= 'Z' && list.Count() < count; ++letter) {
        bool have = letter == 'C';
        for (const auto &disk : list)
            have = have || disk->Letter == letter;
        if (have)
            continue;
        auto disk = std::make_unique<mgr::TUserVolume>();
        disk->SetLetter(letter);
        disk->Size = 64ull << 20;
        disk->FileSystem = mgr::fsFAT32;
        disk->Dynamic = true;
        disk->Mountable = true;
        mgr::TUserVolume &made = *disk;
        list.Add(std::move(disk));
        made.MountAndPrepare();
    }
}

// Processor seconds a process has used.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether a program listens on the socket file: the first-frame runs leave theirs behind, and a
// later start that took one of those for the owner's would find no owner and stay up itself.
bool Listening(const std::filesystem::path &socketFile) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketFile.string();
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

bool WaitForOwner(const std::string &folder) {
    for (int i = 0; i < 2000; ++i) {
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".sock" && Listening(entry.path()))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--plain") == 0)
        return PlainWindow(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--manager") == 0)
        return ManagerWindow(argc, argv);
    if (!BenchOpenDisplay("manager"))
        return 1;
    TBenchScratch scratch("/dev/shm", "tvbench-manager");
    const std::string root = scratch.Path(), home = root + "/state", runtime = root + "/runtime";
    ::mkdir(home.c_str(), 0700);
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("TELLVANE_HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    if (!tvhost::StartMachine(home, kBin + "/tellvane-host") || !mgr::ConnectEngine([](const mgr::TEngineEvent *) {})) {
        std::fprintf(stderr, "manager: the machine did not start\n");
        return 1;
    }
    mgr::TUserVolumeList disks;
    disks.LoadFromEngine();
    const std::string self = "/proc/self/exe";
    double firstStart = 0;
    for (size_t count : {0, 10, 25}) {
        ConfigureDisks(disks, count);
        std::vector<double> plain, manager;
        for (int i = 0; i < 11; ++i) {
            plain.push_back(BenchTimeProcess(self, {"--plain", std::to_string(count)}));
            manager.push_back(BenchTimeProcess(self, {"--manager"}));
        }
        if (count == 0)
            firstStart = BenchMedian(manager);
        BenchReport("manager_first_frame_" + std::to_string(count) + "_disks", BenchMedian(manager) * 1000, "ms",
                    BenchMedian(plain) * 1000, "gtk-window");
    }
    // Ten disks for the rest.
    while (disks.Count() > 10) {
        mgr::TUserVolume &last = disks[disks.Count() - 1];
        last.Unmount(true);
        disks.Remove(&last);
    }
    // A shown manager owns the instance; later starts hand their arguments to it.
    pid_t owner = BenchSpawn(kBin + "/tvmanager", {});
    if (owner < 0 || !WaitForOwner(runtime)) {
        std::fprintf(stderr, "manager: tvmanager did not start\n");
        return 1;
    }
    std::vector<double> second;
    for (int i = 0; i < 11; ++i)
        second.push_back(BenchTimeProcess(kBin + "/tvmanager", {"-x"}));
    BenchReport("manager_second_start", BenchMedian(second) * 1000, "ms", firstStart * 1000, "first-start");
    // The owner at rest, its window shown, its timer running: processor time over 10 s.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = CpuSeconds(owner);
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double share = (CpuSeconds(owner) - before) / std::chrono::duration<double>(Clock::now() - start).count();
    BenchReport("manager_timer_10_disks", share * 100, "%", 1.0, "target-1-percent");
    Stop(owner);
    for (const auto &disk : disks)
        disk->Unmount(true);
    disks.DeleteAll();
    mgr::DisconnectEngine();
    // The machine goes with the benchmark, as a system shuts down.
    std::ifstream pidFile(home + "/host.pid");
    pid_t machine = 0;
    if (pidFile >> machine && machine > 0) {
        ::kill(machine, SIGTERM);
        // Reaped when it is this process's child, else gone when it no longer answers a signal.
        for (int i = 0; i < 1000 && ::waitpid(machine, nullptr, WNOHANG) != machine && ::kill(machine, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
