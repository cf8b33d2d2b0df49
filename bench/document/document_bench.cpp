// document: TZendraDocument::CreateFromString with the test host. Figures, each against a
// baseline measured in the same run:
// - elements per second of whole builds (user-agent, bootstrap 4 and normalize.css sheets) over
//   generated pages of 10k and 100k words and over the largest documentation pages under
//   /usr/share/doc (their sheets as the user sheet), against parser nodes per second on the
//   same text;
// - heap bytes per element against the parser's bytes per node;
// - style application alone: the build with the sheets less the build with an empty sheet,
//   against that empty-sheet build;
// - the hover restyle (on and off) of a middle element of a 10k-element page, against one
//   recomputation of every style from the root;
// - computing the styles alone (every element's computed values from its declared style, from
//   the root) of the 10k-word page under generated sheets of 100 and 2,000 rules, against the
//   style application of the same page and sheet (the build less the build with the user-agent
//   sheet alone).
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.h"
#include "best_seconds.h"
#include "doc_corpus.h"
#include "dom_startup.h"
#include "html_tree_builder.h"
#include "test_container.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace {

namespace fs = std::filesystem;
using namespace zendra;

constexpr int kRounds = 3;
constexpr size_t kCorpusBytes = 4u << 20;

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// Sections of paragraphs of 20 words, with inline markup, classes and a link now and then.
std::string GeneratedPage(int words) {
    std::string html = "<!DOCTYPE html><html><head><link rel=stylesheet href=normalize.css>"
                       "<link rel=stylesheet href=bootstrap.css></head><body><div class=container>";
    for (int w = 0; w < words;) {
        html += "<div class='row section'><p class='lead text-muted'>";
        for (int i = 0; i < 20 && w < words; ++i, ++w) {
            if (i == 5)
                html += "<b>";
            if (i == 12)
                html += "<a href='#x' class=btn>";
            html += "word" + std::to_string(w % 97) + " ";
            if (i == 7)
                html += "</b>";
            if (i == 14)
                html += "</a>";
        }
        html += "</p></div>";
    }
    return html + "</div></body></html>";
}

size_t CountNodes(const TZendraHtmlNode &root) {
    size_t n = 0;
    std::vector<const TZendraHtmlNode *> work{&root};
    while (!work.empty()) {
        const TZendraHtmlNode *node = work.back();
        work.pop_back();
        ++n;
        for (const auto &child : node->Children)
            work.push_back(child.get());
    }
    return n;
}

std::string ReadSheet(const fs::path &path) {
    std::string text = ReadWholeFile(path);
    if (text.empty())
        std::fprintf(stderr, "document: %s is missing; the figures are without it\n", path.c_str());
    return text;
}

struct TSubject {
    std::string Name;
    std::vector<std::string> Pages;
    std::string UserCss; // the sheets of pages that do not link them
};

void Measure(const TSubject &subject, test::TTestContainer &host) {
    size_t elements = 0, nodes = 0;
    double build = BestSeconds(kRounds, [&] {
        elements = 0;
        for (const std::string &page : subject.Pages)
            elements += TZendraDocument::CreateFromString(page, &host, {}, subject.UserCss)->Elements.size();
    });
    double parse = BestSeconds(kRounds, [&] {
        nodes = 0;
        for (const std::string &page : subject.Pages)
            nodes += CountNodes(*ParseHtml(page));
    });
    BenchReport(subject.Name + "-elements", double(elements) / build, "elements/s", double(nodes) / parse,
                "html-parse-only");

    size_t before = HeapInUse();
    std::vector<std::unique_ptr<TZendraDocument>> kept;
    for (const std::string &page : subject.Pages)
        kept.push_back(TZendraDocument::CreateFromString(page, &host, {}, subject.UserCss));
    double elementBytes = double(HeapInUse() - before) / double(elements);
    kept.clear();
    before = HeapInUse();
    std::vector<std::unique_ptr<TZendraHtmlNode>> trees;
    for (const std::string &page : subject.Pages)
        trees.push_back(ParseHtml(page));
    double nodeBytes = double(HeapInUse() - before) / double(nodes);
    trees.clear();
    BenchReport(subject.Name + "-bytes", elementBytes, "bytes/element", nodeBytes, "html-parse-only");

    test::TTestContainer bare; // no linked sheets
    double unstyled = BestSeconds(kRounds, [&] {
        for (const std::string &page : subject.Pages)
            TZendraDocument::CreateFromString(page, &bare, "x{}", {});
    });
    BenchReport(subject.Name + "-style-application", (build - unstyled) * 1e3, "ms", unstyled * 1e3, "unstyled-build");
}

void MeasureHover(test::TTestContainer &host) {
    std::string page = GeneratedPage(5000);
    auto document = TZendraDocument::CreateFromString(page, &host, {}, {});
    std::vector<TZendraHtmlTag *> anchors;
    for (const auto &element : document->Elements)
        if (element->GetTagName() == "a")
            anchors.push_back(AsHtmlTag(element.get()));
    TZendraHtmlTag *target = anchors.at(anchors.size() / 2);
    constexpr int kPairs = 20;
    double hover = BestSeconds(kRounds, [&] {
        for (int i = 0; i < kPairs; ++i) {
            target->OnMouseOver();
            document->Root->RefreshStyles();
            target->OnMouseLeave();
            document->Root->RefreshStyles();
        }
    });
    double recompute = BestSeconds(kRounds, [&] { document->Root->ComputeStyles(true); });
    std::fprintf(stderr, "document: hover page of %zu elements\n", document->Elements.size());
    BenchReport("document-hover-restyle-10k", hover / kPairs * 1e6, "us", recompute * 1e6, "full-recompute");
}

// Rules of the kinds pages use: class, descendant and child selectors over the generated
// page's classes and tags, with lengths in font and viewport units, borders, backgrounds with
// gradients, fonts, decorations and transforms.
std::string GeneratedSheet(int rules) {
    static const char *const kSelectors[] = {
        ".lead", ".section p", "div > p", ".container .row", "p b", "a.btn", ".text-muted", "b", "p a", ".row"};
    static const char *const kDeclarations[] = {
        "margin:0 0 1em;padding:.5em 1rem;line-height:1.5",
        "border:1px solid #ccc;border-radius:4px 8px",
        "background:linear-gradient(45deg,red,blue 30%,green) no-repeat,url(x.png) 10% 20%/cover",
        "font:italic bold 1.2em serif;text-decoration:underline dotted red",
        "width:calc(100% - 2em);max-width:60vw;min-height:2ex",
        "transform:translate(10px,5%) rotate(5deg) scale(1.1);transform-origin:left top",
        "display:inline-block;position:relative;left:1em;z-index:3",
        "color:rgb(10,20,30);outline:2px dashed;opacity:.9",
    };
    std::string css;
    for (int i = 0; i < rules; ++i)
        css += std::string(kSelectors[i % std::size(kSelectors)]) + ".k" + std::to_string(i % 7) + ", " +
               kSelectors[(i * 3 + 1) % std::size(kSelectors)] + "{" + kDeclarations[i % std::size(kDeclarations)] +
               "}\n";
    return css;
}

void MeasureComputedStyles(int rules) {
    const std::string page = GeneratedPage(10000);
    test::TTestContainer host, plain; // plain links no sheet: the user-agent sheet alone
    host.Sheets["normalize.css"] = GeneratedSheet(rules);
    auto document = TZendraDocument::CreateFromString(page, &host, {}, {});
    double compute = BestSeconds(kRounds, [&] { document->Root->ComputeStyles(true); });
    double build = BestSeconds(kRounds, [&] { TZendraDocument::CreateFromString(page, &host, {}, {}); });
    double unstyled = BestSeconds(kRounds, [&] { TZendraDocument::CreateFromString(page, &plain, {}, {}); });
    BenchReport("document-compute-styles-" + std::to_string(rules) + "-rules", compute * 1e3, "ms",
                (build - unstyled) * 1e3, "build-without-rules");
}

} // namespace

int main(int argc, char **argv) {
    ZendraDomStartup();
    const fs::path nodeDir = DOCUMENT_NODE_DIR;
    if (!fs::exists(nodeDir / "node_modules/normalize.css")) {
        fs::create_directories(nodeDir);
        std::string install =
            "npm install --no-audit --no-fund --prefix '" + nodeDir.string() + "' normalize.css@8 >&2";
        if (std::system(install.c_str()) != 0)
            std::fprintf(stderr, "document: npm could not install normalize.css\n");
    }
    test::TTestContainer host;
    host.Sheets["bootstrap.css"] = ReadSheet("/usr/share/javascript/bootstrap4/css/bootstrap.css");
    host.Sheets["normalize.css"] = ReadSheet(nodeDir / "node_modules/normalize.css/normalize.css");

    Measure({"document-10k-words", {GeneratedPage(10000)}}, host);
    Measure({"document-100k-words", {GeneratedPage(100000)}}, host);

    std::vector<TDocFile> files = ListHtmlFiles(argc > 1 ? argv[1] : "/usr/share/doc");
    std::sort(files.begin(), files.end(), [](const TDocFile &a, const TDocFile &b) {
        return a.Size != b.Size ? a.Size > b.Size : a.Path < b.Path;
    });
    // Real pages keep their own markup; the two sheets come in as the user sheet.
    TSubject real{"document-doc-pages", {}, host.Sheets["normalize.css"] + host.Sheets["bootstrap.css"]};
    size_t total = 0;
    for (const TDocFile &f : files) {
        if (total >= kCorpusBytes)
            break;
        real.Pages.push_back(ReadWholeFile(f.Path));
        total += real.Pages.back().size();
    }
    if (!real.Pages.empty())
        Measure(real, host);
    MeasureHover(host);
    MeasureComputedStyles(100);
    MeasureComputedStyles(2000);
    return 0;
}
