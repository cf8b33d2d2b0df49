// html-tokenize [FOLDER]: MB/s of the HTML tokenizer over a few MB of real HTML (the .html
// files under FOLDER, /usr/share/doc by default, in path order, joined), against the tokenizer
// of parse5 run by Node on the same text in the same run: a tokenizer against a tokenizer, each
// without a tree builder. The two count character runs differently, so the figure is bytes per
// second; both token counts go to standard error.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_scratch.h"
#include "best_seconds.h"
#include "doc_corpus.h"
#include "dom_startup.h"
#include "html_tokenizer.h"

namespace {

constexpr size_t kCorpusBytes = 8u << 20;
constexpr int kRounds = 5;

namespace fs = std::filesystem;

std::string LoadCorpus(const std::filesystem::path &folder) {
    std::vector<TDocFile> files = ListHtmlFiles(folder);
    std::sort(files.begin(), files.end(), [](const TDocFile &a, const TDocFile &b) { return a.Path < b.Path; });
    std::string corpus;
    for (const TDocFile &f : files) {
        if (corpus.size() >= kCorpusBytes)
            break;
        corpus += ReadWholeFile(f.Path);
    }
    return corpus;
}

size_t Tokenize(const std::string &corpus) {
    zendra::TZendraTokenizer tokenizer(corpus);
    zendra::TZendraToken token;
    size_t count = 0;
    for (;;) {
        tokenizer.NextToken(token);
        if (token.Kind == zendra::tkEndOfFile)
            return count;
        ++count;
    }
}

// parse5's tokenizer under Node: installs parse5 first when missing. Returns the seconds, or
// a negative value.
double RunParse5(const TBenchScratch &scratch, const std::string &corpus, size_t &tokens) {
    const fs::path dir = HTML_TOKENIZE_NODE_DIR;
    if (!fs::exists(dir / "node_modules" / "parse5")) {
        std::string install = "npm install --no-audit --no-fund --prefix '" + dir.string() + "' parse5@7 >&2";
        fs::create_directories(dir);
        if (std::system(install.c_str()) != 0) {
            std::fprintf(stderr, "html-tokenize: npm could not install parse5 into %s\n", dir.c_str());
            return -1;
        }
    }
    const fs::path corpusFile = scratch.File("corpus.html");
    std::ofstream(corpusFile, std::ios::binary) << corpus;
    std::string command = "node '" HTML_TOKENIZE_NODE_SCRIPT "' '" + (dir / "node_modules").string() + "' '" +
                          corpusFile.string() + "' " + std::to_string(kRounds);
    FILE *pipe = popen(command.c_str(), "r");
    char line[256] = {};
    bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    int status = pipe != nullptr ? pclose(pipe) : -1;
    double seconds = -1;
    unsigned long count = 0;
    if (!read || status != 0 || std::sscanf(line, "seconds=%lf tokens=%lu", &seconds, &count) != 2) {
        std::fprintf(stderr, "html-tokenize: node with parse5 failed (is node on PATH?)\n");
        return -1;
    }
    tokens = count;
    return seconds;
}

} // namespace

int main(int argc, char **argv) {
    TBenchScratch scratch(fs::temp_directory_path().string(), "tvbench-html-tokenize");
    const char *folder = argc > 1 ? argv[1] : "/usr/share/doc";
    std::string corpus = LoadCorpus(folder);
    if (corpus.size() < (1u << 20)) {
        std::fprintf(stderr, "html-tokenize: found only %zu bytes of .html under %s; need 1 MB\n", corpus.size(),
                     folder);
        return 1;
    }
    zendra::ZendraDomStartup();
    size_t tokens = 0;
    double ours = BestSeconds(kRounds, [&] { tokens = Tokenize(corpus); });
    size_t peerTokens = 0;
    double peer = RunParse5(scratch, corpus, peerTokens);
    if (peer <= 0) {
        return 1;
    }
    std::fprintf(stderr, "html-tokenize: %zu bytes, ours %.3f s (%zu tokens), parse5 %.3f s (%zu tokens)\n",
                 corpus.size(), ours, tokens, peer, peerTokens);
    double megabytes = corpus.size() / 1e6;
    BenchReport("html-tokenize", megabytes / ours, "MB/s", megabytes / peer, "parse5");
    return 0;
}
