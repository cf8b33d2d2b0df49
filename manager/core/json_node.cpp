/*
 * Builds, reads and changes the nodes of a JSON tree. A parent owns its children through raw
 * pointers: AddChild links them in order, and the destructor frees them. The typed Add methods
 * make a detached node, fill it and pass it to AddChild, which enforces the rules on names and
 * containers. Scalar values live as text in the node, so numbers are converted only when AsInt64
 * or AsUInt64 asks for them.
 */
#include <cerrno>
#include <cstdlib>

#include "json.h"

namespace mgr {

EJsonParseError::EJsonParseError(const std::string &detail, int position, int line, int column)
    : EJsonError(detail + " at line " + std::to_string(line) + ", column " + std::to_string(column)), Detail(detail),
      Position(position), Line(line), Column(column) {}

// A Boolean starts with a valid text, so it can be read or written before SetBoolean is called.
TJsonNode::TJsonNode(TJsonKind kind) : Kind(kind) {
    if (kind == TJsonKind::Boolean)
        Text = u"false";
}

TJsonNode::~TJsonNode() {
    // Iterative over siblings, so that long arrays do not nest destructor calls.
    TJsonNode *child = FirstChild;
    while (child) {
        // The link is read first because the delete destroys the child that holds it.
        TJsonNode *next = child->NextSibling;
        delete child;
        child = next;
    }
}

// Appends in constant time through LastChild. Duplicate member names are accepted, and FindMember
// then returns the earliest one.
TJsonNode *TJsonNode::AddChild(std::unique_ptr<TJsonNode> child, const std::u16string &name, bool hasName) {
    if (!child)
        throw EJsonError("Child is not assigned");
    if (child->Parent)
        throw EJsonError("Child already has a parent");
    if (Kind == TJsonKind::Object && !hasName)
        throw EJsonError("Object values require a member name");
    if (Kind == TJsonKind::Array && hasName)
        throw EJsonError("Array values cannot have a member name");
    if (Kind != TJsonKind::Object && Kind != TJsonKind::Array)
        throw EJsonError("Values can only be added to arrays or objects");
    // Ownership passes to this node only after the checks; until then a throw lets the unique_ptr
    // free the child.
    TJsonNode *node = child.release();
    node->Name = Kind == TJsonKind::Object ? name : std::u16string();
    node->Parent = this;
    node->PrevSibling = LastChild;
    if (LastChild)
        LastChild->NextSibling = node;
    else
        FirstChild = node;
    LastChild = node;
    ++ChildCount;
    return node;
}

TJsonNode *TJsonNode::AddArray(const std::u16string &name) {
    return AddChild(std::make_unique<TJsonNode>(TJsonKind::Array), name, true);
}

TJsonNode *TJsonNode::AddObjectMember(const std::u16string &name) {
    return AddChild(std::make_unique<TJsonNode>(TJsonKind::Object), name, true);
}

TJsonNode *TJsonNode::AddBoolean(const std::u16string &name, bool value) {
    auto node = std::make_unique<TJsonNode>(TJsonKind::Boolean);
    node->SetBoolean(value);
    return AddChild(std::move(node), name, true);
}

TJsonNode *TJsonNode::AddNumber(const std::u16string &name, const std::u16string &number) {
    auto node = std::make_unique<TJsonNode>(TJsonKind::Number);
    node->SetNumber(number);
    return AddChild(std::move(node), name, true);
}

TJsonNode *TJsonNode::AddString(const std::u16string &name, const std::u16string &text) {
    auto node = std::make_unique<TJsonNode>(TJsonKind::String);
    node->Text = text;
    return AddChild(std::move(node), name, true);
}

TJsonNode *TJsonNode::AddObject() {
    return AddChild(std::make_unique<TJsonNode>(TJsonKind::Object), u"", false);
}

TJsonNode *TJsonNode::AddArrayString(const std::u16string &text) {
    auto node = std::make_unique<TJsonNode>(TJsonKind::String);
    node->Text = text;
    return AddChild(std::move(node), u"", false);
}

// Gives null for an absent name but throws when the node isn't an object. The search is linear.
TJsonNode *TJsonNode::FindMember(const std::u16string &name) const {
    if (Kind != TJsonKind::Object)
        throw EJsonError("Member lookup requires an object");
    for (TJsonNode *child = FirstChild; child; child = child->NextSibling)
        if (child->Name == name)
            return child;
    return nullptr;
}

TJsonNode *TJsonNode::GetChild(int index) const {
    if (Kind != TJsonKind::Object && Kind != TJsonKind::Array)
        throw EJsonError("Child lookup requires an array or object");
    if (index < 0 || index >= ChildCount)
        throw EJsonError("Child index " + std::to_string(index) + " is out of range");
    // Each call walks from the first child, so visiting a long list is cheaper through NextSibling
    // than by index.
    TJsonNode *child = FirstChild;
    for (int i = 0; i < index; ++i)
        child = child->NextSibling;
    return child;
}

std::u16string TJsonNode::AsString() const {
    if (Kind != TJsonKind::String)
        throw EJsonError("Value is not a string");
    return Text;
}

bool TJsonNode::AsBoolean() const {
    if (Kind != TJsonKind::Boolean)
        throw EJsonError("Value is not a Boolean");
    return Text == u"true";
}

namespace {

// The number text as ASCII when it is an integer (an optional "-", then digits only).
bool IntegerText(const std::u16string &text, std::string &ascii) {
    ascii.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (!((c >= u'0' && c <= u'9') || (c == u'-' && i == 0)))
            return false;
        ascii += (char)c;
    }
    // An empty text or a lone minus passes the loop but holds no digit. Forms such as 1.0 and 1e3
    // are refused even though their values are whole.
    return !ascii.empty() && ascii != "-";
}

} // namespace

int64_t TJsonNode::AsInt64() const {
    std::string ascii;
    if (Kind != TJsonKind::Number || !IntegerText(Text, ascii))
        throw EJsonError("Value is not an Int64");
    // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would be
    // taken for a failure. For example, 9223372036854775808 is one above the range and throws.
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(ascii.c_str(), &end, 10);
    if (errno == ERANGE || *end != 0)
        throw EJsonError("Value is not an Int64");
    return value;
}

uint64_t TJsonNode::AsUInt64() const {
    std::string ascii;
    // strtoull would accept a minus sign and wrap the value, so -1 would turn into the largest
    // number; the sign is refused beforehand, which also excludes -0.
    if (Kind != TJsonKind::Number || !IntegerText(Text, ascii) || ascii[0] == '-')
        throw EJsonError("Value is not a UInt64");
    errno = 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(ascii.c_str(), &end, 10);
    if (errno == ERANGE || *end != 0)
        throw EJsonError("Value is not a UInt64");
    return value;
}

void TJsonNode::SetString(const std::u16string &text) {
    if (Kind != TJsonKind::String)
        throw EJsonError("Value is not a string");
    Text = text;
}

void TJsonNode::SetNumber(const std::u16string &number) {
    if (Kind != TJsonKind::Number)
        throw EJsonError("Value is not a number");
    // WriteNode copies the text unescaped, so the syntax is checked here before it is stored.
    if (!IsValidJsonNumber(number))
        throw EJsonError("Invalid JSON number");
    Text = number;
}

void TJsonNode::SetBoolean(bool value) {
    if (Kind != TJsonKind::Boolean)
        throw EJsonError("Value is not a Boolean");
    Text = value ? u"true" : u"false";
}

// Consumes sign, integer part, fraction and exponent in turn. The text is valid only if nothing
// remains: in 01 the zero ends the integer part at index 1 of 2, so it fails.
bool IsValidJsonNumber(const std::u16string &text) {
    size_t i = 0, n = text.size();
    // The bounds test makes the end of the text count as a non-digit.
    auto digit = [&](size_t at) { return at < n && text[at] >= u'0' && text[at] <= u'9'; };
    if (i < n && text[i] == u'-')
        ++i;
    if (!digit(i))
        return false;
    if (text[i] == u'0') {
        ++i;
    } else {
        while (digit(i))
            ++i;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    return i == n;
}

} // namespace mgr
