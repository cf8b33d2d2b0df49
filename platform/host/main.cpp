// tellvane-host [--clock-rate RATE] [--module-folder FOLDER] [STATE_FOLDER]
// tellvane-host --stop [STATE_FOLDER]
// Runs the machine in the foreground; the tools start it in the background themselves.
// --stop shuts down the machine of the folder (as SIGTERM does) and waits for it to end.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine.h"
#include "machine_stop.h"
#include "state_folder.h"

namespace {

// Long enough for the shutdown saves of large disks.
constexpr int kStopTimeoutSeconds = 600;

int Usage() {
    std::fprintf(stderr, "usage: tellvane-host [--clock-rate RATE] [--module-folder FOLDER] [STATE_FOLDER]\n"
                         "       tellvane-host --stop [STATE_FOLDER]\n");
    return 2;
}

std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return ".";
    std::string text(path, (size_t)n);
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

} // namespace

int main(int argc, char **argv) {
    tvhost::MachineOptions options;
    bool stop = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--stop") {
            stop = true;
        } else if (argument == "--report-to-starter") {
            options.ReportToStarter = true;
        } else if (argument == "--clock-rate" && i + 1 < argc) {
            char *end = nullptr;
            options.ClockRate = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(options.ClockRate > 0 && options.ClockRate <= 1e6))
                return Usage();
        } else if (argument == "--module-folder" && i + 1 < argc && argv[i + 1][0] == '/') {
            options.ModuleFolder = argv[++i];
        } else if (argument.empty() || argument[0] == '-' || !options.StateFolder.empty()) {
            return Usage();
        } else {
            options.StateFolder = argument;
        }
    }
    if (options.StateFolder.empty())
        options.StateFolder = tvhost::DefaultStateFolder();
    if (stop)
        return tvhost::StopMachine(options.StateFolder, kStopTimeoutSeconds);
    if (options.ModuleFolder.empty())
        options.ModuleFolder = ProgramFolder();
    bool restart = false;
    int code = tvhost::RunMachine(options, &restart);
    if (!restart)
        return code;
    // A restart boots a new program image in this process from the same folder, as a system
    // comes up again after its shutdown: nothing of the old run stays but the folder. Its
    // output already goes to the folder's log.
    std::vector<char *> again;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--report-to-starter") != 0)
            again.push_back(argv[i]);
    again.push_back(nullptr);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", again.data());
    std::fprintf(stderr, "tellvane-host: cannot boot again: %s\n", std::strerror(errno));
    return 1;
}
