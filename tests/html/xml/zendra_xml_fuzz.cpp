// Feeds arbitrary bytes to the XML reader and checks the tree it builds: element contents no
// deeper than the limit, consistent links, valid UTF-8 everywhere, lower-case element names and
// one value per attribute name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zendra_unicode.h"
#include "zendra_xml.h"

using namespace zendra;

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckUtf8(const std::string &s) {
    Check(Utf8Repair(s) == s);
}

void CheckNode(const TDOMNode &node, int depth) {
    Check(depth <= 257);
    if (node.NodeType == TDOMNode::ntText) {
        Check(!node.Text.empty() && node.FirstChild == nullptr);
        CheckUtf8(node.Text);
        return;
    }
    const auto &element = static_cast<const TDOMElement &>(node);
    CheckUtf8(element.NodeName);
    for (char c : element.NodeName)
        Check(!(c >= 'A' && c <= 'Z'));
    Check(element.AttrNames.size() == element.AttrValues.size());
    for (size_t i = 0; i < element.AttrNames.size(); ++i) {
        CheckUtf8(element.AttrNames[i]);
        CheckUtf8(element.AttrValues[i]);
    }
    Check(depth < 257 || node.FirstChild == nullptr);
    const TDOMNode *previous = nullptr;
    for (const TDOMNode *child = node.FirstChild; child; child = child->NextSibling) {
        Check(child->ParentNode == &node && child->PreviousSibling == previous);
        CheckNode(*child, depth + 1);
        previous = child;
    }
    Check(node.LastChild == previous);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto document = ParseXmlDocument(std::string_view(reinterpret_cast<const char *>(data), size));
    if (document) {
        Check(document->DocumentElement != nullptr);
        CheckNode(*document->DocumentElement, 1);
    }
    return 0;
}
