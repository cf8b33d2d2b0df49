// pages [FOLDER]: whole pages rendered by whole processes, time and peak memory, html-render at
// 800 px writing a PNG against headless Chromium writing a screenshot of the same page at 800 px.
//
// Like with like: the kPages largest documentation pages under FOLDER (/usr/share/doc by default,
// up to kMaxPageBytes each) are captured whole by both, Chromium's window as tall as the page
// html-render found (it keeps kChromiumChrome px of its window for a toolbar it does not show); the
// generated pages too tall for one screenshot (text of 1 MB and 10 MB, a table of 2,000 x 50
// cells) and a page of 200,000 rules over 200 elements are laid out whole by both and captured in
// their first view of 800 x 600 px. The two
// programs take turns page by page so that the machine's load falls on both alike, and each
// figure is the best of kRounds runs. Peak memory is the largest resident set of the process tree
// (Chromium's largest process), as the kernel reports it for waited-for children.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_scratch.h"
#include "doc_corpus.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPages = 12;
constexpr uintmax_t kMaxPageBytes = 200 * 1024;
constexpr int kRounds = 2;
constexpr int kChromiumChrome = 87;
constexpr int kViewHeight = 600;

struct TRun {
    bool Ok = false;
    double Seconds = 0;
    double PeakMiB = 0;
};

// Runs the command through the shell and waits for it (and so for every process it left to be
// reaped below it): its time and the largest resident set among them.
TRun RunMeasured(const std::string &command) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    TRun run;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return run;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.PeakMiB = double(usage.ru_maxrss) / 1024;
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string Quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The height in the PNG's header; 0 when it cannot be read.
int PngHeight(const fs::path &png) {
    std::ifstream in(png, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char *>(header), sizeof header))
        return 0;
    return int(header[20]) << 24 | int(header[21]) << 16 | int(header[22]) << 8 | int(header[23]);
}

// Paragraphs of twenty words with some inline markup, to about `bytes` of HTML.
std::string TextPage(size_t bytes) {
    std::string html = "<!DOCTYPE html><html><body>";
    for (int w = 0; html.size() < bytes;) {
        html += "<p>";
        for (int i = 0; i < 20; ++i, ++w) {
            if (i == 5)
                html += "<b>";
            html += "word" + std::to_string(w % 997) + " ";
            if (i == 7)
                html += "</b>";
        }
        html += "</p>\n";
    }
    return html + "</body></html>";
}

// A style sheet of `rules` rules, each a child selector on one of `elements` elements, and those
// elements: most rules match nothing, some a few elements each.
std::string RulesPage(int rules, int elements) {
    std::string html = "<!DOCTYPE html><html><head><style>";
    for (int i = 0; i < rules; ++i)
        html += ".c" + std::to_string(i % elements) + " > span.s" + std::to_string(i % 7) + " { color: #" +
                std::to_string(100000 + (i * 7919) % 900000) + "; margin-left: " + std::to_string(i % 5) + "px }\n";
    html += "</style></head><body>";
    for (int i = 0; i < elements; ++i)
        html += "<div class=c" + std::to_string(i) + "><span class=s" + std::to_string(i % 7) + ">element " +
                std::to_string(i) + "</span></div>\n";
    return html + "</body></html>";
}

std::string TablePage(int rows, int columns) {
    std::string html = "<!DOCTYPE html><html><body><table border=1>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < columns; ++c)
            html += "<td>" + std::to_string(r * columns + c) + "</td>";
        html += "</tr>\n";
    }
    return html + "</table></body></html>";
}

struct TPage {
    std::string Name;
    fs::path Path;
    bool Whole = true; // captured whole; otherwise its first view
};

struct TBest {
    TRun Ours, Theirs;
    void Take(const TRun &ours, const TRun &theirs) {
        if (!Ours.Ok || ours.Seconds < Ours.Seconds)
            Ours.Seconds = ours.Seconds, Ours.Ok = ours.Ok;
        if (!Theirs.Ok || theirs.Seconds < Theirs.Seconds)
            Theirs.Seconds = theirs.Seconds, Theirs.Ok = theirs.Ok;
        Ours.PeakMiB = std::max(Ours.PeakMiB, ours.PeakMiB);
        Theirs.PeakMiB = std::max(Theirs.PeakMiB, theirs.PeakMiB);
    }
};

} // namespace

int main(int argc, char **argv) {
    TBenchScratch scratchFolder(fs::temp_directory_path().string(), "tvbench-pages");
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
    const fs::path scratch = scratchFolder.Path();
    std::vector<TPage> pages;
    for (const TDocFile &file : files)
        pages.push_back({file.Path.filename().string(), fs::absolute(file.Path), true});
    const std::pair<const char *, std::string> generated[] = {{"text-1mb", TextPage(1u << 20)},
                                                              {"text-10mb", TextPage(10u << 20)},
                                                              {"table-2000x50", TablePage(2000, 50)},
                                                              {"rules-200k-200", RulesPage(200000, 200)}};
    for (const auto &[name, html] : generated) {
        const fs::path path = scratch / (std::string(name) + ".html");
        std::ofstream(path, std::ios::binary) << html;
        pages.push_back({name, path, false});
    }

    const fs::path ours = scratch / "ours.png", theirs = scratch / "theirs.png";
    double oursTotal = 0, theirsTotal = 0;
    for (const TPage &page : pages) {
        TBest best;
        for (int round = 0; round < kRounds; ++round) {
            const std::string view = page.Whole ? "" : " --height " + std::to_string(kViewHeight);
            const TRun a = RunMeasured(Quoted(HTML_RENDER) + " " + Quoted(page.Path.string()) + " --width 800" + view +
                                       " --png " + Quoted(ours.string()));
            const int height = page.Whole && a.Ok ? PngHeight(ours) : kViewHeight;
            const TRun b =
                RunMeasured("chromium --headless --disable-gpu --no-sandbox --hide-scrollbars "
                            "--window-size=800," +
                            std::to_string(height + kChromiumChrome) + " --screenshot=" + Quoted(theirs.string()) +
                            " " + Quoted("file://" + page.Path.string()));
            best.Take(a, b);
        }
        if (!best.Ours.Ok || !best.Theirs.Ok) {
            // html-render refuses a page past its memory budget: said beside what Chromium took.
            std::printf("# pages: %s failed for %s (Chromium: %.4g s, %.4g MiB)\n",
                        best.Ours.Ok ? "chromium" : "html-render", page.Name.c_str(), best.Theirs.Seconds,
                        best.Theirs.PeakMiB);
            continue;
        }
        BenchReport("pages-" + page.Name + "-time", best.Ours.Seconds, "s", best.Theirs.Seconds, "chromium-headless");
        BenchReport("pages-" + page.Name + "-peak", best.Ours.PeakMiB, "MiB", best.Theirs.PeakMiB, "chromium-headless");
        oursTotal += best.Ours.Seconds;
        theirsTotal += best.Theirs.Seconds;
    }
    BenchReport("pages-render-" + std::to_string(pages.size()) + "-pages", oursTotal, "s", theirsTotal,
                "chromium-headless");
    return 0;
}
