/*
 * Keeps the HTML tree, in which a parent owns its children by unique_ptr and a child points back
 * by a raw Parent. The methods that add, remove or move children update both sides together. To
 * move a node, detach it and pass the returned owner to its new parent. Names are turned into tag
 * ids at creation, so later tests compare numbers.
 */
#include "zendra_node.h"

#include <unordered_map>

#include "string_id.h"

namespace zendra {

// The match is case-sensitive, and unknown names give -1.
int32_t HtmlTagId(std::string_view name) {
    static const std::unordered_map<std::string_view, int32_t> table = [] {
        std::unordered_map<std::string_view, int32_t> t;
        for (int32_t id = 0; id <= zsid_annotation_xml; ++id)
            t.emplace(IdToString(id), id);
        t.emplace(IdToString(zsid_font), zsid_font); // also a property name, so outside the tag range
        return t;
    }();
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second;
}

TZendraHtmlNode::~TZendraHtmlNode() {
    // Flatten the subtree into a work list so that destroying a deep tree uses no deep stack.
    std::vector<std::unique_ptr<TZendraHtmlNode>> pending = std::move(Children);
    // Each node has handed over its children before it is destroyed, so its own destructor finds
    // nothing to do and the recursion stays one level deep.
    while (!pending.empty()) {
        std::unique_ptr<TZendraHtmlNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto &child : node->Children)
            pending.push_back(std::move(child));
        node->Children.clear();
    }
}

std::unique_ptr<TZendraHtmlNode> TZendraHtmlNode::CreateElement(std::string_view name, TZendraNamespace ns) {
    auto node = std::make_unique<TZendraHtmlNode>(nkElement);
    node->Name = name;
    node->Namespace = ns;
    node->TagId = int16_t(HtmlTagId(name));
    return node;
}

// Returns Children.size() when the node is not a child; RemoveChild and InsertBefore rely on that.
size_t TZendraHtmlNode::IndexOfChild(const TZendraHtmlNode *child) const {
    // From the end: the tree builder mostly moves last children.
    for (size_t i = Children.size(); i-- > 0;)
        if (Children[i].get() == child)
            return i;
    return Children.size();
}

TZendraHtmlNode *TZendraHtmlNode::AppendChild(std::unique_ptr<TZendraHtmlNode> child) {
    child->Parent = this;
    Children.push_back(std::move(child));
    return Children.back().get();
}

TZendraHtmlNode *TZendraHtmlNode::InsertBefore(std::unique_ptr<TZendraHtmlNode> child,
                                               const TZendraHtmlNode *reference) {
    // A null reference, or one that is not a child here, means append.
    size_t at = reference ? IndexOfChild(reference) : Children.size();
    child->Parent = this;
    TZendraHtmlNode *raw = child.get();
    Children.insert(Children.begin() + ptrdiff_t(at), std::move(child));
    return raw;
}

std::unique_ptr<TZendraHtmlNode> TZendraHtmlNode::RemoveChild(const TZendraHtmlNode *child) {
    size_t at = IndexOfChild(child);
    if (at == Children.size())
        return nullptr;
    // Ownership is taken out before the erase, which would otherwise destroy the node.
    std::unique_ptr<TZendraHtmlNode> out = std::move(Children[at]);
    Children.erase(Children.begin() + ptrdiff_t(at));
    out->Parent = nullptr;
    return out;
}

std::unique_ptr<TZendraHtmlNode> TZendraHtmlNode::Detach() {
    return Parent ? Parent->RemoveChild(this) : nullptr;
}

void TZendraHtmlNode::MoveChildrenFrom(TZendraHtmlNode *source) {
    // Moving from itself would grow the vector while looping over it.
    if (!source || source == this)
        return;
    for (auto &child : source->Children) {
        child->Parent = this;
        Children.push_back(std::move(child));
    }
    source->Children.clear();
}

// An absent attribute and an empty one both give an empty view; HasAttribute tells them apart.
std::string_view TZendraHtmlNode::GetAttribute(std::string_view name) const {
    for (const TZendraHtmlAttribute &a : Attributes)
        if (a.Name == name)
            return a.Value;
    return {};
}

bool TZendraHtmlNode::HasAttribute(std::string_view name) const {
    for (const TZendraHtmlAttribute &a : Attributes)
        if (a.Name == name)
            return true;
    return false;
}

// Shallow: children and Parent are not copied.
std::unique_ptr<TZendraHtmlNode> TZendraHtmlNode::Clone() const {
    auto node = std::make_unique<TZendraHtmlNode>(Kind);
    node->Namespace = Namespace;
    node->TagId = TagId;
    node->Name = Name;
    node->Data = Data;
    node->Attributes = Attributes;
    return node;
}

} // namespace zendra
