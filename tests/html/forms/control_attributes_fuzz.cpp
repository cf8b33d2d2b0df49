// Feeds arbitrary bytes, cut at line feeds, as the min, max, step and value attributes of a range
// slider and the numbers of a meter and a progress bar; paints them on a recording canvas and
// moves the slider by every key it knows. Checks that the slider keeps its invariants and that no
// drawn coordinate is NaN or infinite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "recording_canvas.h"
#include "forms_startup.h"
#include "number_attribute.h"
#include "zendra_document.h"
#include "zendra_el_range.h"

using namespace zendra;

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Every number in the recorded calls is finite.
void CheckCalls(const std::vector<std::string> &calls) {
    for (const std::string &call : calls)
        Check(call.find("nan") == std::string::npos && call.find("inf") == std::string::npos);
}

std::string Quoted(const std::string &value) {
    std::string text = "'";
    for (char c : value)
        if (c != '\'' && c != '\0')
            text += c;
    return text + "'";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = (ZendraFormsStartup(), true);
    (void)started;
    std::vector<std::string> parts(6);
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    for (std::string &part : parts)
        std::getline(in, part);
    float number = 0;
    if (ParseAttributeNumber(parts[0], number))
        Check(std::isfinite(number) && number >= 0);
    test::TNativeTestContainer host;
    const std::string numbers = " min=" + Quoted(parts[0]) + " max=" + Quoted(parts[1]) + " value=" + Quoted(parts[3]);
    auto document =
        TZendraDocument::CreateFromString("<input type=range id=r step=" + Quoted(parts[2]) + numbers + "><meter id=m" +
                                              numbers + " low=" + Quoted(parts[4]) + " high=" + Quoted(parts[5]) +
                                              "></meter><progress id=p" + numbers + "></progress>",
                                          &host, "head{display:none}", {});
    for (const auto &element : document->Elements) {
        TZendraRenderItem box(element.get(), bkInline);
        box.Width = 160, box.Height = 16;
        element->Draw(nullptr, 0, 0, nullptr, box);
        if (auto *range = dynamic_cast<TZendraElRange *>(element.get())) {
            for (uint16_t key = 33; key <= 40; ++key) {
                range->OnKeyDown(key, 0);
                Check(range->RangeMin <= range->RangeMax && range->RangeStep > 0);
                Check(range->RangeValue >= range->RangeMin && range->RangeValue <= range->RangeMax);
                element->Draw(nullptr, 0, 0, nullptr, box);
            }
        }
    }
    CheckCalls(host.Canvas.Calls);
    return 0;
}
