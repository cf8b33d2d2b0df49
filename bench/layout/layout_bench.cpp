// layout: RenderDocument with the test host (text measured as bytes x 0.5 x the font size). Figures,
// each against a baseline measured in the same run:
// - boxes per second of a whole layout (normal flow, positioned boxes, overflow) at widths 800 and
//   400 over generated pages of 10k and 100k words, a generated table of 2,000 rows and the largest
//   documentation pages under /usr/share/doc, against elements per second of building the same
//   documents;
// - the time of a relayout at the other width of a laid-out document, against its first layout.
// Building a document includes computing its style, which layout then reads.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.h"
#include "best_seconds.h"
#include "doc_corpus.h"
#include "document_layout.h"
#include "dom_startup.h"
#include "layout_startup.h"
#include "render_box_count.h"
#include "test_container.h"

namespace {

namespace fs = std::filesystem;
using namespace zendra;

constexpr int kRounds = 3;
constexpr size_t kCorpusBytes = 4u << 20;

// Sections of paragraphs of 20 words with inline markup, a list every fifth section and a floated
// box every third.
std::string GeneratedPage(int words) {
    std::string html = "<!DOCTYPE html><html><body><div>";
    for (int w = 0, section = 0; w < words; ++section) {
        html += "<div class=section>";
        if (section % 3 == 0)
            html += "<div style='float:left;width:120px;height:40px;margin-right:8px'></div>";
        html += "<p>";
        for (int i = 0; i < 20 && w < words; ++i, ++w) {
            if (i == 5)
                html += "<b>";
            html += "word" + std::to_string(w % 97) + " ";
            if (i == 7)
                html += "</b>";
        }
        html += "</p>";
        if (section % 5 == 0)
            html += "<ul><li>one item</li><li>another item</li><li>a third</li></ul>";
        html += "</div>";
    }
    return html + "</div></body></html>";
}

// A table of rows of five cells of a few words, a caption, a header group, a cell spanning two
// columns in every tenth row and one spanning two rows in every seventh.
std::string GeneratedTable(int rows) {
    std::string html = "<!DOCTYPE html><html><body><table border=1 cellpadding=2><caption>results</caption>"
                       "<thead><tr><th>name</th><th>size</th><th>kind</th><th>state</th><th>note</th></tr></thead>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < 5; ++c) {
            if (r % 10 == 0 && c == 1) {
                html += "<td colspan=2>spans two</td>";
                ++c;
            } else if (r % 7 == 0 && c == 4) {
                html += "<td rowspan=2>two rows</td>";
            } else if (!(r % 7 == 1 && c == 4)) {
                html += "<td>cell " + std::to_string(r * 5 + c) + " text</td>";
            }
        }
        html += "</tr>";
    }
    return html + "</table></body></html>";
}

std::unique_ptr<TZendraDocument> Build(const std::string &page, test::TTestContainer &host) {
    return TZendraDocument::CreateFromString(page, &host, {}, {});
}

void Measure(const std::string &name, const std::vector<std::string> &pages, test::TTestContainer &host) {
    size_t elements = 0;
    double build = BestSeconds(kRounds, [&] {
        elements = 0;
        for (const std::string &page : pages)
            elements += TZendraDocument::CreateFromString(page, &host, {}, {})->Elements.size();
    });
    std::vector<std::unique_ptr<TZendraDocument>> documents;
    size_t boxes = 0;
    for (const std::string &page : pages) {
        documents.push_back(Build(page, host));
        boxes += CountRenderBoxes(documents.back()->RenderRoot.get());
    }
    for (float width : {800.0f, 400.0f}) {
        const float other = width == 800 ? 400 : 800;
        double first = BestSeconds(kRounds, [&] {
            for (auto &document : documents)
                RenderDocument(*document, width);
        });
        BenchReport(name + "-" + std::to_string(int(width)) + "-boxes", double(boxes) / first, "boxes/s",
                    double(elements) / build, "document-build");
        double relayout = BestSeconds(kRounds, [&] {
            for (auto &document : documents)
                RenderDocument(*document, other);
            for (auto &document : documents)
                RenderDocument(*document, width);
        });
        BenchReport(name + "-" + std::to_string(int(width)) + "-relayout", relayout / 2 * 1e3, "ms", first * 1e3,
                    "first-layout");
    }
    std::fprintf(stderr, "layout: %s: %zu elements, %zu boxes\n", name.c_str(), elements, boxes);
}

} // namespace

int main(int argc, char **argv) {
    ZendraDomStartup();
    ZendraLayoutStartup();
    test::TTestContainer host;
    Measure("layout-10k-words", {GeneratedPage(10000)}, host);
    Measure("layout-100k-words", {GeneratedPage(100000)}, host);
    Measure("layout-table-2k-rows", {GeneratedTable(2000)}, host);

    std::vector<TDocFile> files = ListHtmlFiles(argc > 1 ? argv[1] : "/usr/share/doc");
    std::sort(files.begin(), files.end(), [](const TDocFile &a, const TDocFile &b) {
        return a.Size != b.Size ? a.Size > b.Size : a.Path < b.Path;
    });
    std::vector<std::string> pages;
    size_t bytes = 0;
    for (const TDocFile &file : files) {
        if (bytes >= kCorpusBytes)
            break;
        std::string text = ReadWholeFile(file.Path);
        bytes += text.size();
        pages.push_back(std::move(text));
    }
    if (pages.empty())
        std::fprintf(stderr, "layout: no documentation pages found\n");
    else
        Measure("layout-doc-pages", pages, host);
    return 0;
}
