/*
 * Sets a measured figure against a peer's and prints the two as one line. BenchReport prints what
 * BenchLine formats, BenchLine takes the ratio from BenchSpeedup, and the unit's text alone
 * decides there which figure is divided by which. With a baseline of 0 no ratio is taken, so the
 * unit is not looked up.
 */
#include "bench_report.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool StartsWith(const std::string &s, const std::string &head) {
    return s.rfind(head, 0) == 0;
}

} // namespace

bool BenchHigherIsBetter(const std::string &unit) {
    // Events that cost the machine, such as wake-ups: fewer is better.
    if (StartsWith(unit, "wakeups/") || StartsWith(unit, "wakes/") || StartsWith(unit, "ticks/"))
        return false;
    // Comes after the wake-up test because "wakeups/s" also ends in "/s" and would pass for a rate
    // here.
    if (EndsWith(unit, "/s") || unit == "fps" || unit == "IOPS")
        return true;
    static const char *const kLowerIsBetter[] = {"s", "ms", "us", "ns", "B", "KiB", "MiB", "%", "of-frame"};
    for (const char *known : kLowerIsBetter)
        if (unit == known)
            return false;
    // Per-item costs: "ns/word", "bytes/node", "us/request".
    if (StartsWith(unit, "ns/") || StartsWith(unit, "us/") || StartsWith(unit, "ms/") || StartsWith(unit, "bytes/"))
        return false;
    std::fprintf(stderr, "bench: no direction known for the unit \"%s\"\n", unit.c_str());
    std::abort();
}

double BenchSpeedup(double ours, const std::string &unit, double baseline) {
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
    if (!(ours > 0) || !(baseline > 0))
        return 0;
    // 200 MB/s against 100 MB/s gives 2; 2 ms against 3 ms gives 1.5.
    return BenchHigherIsBetter(unit) ? ours / baseline : baseline / ours;
}

std::string BenchLine(const std::string &name, double ours, const std::string &unit, double baseline,
                      const std::string &peer) {
    std::string peerWord = peer;
    for (char &c : peerWord)
        if (c == ' ')
            c = '_';
    // snprintf cuts a longer line at 511 characters and still ends it with a null.
    char line[512];
    if (!(baseline > 0))
        std::snprintf(line, sizeof line, "%s %.4g %s peer=%s baseline=failed speedup=none", name.c_str(), ours,
                      unit.c_str(), peerWord.c_str());
    else
        std::snprintf(line, sizeof line, "%s %.4g %s peer=%s baseline=%.4g speedup=%.3f", name.c_str(), ours,
                      unit.c_str(), peerWord.c_str(), baseline, BenchSpeedup(ours, unit, baseline));
    return line;
}

void BenchReport(const std::string &name, double ours, const std::string &unit, double baseline,
                 const std::string &peer) {
    std::printf("%s\n", BenchLine(name, ours, unit, baseline, peer).c_str());
    std::fflush(stdout);
}
