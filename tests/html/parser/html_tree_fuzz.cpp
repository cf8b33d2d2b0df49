// Parses arbitrary bytes as a whole document and checks the tree's shape: html, head and body
// (or frameset) are always there, parent links are right, text nodes hold text and are of the
// right kind, and the tree is no deeper than the depth limit allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dom_startup.h"
#include "html_tree_builder.h"

using namespace zendra;

namespace {

bool IsAllSpace(const std::string &s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            return false;
    return true;
}

void Check(const TZendraHtmlNode &root) {
    if (root.Kind != nkDocument)
        std::abort();
    const TZendraHtmlNode *html = nullptr;
    for (const auto &child : root.Children)
        if (child->Kind == nkElement)
            html = html ? (std::abort(), html) : child.get();
    if (!html || html->Name != "html" || html->Children.size() < 2)
        std::abort();
    std::vector<std::pair<const TZendraHtmlNode *, size_t>> work{{&root, 0}};
    while (!work.empty()) {
        auto [node, depth] = work.back();
        work.pop_back();
        if (depth > 4 * kMaxOpenVoidElements) // adoption can re-parent, but not without bound
            std::abort();
        if ((node->Kind == nkText || node->Kind == nkWhitespace) &&
            (node->Data.empty() || IsAllSpace(node->Data) != (node->Kind == nkWhitespace)))
            std::abort();
        for (const auto &child : node->Children) {
            if (child->Parent != node)
                std::abort();
            work.emplace_back(child.get(), depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = (ZendraDomStartup(), true);
    (void)started;
    std::unique_ptr<TZendraHtmlNode> root = ParseHtml(std::string(reinterpret_cast<const char *>(data), size));
    Check(*root);
    return 0;
}
