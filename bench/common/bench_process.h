// Whole programs timed from exec: a window that ends its process once it has drawn its first frame,
// the seconds from exec to a process's exit, and the median of repeated figures.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

// Ends the process once the toplevel has drawn its first frame and the server has it.
inline void BenchQuitAfterFirstFrame(GtkWidget *window) {
    g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer) -> gboolean {
                               gdk_display_sync(gdk_display_get_default());
                               std::_Exit(0);
                           }),
                           nullptr);
}

// Shows a plain GTK toplevel and runs the toolkit until its first frame ends the process; 1 when
// the loop ends without one.
inline int BenchRunToFirstFrame(GtkWidget *window) {
    BenchQuitAfterFirstFrame(window);
    gtk_widget_show_all(window);
    gtk_main();
    return 1;
}

// Starts program with the arguments in this process's environment; -1 when it cannot be started.
inline pid_t BenchSpawn(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Seconds from exec to the exit; -1 when it cannot be started.
inline double BenchTimeProcess(const std::string &program, const std::vector<std::string> &args) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = BenchSpawn(program, args);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double BenchMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
