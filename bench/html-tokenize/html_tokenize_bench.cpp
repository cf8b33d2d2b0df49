// html-tokenize [FOLDER]: tokens per second of the HTML tokenizer over a few MB of real HTML
// (the .html files under FOLDER, /usr/share/doc by default, in path order, joined), against
// gumbo parsing the same text in the same run. gumbo publishes no tokenizer of its own, so its
// figure is the time of a whole parse, expressed in our token count.
#include <gumbo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.h"
#include "best_seconds.h"
#include "doc_corpus.h"
#include "dom_startup.h"
#include "html_tokenizer.h"

namespace {

constexpr size_t kCorpusBytes = 8u << 20;
constexpr int kRounds = 5;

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

} // namespace

int main(int argc, char **argv) {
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
    double gumbo = BestSeconds(kRounds, [&] {
        GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, corpus.data(), corpus.size());
        gumbo_destroy_output(&kGumboDefaultOptions, out);
    });
    std::fprintf(stderr, "html-tokenize: %zu bytes, %zu tokens, ours %.3f s, gumbo %.3f s\n", corpus.size(), tokens,
                 ours, gumbo);
    BenchReport("html-tokenize", tokens / ours, "tokens/s", tokens / gumbo);
    return 0;
}
