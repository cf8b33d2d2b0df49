// Feeds arbitrary text to every SVG value parser (animation values, clocks and DOCTYPE entities
// too), the style sheet and the declaration parser:
// none may raise, and every number that comes out is finite and within the parsers' bound.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "svg_animation.h"
#include "svg_source.h"
#include "svg_state.h"
#include "svg_style_sheet.h"
#include "svg_transform.h"
#include "svg_values.h"

using namespace zendra;

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckNumber(float v) {
    Check(std::isfinite(v) && std::fabs(v) <= kSvgNumberLimit * 1.0001f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    // The animation value syntax: clocks stay within their limit, numbers within the clamp.
    double seconds = 0;
    if (ParseClockValue(text, seconds))
        Check(std::isinf(seconds) || std::fabs(seconds) <= kSvgLongestClock);
    TZendraSvgAnimValue value;
    if (ParseAnimNumbers(text, value))
        for (double v : value.Numbers)
            Check(std::isfinite(v) && std::fabs(v) <= 1e15);
    Check(SplitAnimList(text, kSvgMaxAnimListEntries).size() <= kSvgMaxAnimListEntries);
    std::vector<double> times;
    if (ParseTimeList(text, times))
        Check(times.size() <= kSvgMaxAnimTimes);
    // Entities never grow a text past the budget.
    Check(PrepareSvgSource(text).size() <= size + size_t(kSvgEntityBudget));
    CheckNumber(ParseSvgNumber(text));
    CheckNumber(ParseSvgLength(text));
    CheckNumber(ParseSvgLengthRef(text, 100));
    float length = 0;
    if (TryParseSvgLength(text, length))
        CheckNumber(length);
    Check(std::isfinite(ParseFontSizeValue(text, 16)));
    TZendraWebColor color;
    ParseSvgColor(text, color);
    for (float v : ParseNumberList(text))
        CheckNumber(v);
    TZendraSingleArray dashes = ParseDashArray(text);
    Check(dashes.size() % 2 == 0);
    float x, y, w, h;
    ParseViewBox(text, x, y, w, h);
    for (float v : {x, y, w, h})
        CheckNumber(v);
    TZendraMatrix m = ParseSvgTransform(text);
    for (float v : {m.A, m.B, m.C, m.D, m.E, m.F})
        CheckNumber(v);
    ExtractUrlId(text);
    FirstFontFamily(text);
    TZendraSvgState state;
    ParseFontShorthand(text, state);
    TZendraSvgSheetRules rules;
    ParseStyleSheet(text, rules);
    TZendraSvgDeclarations declarations;
    ParseDeclarations(text, declarations);
    return 0;
}
