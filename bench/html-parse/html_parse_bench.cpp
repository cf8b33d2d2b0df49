// html-parse [FOLDER]: documents per second and MB/s of ParseHtml over the largest .html files
// under FOLDER (/usr/share/doc by default), each parsed as one whole document, against gumbo's
// full parse of the same files in the same run; and the heap bytes per node of both trees.
#include <gumbo.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "best_seconds.h"
#include "doc_corpus.h"
#include "dom_startup.h"
#include "html_tree_builder.h"

namespace {

namespace fs = std::filesystem;

// A threshold for stopping, not a cap: the file that crosses it is still taken whole.
constexpr size_t kCorpusBytes = 16u << 20;
constexpr uintmax_t kMinFileBytes = 32u << 10;
constexpr int kRounds = 5;

std::vector<std::string> LoadCorpus(const fs::path &folder) {
    std::vector<TDocFile> files = ListHtmlFiles(folder);
    // Dropping small files keeps per-call set-up cost from dominating; a file of exactly 32 KiB
    // stays.
    std::erase_if(files, [](const TDocFile &f) { return f.Size < kMinFileBytes; });
    // Largest first, then by path, so the corpus is the same on every run.
    std::sort(files.begin(), files.end(), [](const TDocFile &a, const TDocFile &b) {
        return a.Size != b.Size ? a.Size > b.Size : a.Path < b.Path;
    });
    std::vector<std::string> docs;
    size_t total = 0;
    for (const TDocFile &f : files) {
        // Tested before each file is added. Files of 10, 5, 4 and 3 MiB give totals of 10, 15 and
        // 19 MiB, and the fourth is left out.
        if (total >= kCorpusBytes)
            break;
        docs.push_back(ReadWholeFile(f.Path));
        total += docs.back().size();
    }
    return docs;
}

// Counts the root and all its descendants. The explicit stack keeps deeply nested markup from
// exhausting the call stack, and the pointers in it are borrowed from the tree.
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
        // The node's data is a union, so the type decides which member may be read. Templates
        // share the element member; text, comments and the like have no children and are only
        // counted.
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ||
            node->type == GUMBO_NODE_DOCUMENT) {
            const GumboVector &children =
                node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i)
                work.push_back(static_cast<const GumboNode *>(children.data[i]));
        }
    }
    return n;
}

// Bytes in allocated malloc blocks, including the allocator's own overhead. Only the difference of
// two readings means anything here.
size_t HeapInUse() {
    return mallinfo2().uordblks;
}

} // namespace

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : "/usr/share/doc";
    std::vector<std::string> docs = LoadCorpus(folder);
    size_t bytes = 0;
    for (const std::string &d : docs)
        bytes += d.size();
    // This also guarantees at least one document, so the divisions by node and document counts
    // below cannot be by zero.
    if (bytes < (1u << 20)) {
        std::fprintf(stderr, "html-parse: found only %zu bytes of large .html under %s; need 1 MB\n", bytes, folder);
        return 1;
    }
    zendra::ZendraDomStartup();
    // The returned tree is dropped at the end of each statement, so the time includes freeing it.
    // The gumbo run destroys its output inside the timing too, which keeps the two comparable.
    double ours = BestSeconds(kRounds, [&] {
        for (const std::string &d : docs)
            zendra::ParseHtml(d);
    });
    double gumbo = BestSeconds(kRounds, [&] {
        for (const std::string &d : docs)
            gumbo_destroy_output(&kGumboDefaultOptions,
                                 gumbo_parse_with_options(&kGumboDefaultOptions, d.data(), d.size()));
    });

    // Heap held by all trees at once, per node.
    size_t before = HeapInUse(), nodes = 0;
    // All trees stay alive until the second reading, or their memory would be missing from the
    // difference. The counting stack is already freed by then.
    std::vector<std::unique_ptr<zendra::TZendraHtmlNode>> trees;
    for (const std::string &d : docs) {
        trees.push_back(zendra::ParseHtml(d));
        nodes += CountNodes(*trees.back());
    }
    double oursPerNode = double(HeapInUse() - before) / double(nodes);
    // Must come before the new baseline: trees freed after it would lower the second reading and
    // spoil gumbo's figure.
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
                 docs.size(), bytes, ours, nodes, sizeof(zendra::TZendraHtmlNode), gumbo, gumboNodes);
    // MB here is 10^6 bytes, unlike the binary limits above: 20,000,000 bytes parsed in 0.5 s give
    // 40 MB/s.
    double docCount = double(docs.size()), mb = double(bytes) / 1e6;
    BenchReport("html-parse-documents", docCount / ours, "documents/s", docCount / gumbo, "gumbo");
    BenchReport("html-parse-throughput", mb / ours, "MB/s", mb / gumbo, "gumbo");
    BenchReport("html-parse-memory", oursPerNode, "bytes/node", gumboPerNode, "gumbo");
    return 0;
}
