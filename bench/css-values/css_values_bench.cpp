// css-values: declarations per second parsed into declared styles, over the declaration blocks
// of real style sheets: bootstrap 4 (/usr/share/javascript/bootstrap4), normalize.css and bulma
// (from npm, read as data only). The blocks of every style rule, inside @media and @supports
// too, are taken once from the sheets, repeated to a few MB, and each is parsed into a style
// (TZendraStyle::ParseDeclarations, which tokenizes, reads the declarations and parses and stores
// every value). The baseline is postcss parsing the same blocks, with postcss-value-parser on
// every declaration's value, under Node in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_report.h"
#include "bench_scratch.h"
#include "css_parser.h"
#include "css_style.h"
#include "css_tokenizer.h"
#include "dom_startup.h"
#include "zendra_strings.h"

namespace {

namespace fs = std::filesystem;
using namespace zendra;

constexpr size_t kCorpusBytes = 3u << 20;
constexpr int kRounds = 15; // best of, on both sides: the machine may be busy
const char *const kNpmPackages = "postcss@8 postcss-value-parser@4 normalize.css@8 bulma@0.9";

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool InstallPackages(const fs::path &dir) {
    const char *needed[] = {"postcss", "postcss-value-parser", "normalize.css", "bulma"};
    bool missing = false;
    for (const char *p : needed)
        missing = missing || !fs::exists(dir / "node_modules" / p);
    if (!missing)
        return true;
    fs::create_directories(dir);
    std::string install = "npm install --no-audit --no-fund --prefix '" + dir.string() + "' " + kNpmPackages + " >&2";
    if (std::system(install.c_str()) == 0)
        return true;
    std::fprintf(stderr, "css-values: npm could not install %s into %s\n", kNpmPackages, dir.c_str());
    return false;
}

// The declaration blocks of the style rules, at any depth of conditional at-rules.
void CollectBlocks(const TZendraCssRawRuleList &rules, std::vector<std::string> &blocks) {
    for (const auto &rule : rules) {
        if (!rule->Block)
            continue;
        if (!rule->IsAtRule)
            blocks.push_back(TokensToText(rule->Block->Children, 0, -1, false));
        else if (SameTextAscii(rule->Name, "media") || SameTextAscii(rule->Name, "supports"))
            CollectBlocks(ParseRawRules(rule->Block->Children, false), blocks);
    }
}

size_t ParseBlocks(const std::vector<std::string> &blocks) {
    size_t values = 0;
    TZendraStyle style;
    for (const std::string &block : blocks) {
        style.Clear();
        style.ParseDeclarations(block, "http://bench/");
        values += style.Properties.size();
    }
    return values;
}

size_t CountDeclarations(const std::vector<std::string> &blocks) {
    size_t n = 0;
    for (const std::string &block : blocks) {
        TZendraCssRawDeclarationList declarations;
        TZendraCssRawRuleList nested;
        ParseRawDeclarations(TokenizeCssValue(block, cppGroup, nullptr), declarations, nested);
        n += declarations.size();
    }
    return n;
}

// postcss under Node. Returns the seconds, or a negative value.
double RunPostcss(const fs::path &modules, const fs::path &blocksFile, size_t &declarations) {
    std::string command = "node '" CSS_VALUES_NODE_SCRIPT "' '" + modules.string() + "' '" + blocksFile.string() +
                          "' " + std::to_string(kRounds);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::fprintf(stderr, "css-values: cannot run node\n");
        return -1;
    }
    char line[256] = {};
    bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    int status = pclose(pipe);
    double seconds = -1;
    unsigned long count = 0;
    if (!read || status != 0 || std::sscanf(line, "seconds=%lf declarations=%lu", &seconds, &count) != 2) {
        std::fprintf(stderr, "css-values: node with postcss failed (is node on PATH?)\n");
        return -1;
    }
    declarations = count;
    return seconds;
}

} // namespace

int main() {
    TBenchScratch scratch(fs::temp_directory_path().string(), "tvbench-css-values");
    const fs::path dir = CSS_VALUES_NODE_DIR;
    if (!InstallPackages(dir))
        return 1;
    const fs::path sheets[] = {"/usr/share/javascript/bootstrap4/css/bootstrap.css",
                               dir / "node_modules/normalize.css/normalize.css",
                               dir / "node_modules/bulma/css/bulma.css"};
    ZendraDomStartup();
    std::vector<std::string> unique;
    size_t bytes = 0;
    for (const fs::path &sheet : sheets) {
        std::string text = ReadFile(sheet);
        if (text.empty()) {
            std::fprintf(stderr, "css-values: cannot read %s\n", sheet.c_str());
            return 1;
        }
        CollectBlocks(ParseRawRules(TokenizeCss(text), true), unique);
    }
    for (const std::string &b : unique)
        bytes += b.size();
    std::vector<std::string> blocks;
    for (size_t total = 0; total < kCorpusBytes; total += bytes)
        blocks.insert(blocks.end(), unique.begin(), unique.end());

    fs::path blocksFile = scratch.File("blocks.txt");
    {
        std::ofstream out(blocksFile, std::ios::binary);
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i)
                out.put('\0');
            out << blocks[i];
        }
    }
    size_t declarations = CountDeclarations(blocks);
    size_t values = ParseBlocks(blocks); // warm-up
    double ours = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        values = ParseBlocks(blocks);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        ours = std::min(ours, took.count());
    }
    size_t theirDeclarations = 0;
    double theirs = RunPostcss(dir / "node_modules", blocksFile, theirDeclarations);
    if (theirs <= 0)
        return 1;
    std::fprintf(stderr,
                 "css-values: %zu blocks, %zu declarations; ours %.3f s (%zu values stored), "
                 "postcss %.3f s (%zu declarations)\n",
                 blocks.size(), declarations, ours, values, theirs, theirDeclarations);
    BenchReport("css-values", double(declarations) / ours, "declarations/s", double(theirDeclarations) / theirs,
                "postcss");
    return 0;
}
