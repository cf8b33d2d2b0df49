// The parser's node tree: what ParseHtml hands to the document, which builds its element objects
// from it. A node owns its children; destroying a node destroys its subtree (without recursion,
// so any depth is safe).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html_tokenizer.h"

namespace zendra {

enum TZendraHtmlNodeKind : uint8_t {
    nkDocument = 0,
    nkElement = 1,
    nkText = 2,       // text holding at least one non-whitespace character
    nkWhitespace = 3, // text made only of space, TAB, LF, CR and FF
    nkComment = 4
};

enum TZendraNamespace : uint8_t { nsHtml = 0, nsSvg = 1, nsMathMl = 2 };

enum TZendraQuirksMode : uint8_t { qmNoQuirks = 0, qmQuirks = 1, qmLimitedQuirks = 2 };

// The tag id (TZendraStringId: 0 to zsid_annotation_xml, and zsid_font) of a tag name, or -1 for
// any other name.
// Never interns anything, so arbitrary input cannot grow the name table.
int32_t HtmlTagId(std::string_view name);

class TZendraHtmlNode {
public:
    explicit TZendraHtmlNode(TZendraHtmlNodeKind kind) : Kind(kind) {}
    ~TZendraHtmlNode();
    TZendraHtmlNode(const TZendraHtmlNode &) = delete;
    TZendraHtmlNode &operator=(const TZendraHtmlNode &) = delete;

    TZendraHtmlNodeKind Kind;
    TZendraNamespace Namespace = nsHtml;
    TZendraQuirksMode QuirksMode = qmNoQuirks;    // meaningful on the document node only
    int16_t TagId = -1;                           // HtmlTagId(Name) for elements, kept so name tests compare numbers
    std::string Name;                             // an element's tag name as tokenized; empty for other kinds
    std::string Data;                             // the text of a text node or a comment
    std::vector<TZendraHtmlAttribute> Attributes; // in source order
    std::vector<std::unique_ptr<TZendraHtmlNode>> Children;
    TZendraHtmlNode *Parent = nullptr;

    // An element node with its tag id set.
    static std::unique_ptr<TZendraHtmlNode> CreateElement(std::string_view name, TZendraNamespace ns);

    // Sets Parent and adds the child last; returns it.
    TZendraHtmlNode *AppendChild(std::unique_ptr<TZendraHtmlNode> child);
    // Inserts before reference, or appends when reference is not a child.
    TZendraHtmlNode *InsertBefore(std::unique_ptr<TZendraHtmlNode> child, const TZendraHtmlNode *reference);
    // Takes the child out of Children and hands it to the caller; null when it is not a child.
    std::unique_ptr<TZendraHtmlNode> RemoveChild(const TZendraHtmlNode *child);
    // Takes this node out of its parent; null when it has none.
    std::unique_ptr<TZendraHtmlNode> Detach();
    // Appends every child of source in order; nothing when source is null or this node.
    void MoveChildrenFrom(TZendraHtmlNode *source);
    // The value of the first attribute of exactly that name, else empty.
    std::string_view GetAttribute(std::string_view name) const;
    bool HasAttribute(std::string_view name) const;
    // Same kind, name, data, namespace and attributes; no children, no parent.
    std::unique_ptr<TZendraHtmlNode> Clone() const;

    bool IsHtml(int32_t tag) const { return TagId == tag && Namespace == nsHtml; }

private:
    size_t IndexOfChild(const TZendraHtmlNode *child) const;
};

} // namespace zendra
