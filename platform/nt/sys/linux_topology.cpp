// What Linux says about the machine: online processors (those this process may run on),
// their cores and NUMA nodes from sysfs, efficiency from cpu_capacity, the hybrid PMU lists
// or the highest clock, and memory from /proc/meminfo.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "sys/topology.h"

namespace tvnt::internal {
namespace {

const char kCpuRoot[] = "/sys/devices/system/cpu/";
const char kNodeRoot[] = "/sys/devices/system/node/";

// With a NUL as delimiter, getline takes the whole text, line breaks included. An empty file still
// counts as read and gives an empty string.
bool ReadText(const std::string &path, std::string &text) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::getline(in, text, '\0');
    return true;
}

bool ReadNumber(const std::string &path, long long &value) {
    std::string text;
    if (!ReadText(path, text))
        return false;
    try {
        size_t used = 0;
        // Text after the number, such as the line break, is ignored. stoll throws when there is no
        // number or it is out of range; value is then left as it was, so a default set by the
        // caller survives.
        value = std::stoll(text, &used);
        return used > 0;
    } catch (...) {
        return false;
    }
}

// "0-3,8,10-11" as a set; an unreadable or malformed list gives an empty set.
std::set<int> ReadCpuList(const std::string &path) {
    std::set<int> cpus;
    std::string text;
    if (!ReadText(path, text))
        return cpus;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        int first = 0, last = 0;
        char dash = 0;
        std::stringstream one(item);
        // A bad item is skipped on its own and the good ones around it are kept.
        if (!(one >> first))
            continue;
        last = first;
        // A lone number has no dash and keeps last equal to first. "0-3" gives 0 and 3; "3-x" is
        // dropped because nothing usable follows the dash.
        if (one >> dash && dash == '-' && !(one >> last))
            continue;
        // Drops negative and reversed ranges, and bounds the loop below so that an absurd range
        // cannot fill memory.
        if (first < 0 || last < first || last - first > 65536)
            continue;
        for (int cpu = first; cpu <= last; ++cpu)
            cpus.insert(cpu);
    }
    return cpus;
}

// Ranks raw performance figures into efficiency classes, lowest 0. Figures within 10% of
// the next lower one share its class, so boost-favoured cores of one kind stay one class.
std::map<int, UCHAR> RankFigures(const std::map<int, long long> &figures) {
    // The set sorts the figures upward and merges equal ones, so the loop below meets the classes
    // in rising order.
    std::set<long long> distinct;
    for (auto &[cpu, figure] : figures)
        distinct.insert(figure);
    std::map<long long, UCHAR> classOf;
    UCHAR cls = 0;
    long long classStart = -1;
    for (long long figure : distinct) {
        // Compared with the lowest figure of the current class, not with the one just before. For
        // 1000, 1090 and 1180: 10900 is not above 11000, so 1090 stays in class 0; 11800 is, so
        // 1180 opens class 1. At 255 the number stops rising instead of wrapping.
        if (classStart >= 0 && figure * 10 > classStart * 11 && cls < 255)
            ++cls, classStart = figure;
        if (classStart < 0)
            classStart = figure;
        classOf[figure] = cls;
    }
    std::map<int, UCHAR> ranks;
    for (auto &[cpu, figure] : figures)
        ranks[cpu] = classOf[figure];
    return ranks;
}

// Tries its sources in turn and uses one set of figures for all processors, since capacities and
// clock rates cannot be compared with each other.
std::map<int, UCHAR> ReadEfficiency(const std::set<int> &cpus) {
    std::map<int, long long> figures;
    // cpu_capacity is the scheduler's own figure on asymmetric machines.
    for (int cpu : cpus) {
        long long value = 0;
        if (ReadNumber(kCpuRoot + ("cpu" + std::to_string(cpu)) + "/cpu_capacity", value))
            figures[cpu] = value;
    }
    // A figure for only some of the processors is not enough, so partial results are thrown away.
    if (figures.size() != cpus.size()) {
        // Hybrid x86 parts list their performance and efficiency cores per PMU.
        figures.clear();
        std::set<int> big = ReadCpuList("/sys/devices/cpu_core/cpus");
        std::set<int> little = ReadCpuList("/sys/devices/cpu_atom/cpus");
        // Both lists must have entries; otherwise there is no split to report and the clock rates
        // are tried.
        if (!big.empty() && !little.empty()) {
            std::map<int, UCHAR> ranks;
            for (int cpu : cpus)
                ranks[cpu] = big.count(cpu) ? 1 : 0;
            return ranks;
        }
        for (int cpu : cpus) {
            long long value = 0;
            if (ReadNumber(kCpuRoot + ("cpu" + std::to_string(cpu)) + "/cpufreq/cpuinfo_max_freq", value))
                figures[cpu] = value;
        }
    }
    // An empty map makes the caller put every processor in class 0.
    if (figures.size() != cpus.size())
        return {};
    return RankFigures(figures);
}

// The lines of /proc/meminfo the figures need, in KiB.
struct LinuxMeminfo {
    // Zero stands for a line that was not found or a file that could not be read.
    unsigned long long TotalKib = 0, AvailableKib = 0, FreeKib = 0;

    ULONGLONG AvailablePages() const {
        // Falls back to free memory when there is no MemAvailable figure. The result is capped at
        // the total and turned from KiB into 4 KiB pages: 16384 KiB are 4096 pages.
        unsigned long long available = AvailableKib != 0 ? AvailableKib : FreeKib;
        return std::min(available, TotalKib) / 4;
    }
};

// One read of the file into a buffer, without streams: the figures are asked for often.
LinuxMeminfo ReadMeminfo() {
    LinuxMeminfo info;
    char text[8192];
    int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return info;
    // One byte is kept back for the terminator that the string searches below rely on. Text beyond
    // 8191 bytes is not seen.
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return info;
    text[length] = 0;
    const struct {
        const char *name;
        unsigned long long *kib;
    } wanted[] = {{"MemTotal:", &info.TotalKib}, {"MemFree:", &info.FreeKib}, {"MemAvailable:", &info.AvailableKib}};
    for (const auto &w : wanted) {
        const char *at = std::strstr(text, w.name);
        // The name must stand at the start of a line, so a longer name that merely ends in it is
        // not taken.
        if (at != nullptr && (at == text || at[-1] == '\n'))
            *w.kib = std::strtoull(at + std::strlen(w.name), nullptr, 10);
    }
    return info;
}

} // namespace

std::vector<SysProcessor> SysReadLinuxProcessors() {
    std::set<int> cpus = ReadCpuList(std::string(kCpuRoot) + "online");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Narrows the online list to what this process may run on. If the call fails or nothing would
    // be left, the online list is kept.
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        std::set<int> usable;
        for (int cpu : cpus)
            if (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &allowed))
                usable.insert(cpu);
        if (!usable.empty())
            cpus = usable;
    }
    // Guarantees at least one processor in the result, even without sysfs.
    if (cpus.empty())
        cpus.insert(0);

    std::map<int, USHORT> nodeOf;
    std::set<int> nodes = ReadCpuList(std::string(kNodeRoot) + "online");
    for (int node : nodes)
        for (int cpu : ReadCpuList(kNodeRoot + ("node" + std::to_string(node)) + "/cpulist"))
            nodeOf[cpu] = static_cast<USHORT>(node);

    std::map<int, UCHAR> efficiency = ReadEfficiency(cpus);
    std::map<std::pair<long long, long long>, ULONG> coreIds;
    std::vector<SysProcessor> processors;
    for (int cpu : cpus) {
        std::string topo = kCpuRoot + ("cpu" + std::to_string(cpu)) + "/topology/";
        long long package = 0, core = cpu;
        // The result is not checked: on failure package stays 0.
        ReadNumber(topo + "physical_package_id", package);
        // The made-up key differs for each processor: number 3 gives (-4, 3).
        if (!ReadNumber(topo + "core_id", core))
            core = cpu, package = -1 - cpu; // no topology: every processor its own core
        auto key = std::make_pair(package, core);
        // Returns the existing entry, or adds one numbered by the map's size before the insertion,
        // so core indexes run from 0 without gaps. Two threads of one core share a key and thus an
        // index.
        auto found = coreIds.try_emplace(key, static_cast<ULONG>(coreIds.size())).first;
        SysProcessor p;
        // The position in the result, not Linux's number: with processors 2 and 5 usable they
        // become 0 and 1, and LinuxCpu keeps 2 and 5. With 64 per group, index 70 would be group
        // 1, number 6.
        ULONG index = static_cast<ULONG>(processors.size());
        p.Info.Group = static_cast<USHORT>(index / MAXIMUM_PROC_PER_GROUP);
        p.Info.Number = static_cast<UCHAR>(index % MAXIMUM_PROC_PER_GROUP);
        p.Info.CoreIndex = found->second;
        p.Info.EfficiencyClass = efficiency.count(cpu) ? efficiency[cpu] : 0;
        p.Info.NumaNode = nodeOf.count(cpu) ? nodeOf[cpu] : 0;
        p.LinuxCpu = cpu;
        processors.push_back(p);
    }
    return processors;
}

MemoryFigures SysReadLinuxMemory() {
    MemoryFigures figures;
    LinuxMeminfo info = ReadMeminfo();
    figures.TotalPhysicalPages = info.TotalKib / 4;
    figures.AvailablePages = info.AvailablePages();
    std::set<int> nodes = ReadCpuList(std::string(kNodeRoot) + "online");
    // The highest node number plus one, so gaps count too: nodes 0 and 2 give 3. Without a node
    // list the machine counts as one node.
    figures.NumaNodeCount = nodes.empty() ? 1 : static_cast<ULONG>(*nodes.rbegin() + 1);
    return figures;
}

// Reads the file anew on each call, so the figure is current; it is 0 when the file cannot be
// read.
ULONGLONG SysReadLinuxAvailablePages() {
    return ReadMeminfo().AvailablePages();
}

} // namespace tvnt::internal
