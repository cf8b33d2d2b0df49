// html-tokenize [FOLDER]: tokens per second of the HTML tokenizer over a few MB of real HTML
// (the .html files under FOLDER, /usr/share/doc by default, in path order, joined), against
// gumbo parsing the same text in the same run. gumbo publishes no tokenizer of its own, so its
// figure is the time of a whole parse, expressed in our token count.
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "dom_startup.h"
#include "html_tokenizer.h"

namespace {

constexpr size_t kCorpusBytes = 8u << 20;
constexpr int kRounds = 5;

std::string LoadCorpus(const std::filesystem::path &folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".html")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    std::string corpus;
    for (const fs::path &f : files) {
        if (corpus.size() >= kCorpusBytes)
            break;
        std::ifstream in(f, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        corpus += text.str();
    }
    return corpus;
}

template <typename F>
double BestSeconds(F &&run) {
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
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

}  // namespace

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : "/usr/share/doc";
    std::string corpus = LoadCorpus(folder);
    if (corpus.size() < (1u << 20)) {
        std::fprintf(stderr, "html-tokenize: found only %zu bytes of .html under %s; need 1 MB\n",
                     corpus.size(), folder);
        return 1;
    }
    zendra::ZendraDomStartup();
    size_t tokens = 0;
    double ours = BestSeconds([&] { tokens = Tokenize(corpus); });
    double gumbo = BestSeconds([&] {
        GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, corpus.data(),
                                                    corpus.size());
        gumbo_destroy_output(&kGumboDefaultOptions, out);
    });
    std::fprintf(stderr, "html-tokenize: %zu bytes, %zu tokens, ours %.3f s, gumbo %.3f s\n",
                 corpus.size(), tokens, ours, gumbo);
    BenchReport("html-tokenize", tokens / ours, "tokens/s", tokens / gumbo);
    return 0;
}
