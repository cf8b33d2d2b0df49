// pages [FOLDER]: the time to render Debian's HTML documentation pages under FOLDER
// (/usr/share/doc by default), the kPages largest up to kMaxPageBytes, as whole processes:
// html-render at 800 px writing a PNG, against headless Chromium writing a screenshot of the same
// page at 800 px. Each program renders every page kRounds times, the two taking turns page by
// page so that the machine's load falls on both alike; the figure is the total seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.h"
#include "doc_corpus.h"

namespace {

constexpr size_t kPages = 12;
constexpr uintmax_t kMaxPageBytes = 200 * 1024;
constexpr int kRounds = 2;

std::string Quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Seconds the command took; -1 when it failed.
double TimeCommand(const std::string &command) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<TDocFile> files = ListHtmlFiles(argc > 1 ? argv[1] : "/usr/share/doc");
    files.erase(std::remove_if(files.begin(), files.end(), [](const TDocFile &f) { return f.Size > kMaxPageBytes; }),
                files.end());
    std::sort(files.begin(), files.end(), [](const TDocFile &a, const TDocFile &b) {
        return a.Size != b.Size ? a.Size > b.Size : a.Path < b.Path;
    });
    if (files.size() > kPages)
        files.resize(kPages);
    if (files.empty()) {
        std::fprintf(stderr, "pages: no documentation pages found\n");
        return 1;
    }
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "tv-bench-pages.png";
    double ours = 0, chromium = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const TDocFile &file : files) {
            const std::string page = std::filesystem::absolute(file.Path).string();
            const double a =
                TimeCommand(Quoted(HTML_RENDER) + " " + Quoted(page) + " --width 800 --png " + Quoted(out.string()));
            const double b = TimeCommand("chromium --headless --disable-gpu --no-sandbox --hide-scrollbars "
                                         "--window-size=800,687 --screenshot=" +
                                         Quoted(out.string()) + " " + Quoted("file://" + page));
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "pages: %s failed for %s\n", a < 0 ? "html-render" : "chromium", page.c_str());
                return 1;
            }
            ours += a;
            chromium += b;
        }
    }
    std::filesystem::remove(out);
    BenchReport("pages-render-" + std::to_string(files.size()) + "-docs", ours, "s", chromium);
    return 0;
}
