// MB/s of whole sheets (bootstrap 5, bulma and foundation-sites from npm, read as data) parsed into
// TZendraStylesheet objects: the rules with their selectors and specificity, the declared style of
// every block, the media contexts, then the cascade sort and the index. Each pass builds one
// sheet per file and frees it. postcss (its rule tree) and lightningcss (its native parser, through
// transform() without minifying) parse the same files in the same run. The machine may be busy, so
// the three take turns in a few trials, each the best of a few passes, and the figures are those of
// the trial with the median ratio. Every trial runs each side in a process of its own: Node starts
// anew for each, and the engine's passes run in a child forked for the trial. A process keeps the
// processor it was placed on, and on a shared machine the caches a processor shares with its
// neighbours make one placement markedly slower than another; so each side meets a fresh
// placement every trial, rather than the engine keeping one for the whole run.
#include "sheet_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench_report.h"
#include "best_seconds.h"
#include "css_stylesheet.h"

namespace {

namespace fs = std::filesystem;
using namespace zendra;

constexpr int kTrials = 5;
constexpr int kRounds = 10; // best of, on every side, within a trial (Node warms up once more)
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

// The engine's seconds for one pass, the best of a few, measured in a child process; a negative
// value when the child failed.
double RunOurs(const std::vector<std::string> &texts) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        double seconds = BestSeconds(kRounds, [&] { BuildSheets(texts); });
        bool sent = write(fds[1], &seconds, sizeof seconds) == ssize_t(sizeof seconds);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1;
    if (child < 0 || read(fds[0], &seconds, sizeof seconds) != ssize_t(sizeof seconds))
        seconds = -1;
    close(fds[0]);
    int status = 0;
    if (child > 0 && (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
        seconds = -1;
    if (seconds <= 0)
        std::fprintf(stderr, "css-parse: the engine's passes failed in their child process\n");
    return seconds;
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
    struct TTrial {
        double Ours, Postcss, Lightningcss;
    };
    std::vector<TTrial> trials;
    for (int i = 0; i < kTrials; ++i) {
        TTrial trial;
        trial.Ours = RunOurs(texts);
        trial.Postcss = RunNode(nodeScript, nodeDir, "postcss", files);
        trial.Lightningcss = RunNode(nodeScript, nodeDir, "lightningcss", files);
        if (trial.Ours <= 0 || trial.Postcss <= 0 || trial.Lightningcss <= 0)
            return false;
        trials.push_back(trial);
    }
    auto median = [&](auto ratio) {
        std::vector<TTrial> sorted = trials;
        std::sort(sorted.begin(), sorted.end(), [&](const TTrial &a, const TTrial &b) { return ratio(a) < ratio(b); });
        return sorted[sorted.size() / 2];
    };
    TTrial postcss = median([](const TTrial &t) { return t.Postcss / t.Ours; });
    TTrial lightningcss = median([](const TTrial &t) { return t.Lightningcss / t.Ours; });
    double megabytes = bytes / 1e6;
    for (const TTrial &t : trials)
        std::fprintf(stderr, "css-sheets trial: ours %.4f s, postcss %.4f s (%.2f), lightningcss %.4f s (%.2f)\n",
                     t.Ours, t.Postcss, t.Postcss / t.Ours, t.Lightningcss, t.Lightningcss / t.Ours);
    std::fprintf(stderr, "css-sheets: %zu bytes in 3 sheets, %zu selectors; median of %d trials\n", bytes, selectors,
                 kTrials);
    BenchReport("css-sheets", megabytes / postcss.Ours, "MB/s", megabytes / postcss.Postcss, "postcss");
    BenchReport("css-sheets-vs-lightningcss", megabytes / lightningcss.Ours, "MB/s",
                megabytes / lightningcss.Lightningcss, "lightningcss");
    return true;
}
