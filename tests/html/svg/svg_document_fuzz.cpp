// Feeds arbitrary bytes as an SVG document: reading, indexing, the cascade and a whole drawing
// into the recording sink never raise and stay within the element budget.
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
    return 0;
}
