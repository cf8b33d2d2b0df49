// Control requests over the machine's socket, as a tool makes them through tvapi: the
// query of one volume and the enumeration of 26 (two calls each), and the delay from an
// event's posting in the engine to the client's callback. The baseline of each is a bare
// Unix-socket round trip of the same frame sizes between two threads, in the same run.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <vector>

#include "bench_machine.h"
#include "bench_report.h"
#include "best_seconds.h"
#include "protocol/bit_words.h"
#include "protocol/client_events.h"
#include "socket_baseline.h"
#include "tvapi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr ULONG kVolumes = 26;
constexpr ULONGLONG kVolumeSize = 64ull << 20;
constexpr int kQueries = 20000;
constexpr int kEnumerations = 5000;
constexpr int kEvents = 200;

// Frame sizes on the socket: a 12-byte header, the device-control record (20 bytes) and
// its input; the reply head (16 bytes) and the output.
constexpr size_t kFrameHeader = 12, kControlRecord = 20, kReplyHead = 16;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "control bench: %s (err %lu)\n", what, (unsigned long)TvapiGetErrorCode());
    std::exit(1);
}

std::mutex EventLock;
std::condition_variable EventSeen;
std::vector<Clock::time_point> LinkEvents; // arrivals of event 3 at the callback

ULONG OnEvent(TvVolumeHandle, ULONG event) {
    if (event != TV_EVENT_LINKS_CHANGED)
        return 0;
    Clock::time_point now = Clock::now();
    std::lock_guard guard(EventLock);
    LinkEvents.push_back(now);
    EventSeen.notify_all();
    return 0;
}

// The arrival of the count-th event 3.
Clock::time_point AwaitLinkEvent(size_t count) {
    std::unique_lock guard(EventLock);
    if (!EventSeen.wait_for(guard, std::chrono::seconds(5), [&] { return LinkEvents.size() >= count; }))
        Fail("no event for a letter change");
    return LinkEvents[count - 1];
}

// A dynamic memory volume without a file system: nothing is allocated behind it.
TvVolumeHandle CreateVolume() {
    TvCreateResult result{};
    if (!TvapiCreateMemoryVolumeEx(kVolumeSize, nullptr, TV_MOUNT_DYNAMIC, 0, 0, 0, nullptr, &result))
        Fail("cannot create a volume");
    if (result.Status != 0 || result.Problem != 0)
        Fail("the engine refused a volume");
    return result.Handle;
}

double Microseconds(double seconds) {
    return seconds * 1e6;
}

// The engine posts event 3 as the last step of a letter removal, just before the reply
// leaves: the posting is one reply's travel (half a query round trip) before the reply
// arrives. The library then brings its cache up to date and calls back.
double EventDelaySeconds(TvVolumeHandle volume, double queryRoundTrip) {
    std::vector<double> delays;
    size_t expected = 0;
    for (int i = 0; i < kEvents; ++i) {
        if (!TvapiCreateLink(volume, 0, u'Q', 0))
            Fail("cannot give the volume a letter");
        AwaitLinkEvent(++expected);
        if (!TvapiDeleteLink(volume, 0xFFFFFFFF))
            Fail("cannot take the letter away");
        Clock::time_point replied = Clock::now();
        std::chrono::duration<double> after = AwaitLinkEvent(++expected) - replied;
        delays.push_back(after.count() + queryRoundTrip / 2);
    }
    std::sort(delays.begin(), delays.end());
    return delays[delays.size() / 2];
}

} // namespace

int main() {
    BenchMachine machine;
    if (!machine.Start())
        Fail("the machine did not start");
    if (!TvapiInitialize(OnEvent))
        Fail("cannot connect to the engine");
    std::vector<TvVolumeHandle> volumes;
    for (ULONG i = 0; i < kVolumes; ++i)
        volumes.push_back(CreateVolume());

    TvapiVolumeInfo info{};
    double query = BestSeconds(3,
                               [&] {
                                   for (int i = 0; i < kQueries; ++i)
                                       if (!TvapiQueryVolumeInformation(volumes[0], &info))
                                           Fail("query failed");
                               }) /
                   kQueries;
    double enumerate =
        BestSeconds(3,
                    [&] {
                        for (int i = 0; i < kEnumerations; ++i) {
                            ULONG count = 0;
                            TvVolumeHandle *handles = nullptr;
                            if (!TvapiGetVolumes(&count, &handles) || count != kVolumes)
                                Fail(("enumeration failed: " + std::to_string(count) + " volumes").c_str());
                            TvapiFree((PVOID *)&handles);
                        }
                    }) /
        kEnumerations;

    double bareQuery = BareSocketRoundTrip(kFrameHeader + kControlRecord + sizeof(TvVolumeHandle),
                                           kFrameHeader + kReplyHead + sizeof(TvVolumeInfo));
    // The size call answers with nothing but the length; the data call with 26 handles.
    double bareEnumerate = BareSocketRoundTrip(kFrameHeader + kControlRecord, kFrameHeader + kReplyHead) +
                           BareSocketRoundTrip(kFrameHeader + kControlRecord,
                                               kFrameHeader + kReplyHead + kVolumes * sizeof(TvVolumeHandle));
    BenchReport("control_query_per_second", 1 / query, "req/s", 1 / bareQuery, "bare-socket");
    BenchReport("control_query_round_trip", Microseconds(query), "us", Microseconds(bareQuery), "bare-socket");
    BenchReport("control_enumerate_26_per_second", 1 / enumerate, "req/s", 1 / bareEnumerate, "bare-socket");
    double event = EventDelaySeconds(volumes[0], query);
    BenchReport("control_event_delay", Microseconds(event), "us", Microseconds(bareQuery / 2), "bare-socket");
    for (TvVolumeHandle handle : volumes)
        TvapiUnmount(handle, 1);
    return 0;
}
