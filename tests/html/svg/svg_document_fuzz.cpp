// Feeds arbitrary bytes as an SVG document: reading (entities included), indexing, the cascade,
// animations and whole drawings into the recording sink never raise and stay within the element
// budget, and the timeline never answers a time in the past.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recording_sink.h"

using namespace zendra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    svgtest::TRecordingSink sink;
    sink.Record = false;
    if (!sink.Load(std::string_view(reinterpret_cast<const char *>(data), size)))
        return 0;
    sink.Render();
    if (sink.ElementBudget < 0)
        std::abort();
    // Animations: applied at a later time and asked when they next change.
    sink.SetAnimationTime(double(size % 7) * 0.75);
    sink.Render();
    if (auto timeline = sink.CreateTimeline(); timeline && timeline->NextChangeTime(1) < 1)
        std::abort();
    return 0;
}
