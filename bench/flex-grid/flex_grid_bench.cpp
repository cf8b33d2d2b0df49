// flex-grid: RenderDocument with the test host over generated pages of flex rows (an icon, a label
// that grows, a value; nested column containers), wrapping tag lists and grids of cards (fixed,
// fr and auto columns). Figures, each against a baseline measured in the same run:
// - boxes per second of a whole layout at width 800, against the same page with every flex and
//   grid container a plain block (the same boxes through block layout);
// - the time of a relayout at width 400 of the flex and grid page, against its first layout.
#include <string>
#include <vector>

#include "bench_report.h"
#include "best_seconds.h"
#include "document_layout.h"
#include "dom_startup.h"
#include "layout_startup.h"
#include "render_box_count.h"
#include "test_container.h"

namespace {

using namespace zendra;

constexpr int kRounds = 5;

std::string Page(int sections, bool flex) {
    const std::string rowStyle = flex ? "display:flex;align-items:center;gap:4px" : "display:block";
    const std::string wrapStyle = flex ? "display:flex;flex-wrap:wrap;gap:2px 6px" : "display:block";
    const std::string columnStyle = flex ? "display:flex;flex-direction:column" : "display:block";
    const std::string gridStyle =
        flex ? "display:grid;grid-template-columns:120px 1fr 2fr auto;gap:8px" : "display:block";
    std::string html = "<!DOCTYPE html><html><body>";
    for (int s = 0; s < sections; ++s) {
        html += "<div style='" + columnStyle + "'>";
        for (int r = 0; r < 8; ++r)
            html += "<div style='" + rowStyle + "'><div style='width:16px;height:16px'></div>" +
                    "<div style='flex-grow:1'>disk " + std::to_string(s * 8 + r) + " label text</div>" +
                    "<div style='margin-left:auto'>" + std::to_string(r * 64) + " MiB</div></div>";
        html += "<div style='" + wrapStyle + "'>";
        for (int t = 0; t < 12; ++t)
            html += "<span>tag" + std::to_string(t) + "</span>";
        html += "</div><div style='" + gridStyle + "'>";
        for (int c = 0; c < 12; ++c)
            html += "<div>card " + std::to_string(c) + " with a few words of text</div>";
        html += "</div></div>";
    }
    return html + "</body></html>";
}

// Boxes per second of laying the page out at the width.
double BoxesPerSecond(TZendraDocument &document, float width) {
    const size_t boxes = CountRenderBoxes(document.RenderRoot.get());
    return double(boxes) / BestSeconds(kRounds, [&] { RenderDocument(document, width); });
}

} // namespace

int main() {
    ZendraDomStartup();
    ZendraLayoutStartup();
    test::TTestContainer host;
    for (int sections : {50, 500}) {
        auto flex = TZendraDocument::CreateFromString(Page(sections, true), &host, {}, {});
        auto blocks = TZendraDocument::CreateFromString(Page(sections, false), &host, {}, {});
        const std::string name = "flex-grid-" + std::to_string(sections);
        BenchReport(name + "-boxes", BoxesPerSecond(*flex, 800), "boxes/s", BoxesPerSecond(*blocks, 800),
                    "block-layout");
        const double first = BestSeconds(kRounds, [&] { RenderDocument(*flex, 800); });
        const double relayout = BestSeconds(kRounds, [&] {
            RenderDocument(*flex, 400);
            RenderDocument(*flex, 800);
        });
        BenchReport(name + "-relayout", relayout / 2 * 1e3, "ms", first * 1e3, "first-layout");
    }
    return 0;
}
