// html-parse [FOLDER]: documents per second and MB/s of ParseHtml over the largest .html files
// under FOLDER (/usr/share/doc by default), each parsed as one whole document, against gumbo's
// full parse of the same files in the same run; and the heap bytes per node of both trees.
#include <gumbo.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "dom_startup.h"
#include "html_tree_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kCorpusBytes = 16u << 20;
constexpr uintmax_t kMinFileBytes = 32u << 10;
constexpr int kRounds = 5;

std::vector<std::string> LoadCorpus(const fs::path &folder) {
    std::vector<std::pair<uintmax_t, fs::path>> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".html" &&
            it->file_size(ec) >= kMinFileBytes)
            files.emplace_back(it->file_size(ec), it->path());
    // Largest first, then by path, so the corpus is the same on every run.
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::string> docs;
    size_t total = 0;
    for (const auto &[size, path] : files) {
        if (total >= kCorpusBytes)
            break;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        docs.push_back(text.str());
        total += docs.back().size();
    }
    return docs;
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

size_t CountNodes(const zendra::TZendraHtmlNode &root) {
    size_t n = 0;
    std::vector<const zendra::TZendraHtmlNode *> work{&root};
    while (!work.empty()) {
        const zendra::TZendraHtmlNode *node = work.back();
        work.pop_back();
        ++n;
        for (const auto &child : node->Children)
            work.push_back(child.get());
    }
    return n;
}

size_t CountGumboNodes(const GumboNode *root) {
    size_t n = 0;
    std::vector<const GumboNode *> work{root};
    while (!work.empty()) {
        const GumboNode *node = work.back();
        work.pop_back();
        ++n;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ||
            node->type == GUMBO_NODE_DOCUMENT) {
            const GumboVector &children = node->type == GUMBO_NODE_DOCUMENT
                                              ? node->v.document.children
                                              : node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i)
                work.push_back(static_cast<const GumboNode *>(children.data[i]));
        }
    }
    return n;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : "/usr/share/doc";
    std::vector<std::string> docs = LoadCorpus(folder);
    size_t bytes = 0;
    for (const std::string &d : docs)
        bytes += d.size();
    if (bytes < (1u << 20)) {
        std::fprintf(stderr, "html-parse: found only %zu bytes of large .html under %s; need 1 MB\n",
                     bytes, folder);
        return 1;
    }
    zendra::ZendraDomStartup();
    double ours = BestSeconds([&] {
        for (const std::string &d : docs)
            zendra::ParseHtml(d);
    });
    double gumbo = BestSeconds([&] {
        for (const std::string &d : docs)
            gumbo_destroy_output(&kGumboDefaultOptions,
                                 gumbo_parse_with_options(&kGumboDefaultOptions, d.data(), d.size()));
    });

    // Heap held by all trees at once, per node.
    size_t before = HeapInUse(), nodes = 0;
    std::vector<std::unique_ptr<zendra::TZendraHtmlNode>> trees;
    for (const std::string &d : docs) {
        trees.push_back(zendra::ParseHtml(d));
        nodes += CountNodes(*trees.back());
    }
    double oursPerNode = double(HeapInUse() - before) / double(nodes);
    trees.clear();
    before = HeapInUse();
    size_t gumboNodes = 0;
    std::vector<GumboOutput *> outputs;
    for (const std::string &d : docs) {
        outputs.push_back(gumbo_parse_with_options(&kGumboDefaultOptions, d.data(), d.size()));
        gumboNodes += CountGumboNodes(outputs.back()->document);
    }
    double gumboPerNode = double(HeapInUse() - before) / double(gumboNodes);
    for (GumboOutput *out : outputs)
        gumbo_destroy_output(&kGumboDefaultOptions, out);

    std::fprintf(stderr,
                 "html-parse: %zu documents, %zu bytes, ours %.3f s (%zu nodes, %zu B each "
                 "in the object), gumbo %.3f s (%zu nodes)\n",
                 docs.size(), bytes, ours, nodes, sizeof(zendra::TZendraHtmlNode), gumbo,
                 gumboNodes);
    double docCount = double(docs.size()), mb = double(bytes) / 1e6;
    BenchReport("html-parse-documents", docCount / ours, "documents/s", docCount / gumbo);
    BenchReport("html-parse-throughput", mb / ours, "MB/s", mb / gumbo);
    // Lower is better here: the ratio is our bytes over gumbo's.
    BenchReport("html-parse-memory", oursPerNode, "bytes/node", gumboPerNode);
    return 0;
}
