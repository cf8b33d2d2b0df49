// css-parse [FOLDER...]: MB/s of the CSS tokenizer and rule parser over a few MB of real style
// sheets (the .css files under the FOLDERs, /usr/share/doc and /usr/share/javascript by default,
// in path order, joined and repeated), against postcss parsing the same text under Node in the
// same run. Both sides build the whole rule tree: rules, at-rules with their blocks, and the
// declarations of every block. Then the figures of whole sheets into sheet objects (sheet_bench.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_report.h"
#include "bench_scratch.h"
#include "css_parser.h"
#include "css_tokenizer.h"
#include "dom_startup.h"
#include "sheet_bench.h"
#include "zendra_strings.h"

namespace {

namespace fs = std::filesystem;
using namespace zendra;

constexpr size_t kCorpusBytes = 4u << 20;
constexpr int kRounds = 5;

std::string LoadCorpus(const std::vector<fs::path> &folders) {
    std::set<fs::path> files; // canonical paths: the packages link the same sheet twice
    for (const fs::path &folder : folders) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec), end;
             !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && it->path().extension() == ".css")
                files.insert(fs::canonical(it->path(), ec));
    }
    std::string sheets;
    for (const fs::path &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sheets += text.str();
        sheets += '\n';
    }
    std::string corpus;
    while (!sheets.empty() && corpus.size() < kCorpusBytes)
        corpus += sheets;
    return corpus;
}

bool HoldsDeclarations(const TZendraCssRawRule &rule) {
    static const char *const kDeclarationAtRules[] = {"font-face", "page", "counter-style", "property",
                                                      "font-feature-values"};
    if (!rule.IsAtRule)
        return true;
    for (const char *name : kDeclarationAtRules)
        if (SameTextAscii(rule.Name, name))
            return true;
    return false;
}

// Every block is read once and then thrown away, so its tokens are handed over, not copied.
size_t ParseBlocks(const TZendraCssRawRuleList &rules) {
    size_t nodes = 0;
    for (const auto &rule : rules) {
        ++nodes;
        if (!rule->Block)
            continue;
        if (HoldsDeclarations(*rule)) {
            TZendraCssRawDeclarationList declarations;
            TZendraCssRawRuleList nested;
            ParseRawDeclarations(std::move(rule->Block->Children), declarations, nested);
            nodes += declarations.size() + ParseBlocks(nested);
        } else {
            nodes += ParseBlocks(ParseRawRules(std::move(rule->Block->Children), false));
        }
    }
    return nodes;
}

// The parser pulls the tokens from the tokenizer as it needs them, as a style sheet does.
size_t ParseSheet(const std::string &corpus) {
    TZendraCssTokenizer tokenizer(corpus);
    TZendraCssParser parser(tokenizer);
    TZendraCssRawRuleList rules;
    parser.ConsumeRuleList(true, rules);
    return ParseBlocks(rules);
}

// postcss under Node: installs it first when missing. Returns the seconds, or a negative value.
double RunPostcss(const fs::path &corpusFile, size_t &nodes) {
    const fs::path dir = CSS_PARSE_NODE_DIR;
    if (!fs::exists(dir / "node_modules" / "postcss")) {
        std::string install = "npm install --no-audit --no-fund --prefix '" + dir.string() + "' postcss@8 >&2";
        fs::create_directories(dir);
        if (std::system(install.c_str()) != 0) {
            std::fprintf(stderr, "css-parse: npm could not install postcss into %s\n", dir.c_str());
            return -1;
        }
    }
    std::string command = "node '" CSS_PARSE_NODE_SCRIPT "' '" + (dir / "node_modules").string() + "' '" +
                          corpusFile.string() + "' " + std::to_string(kRounds);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::fprintf(stderr, "css-parse: cannot run node\n");
        return -1;
    }
    char line[256] = {};
    bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    int status = pclose(pipe);
    double seconds = -1;
    unsigned long count = 0;
    if (!read || status != 0 || std::sscanf(line, "seconds=%lf nodes=%lu", &seconds, &count) != 2) {
        std::fprintf(stderr, "css-parse: node with postcss failed (is node on PATH?)\n");
        return -1;
    }
    nodes = count;
    return seconds;
}

} // namespace

int main(int argc, char **argv) {
    TBenchScratch scratch(fs::temp_directory_path().string(), "tvbench-css-parse");
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i)
        folders.emplace_back(argv[i]);
    if (folders.empty())
        folders = {"/usr/share/doc", "/usr/share/javascript"};
    std::string corpus = LoadCorpus(folders);
    if (corpus.size() < kCorpusBytes) {
        std::fprintf(stderr, "css-parse: found no .css files under the folders given\n");
        return 1;
    }
    fs::path corpusFile = scratch.File("corpus.css");
    {
        std::ofstream out(corpusFile, std::ios::binary);
        out << corpus;
    }
    ZendraDomStartup();
    size_t nodes = ParseSheet(corpus); // warm-up
    double ours = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        nodes = ParseSheet(corpus);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ours = std::min(ours, took.count());
    }
    size_t theirNodes = 0;
    double theirs = RunPostcss(corpusFile, theirNodes);
    if (theirs <= 0)
        return 1;
    double megabytes = corpus.size() / 1e6;
    std::fprintf(stderr, "css-parse: %zu bytes, ours %.3f s (%zu nodes), postcss %.3f s (%zu nodes)\n", corpus.size(),
                 ours, nodes, theirs, theirNodes);
    BenchReport("css-parse", megabytes / ours, "MB/s", megabytes / theirs, "postcss");
    return ReportSheetFigures(CSS_PARSE_NODE_DIR, CSS_SHEETS_NODE_SCRIPT) ? 0 : 1;
}
