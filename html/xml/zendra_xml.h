// A small, forgiving XML reader that builds a light tree of elements and text for the SVG
// renderer. It follows XML 1.0 syntax for tags, attributes, comments, CDATA sections, processing
// instructions and character references, but validates nothing: end tags are not matched,
// namespace prefixes are dropped, only the five predefined entities are known and declarations
// are skipped. Element contents nest at most 256 deep; a deeper element keeps its name and
// attributes and loses its children, so the reader's stack use stays bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

class TDOMNode {
public:
    enum : uint8_t { ntElement = 0, ntText = 1 };

    TDOMNode() = default;
    TDOMNode(const TDOMNode &) = delete;
    TDOMNode &operator=(const TDOMNode &) = delete;
    virtual ~TDOMNode(); // frees every child

    // Links child after LastChild and takes ownership of it.
    void AppendChild(std::unique_ptr<TDOMNode> child);

    uint8_t NodeType = ntElement;
    std::string Text; // the character data of a text node
    TDOMNode *FirstChild = nullptr;
    TDOMNode *LastChild = nullptr;
    TDOMNode *NextSibling = nullptr;
    TDOMNode *PreviousSibling = nullptr;
    TDOMNode *ParentNode = nullptr;
};

class TDOMElement : public TDOMNode {
public:
    // The value of the first attribute named exactly name (case-sensitive), else "".
    std::string GetAttribute(std::string_view name) const;

    std::string NodeName; // local name in ASCII lower case: svg, lineargradient
    // One entry each per attribute in document order, duplicates kept; names are local names
    // with their case kept (viewBox).
    std::vector<std::string> AttrNames;
    std::vector<std::string> AttrValues;
};

class TXMLDocument : public TDOMNode {
public:
    std::unique_ptr<TDOMElement> DocumentElement;
};

// The document, or nullptr when the text holds no element. Invalid UTF-8 becomes U+FFFD.
std::unique_ptr<TXMLDocument> ParseXmlDocument(std::string_view text);

} // namespace zendra
