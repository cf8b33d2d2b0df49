// MB/s of whole sheets (bootstrap 5, bulma and foundation-sites from npm, read as data) parsed into
// TZendraStylesheet objects: the rules with their selectors and specificity, the declared style of
// every block, the media contexts, then the cascade sort and the index. Each pass builds one
// sheet per file and frees it. postcss (its rule tree) and lightningcss (its native parser, through
// transform() without minifying) parse the same files in the same run.
#include "sheet_bench.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "best_seconds.h"
#include "css_stylesheet.h"

namespace {

namespace fs = std::filesystem;
using namespace zendra;

constexpr int kRounds = 15; // best of, on both sides: the machine may be busy
const char *const kNpmPackages = "postcss@8 lightningcss@1 bootstrap@5 bulma@0.9 foundation-sites@6";
const char *const kSheets[] = {"bootstrap/dist/css/bootstrap.css", "bulma/css/bulma.css",
                               "foundation-sites/dist/css/foundation.css"};

bool InstallPackages(const fs::path &dir) {
    bool missing = false;
    for (const char *p : {"postcss", "lightningcss", "bootstrap", "bulma", "foundation-sites"})
        missing = missing || !fs::exists(dir / "node_modules" / p);
    if (!missing)
        return true;
    fs::create_directories(dir);
    std::string install = "npm install --no-audit --no-fund --prefix '" + dir.string() + "' " + kNpmPackages + " >&2";
    if (std::system(install.c_str()) == 0)
        return true;
    std::fprintf(stderr, "css-parse: npm could not install %s into %s\n", kNpmPackages, dir.c_str());
    return false;
}

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t BuildSheets(const std::vector<std::string> &texts) {
    size_t selectors = 0;
    for (const std::string &text : texts) {
        TZendraStylesheet sheet;
        sheet.ParseText(text, "http://bench/", 0, nullptr, true);
        sheet.SortSelectors();
        selectors += sheet.Selectors.size();
    }
    return selectors;
}

// The tool's seconds for one pass under Node, or a negative value.
double RunNode(const fs::path &script, const fs::path &dir, const char *tool, const std::vector<fs::path> &files) {
    std::string command = "node '" + script.string() + "' '" + (dir / "node_modules").string() + "' " + tool + " " +
                          std::to_string(kRounds);
    for (const fs::path &f : files)
        command += " '" + f.string() + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char line[256] = {};
    bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    int status = pclose(pipe);
    double seconds = -1;
    if (!read || status != 0 || std::sscanf(line, "seconds=%lf", &seconds) != 1) {
        std::fprintf(stderr, "css-parse: node with %s failed\n", tool);
        return -1;
    }
    return seconds;
}

} // namespace

bool ReportSheetFigures(const fs::path &nodeDir, const fs::path &nodeScript) {
    if (!InstallPackages(nodeDir))
        return false;
    std::vector<fs::path> files;
    std::vector<std::string> texts;
    size_t bytes = 0;
    for (const char *sheet : kSheets) {
        files.push_back(nodeDir / "node_modules" / sheet);
        texts.push_back(ReadFile(files.back()));
        if (texts.back().empty()) {
            std::fprintf(stderr, "css-parse: cannot read %s\n", files.back().c_str());
            return false;
        }
        bytes += texts.back().size();
    }
    size_t selectors = BuildSheets(texts); // warm-up
    double ours = BestSeconds(kRounds, [&] { BuildSheets(texts); });
    double postcss = RunNode(nodeScript, nodeDir, "postcss", files);
    double lightningcss = RunNode(nodeScript, nodeDir, "lightningcss", files);
    if (postcss <= 0 || lightningcss <= 0)
        return false;
    double megabytes = bytes / 1e6;
    std::fprintf(stderr,
                 "css-sheets: %zu bytes in 3 sheets, %zu selectors; ours %.4f s, postcss %.4f s, "
                 "lightningcss %.4f s\n",
                 bytes, selectors, ours, postcss, lightningcss);
    BenchReport("css-sheets", megabytes / ours, "MB/s", megabytes / postcss);
    BenchReport("css-sheets-vs-lightningcss", megabytes / ours, "MB/s", megabytes / lightningcss);
    return true;
}
