// idle [SECONDS]: a machine with five volumes (NTFS, exFAT and FAT32, fully allocated and
// dynamic, each with its letter and its mounted folder) left alone for SECONDS (60 by
// default): the processor time of the machine's process, and of it with the file-system
// drivers it started, in percent of one processor against the budget of 1%; and the
// machine's wake-ups per second against the 20 that its two 100 ms timers (statistics and
// the volume monitor) take.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "bench_scratch.h"

namespace {

constexpr double kBudgetPercent = 1.0;
constexpr double kTimerWakeups = 20.0; // two timers of 100 ms
constexpr int kSettleSeconds = 5;

struct Volume {
    const char *letter, *fs, *size;
    bool dynamic;
};
constexpr Volume kVolumes[] = {{"R", "ntfs", "256M", false},
                               {"S", "exfat", "256M", false},
                               {"T", "fat32", "512M", false},
                               {"U", "ntfs", "1G", true},
                               {"V", "exfat", "128M", true}};

int Shell(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// utime + stime of a process in clock ticks; 0 when it is gone.
unsigned long long CpuTicks(int pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields from the state (3rd) on: utime is the 14th, stime the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::strtoull(field.c_str(), nullptr, 10);
        } else if (i == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    return utime + stime;
}

// Voluntary context switches of all the process's threads: each is one wake-up after a sleep.
unsigned long long Wakeups(int pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    unsigned long long sum = 0;
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return 0;
    }
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::istringstream status(ReadFile(tasks + "/" + entry->d_name + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                sum += std::strtoull(line.c_str() + 24, nullptr, 10);
            }
        }
    }
    closedir(dir);
    return sum;
}

// The machine's file-system drivers: the processes whose command line names its folder.
std::vector<int> Helpers(const std::string &home, int host) {
    std::vector<int> pids;
    DIR *dir = opendir("/proc");
    while (dir != nullptr) {
        dirent *entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == host) {
            continue;
        }
        std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (command.find(home) != std::string::npos) {
            pids.push_back(pid);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return pids;
}

} // namespace

int main(int argc, char **argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: idle [SECONDS]\n");
        return 2;
    }
    TBenchScratch scratch("/dev/shm", "tvbench-idle");
    const std::string home = scratch.Path(), bin = std::string(TV_BINARY_DIR) + "/bin";
    const std::string tvcmd = "TELLVANE_HOME='" + home + "' '" + bin + "/tvcmd' ";
    // The first create starts the machine.
    for (const Volume &v : kVolumes) {
        std::string create = tvcmd + "create --size " + v.size + " --fs " + v.fs + " --letter " + v.letter +
                             (v.dynamic ? " --dynamic" : "") + " >/dev/null";
        if (Shell(create) != 0) {
            std::fprintf(stderr, "idle: cannot create the %s volume %s\n", v.fs, v.letter);
            Shell("'" + bin + "/tellvane-host' --stop '" + home + "' >/dev/null 2>&1; rm -rf '" + home + "'");
            return 1;
        }
    }
    int host = std::atoi(ReadFile(home + "/host.pid").c_str());
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    std::vector<int> helpers = Helpers(home, host);
    auto machineTicks = [&] {
        unsigned long long sum = 0;
        for (int pid : helpers) {
            sum += CpuTicks(pid);
        }
        return sum;
    };
    unsigned long long hostBefore = CpuTicks(host), helpersBefore = machineTicks(), wakeBefore = Wakeups(host);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    unsigned long long hostAfter = CpuTicks(host), helpersAfter = machineTicks(), wakeAfter = Wakeups(host);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Shell("'" + bin + "/tellvane-host' --stop '" + home + "' >/dev/null 2>&1");
    Shell("rm -rf '" + home + "'");
    if (host <= 0 || hostAfter == 0) {
        std::fprintf(stderr, "idle: the machine's process was not found\n");
        return 1;
    }
    double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    double hostPercent = double(hostAfter - hostBefore) * tick * 100 / elapsed;
    double helpersPercent = double(helpersAfter - helpersBefore) * tick * 100 / elapsed;
    BenchReport("idle.five_volumes.machine_cpu", hostPercent, "%", kBudgetPercent, "budget");
    BenchReport("idle.five_volumes.with_drivers_cpu", hostPercent + helpersPercent, "%", kBudgetPercent, "budget");
    BenchReport("idle.five_volumes.machine_wakeups", double(wakeAfter - wakeBefore) / elapsed, "wakeups/s",
                kTimerWakeups, "budget");
    return 0;
}
