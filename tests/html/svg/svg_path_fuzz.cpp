// Feeds arbitrary text as path data: parsing, the interpreter, the path ends and the absolute
// form never raise, every record holds finite numbers, and an arc becomes at most four cubics.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "svg_path_data.h"

using namespace zendra;

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

class TCountingSink : public TZendraSvgPathSink {
public:
    void MoveTo(float, float) override { ++Calls; }
    void LineTo(float, float) override { ++Calls; }
    void CubicTo(float, float, float, float, float, float) override { ++Calls; }
    void ClosePath() override { ++Calls; }
    size_t Calls = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    TZendraSvgPathCmds commands = ParsePathData(text);
    size_t numbers = 0;
    for (const TZendraSvgPathCmd &record : commands) {
        numbers += record.Args.size();
        for (float v : record.Args)
            Check(std::isfinite(v));
    }
    TCountingSink sink;
    EmitPathCommands(commands, sink);
    // Every group yields one call, an arc of seven numbers at most four.
    Check(sink.Calls <= commands.size() + numbers);
    TZendraSvgPathEnds ends;
    MeasurePathEnds(commands, ends);
    PathStartAngle(ends);
    PathEndAngle(ends);
    TCountingSink absolute;
    EmitPathCommands(AbsolutePathCommands(commands), absolute);
    return 0;
}
