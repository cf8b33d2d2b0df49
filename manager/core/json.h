// A strict JSON library: a document holding one tree of nodes, a parser with line and column
// positions and a nesting limit, and a writer with compact and indented output. Numbers keep
// their text exactly as written.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mgr {

enum class TJsonKind : uint8_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// Misuse of the API and writer failures.
class EJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A syntax error at a position of the text (1-based character index, line and column).
class EJsonParseError : public EJsonError {
public:
    EJsonParseError(const std::string &detail, int position, int line, int column);
    std::string Detail;
    int Position, Line, Column;
};

class TJsonNode {
public:
    explicit TJsonNode(TJsonKind kind);
    ~TJsonNode();
    TJsonNode(const TJsonNode &) = delete;
    TJsonNode &operator=(const TJsonNode &) = delete;

    // Links a detached node as the last child and takes it; on a refusal the node is freed.
    TJsonNode *AddChild(std::unique_ptr<TJsonNode> child, const std::u16string &name, bool hasName);
    TJsonNode *AddArray(const std::u16string &name);
    TJsonNode *AddObjectMember(const std::u16string &name);
    TJsonNode *AddBoolean(const std::u16string &name, bool value);
    TJsonNode *AddNumber(const std::u16string &name, const std::u16string &number);
    TJsonNode *AddString(const std::u16string &name, const std::u16string &text);
    TJsonNode *AddObject();
    TJsonNode *AddArrayString(const std::u16string &text);

    TJsonNode *FindMember(const std::u16string &name) const;
    TJsonNode *GetChild(int index) const;

    std::u16string AsString() const;
    bool AsBoolean() const;
    int64_t AsInt64() const;
    uint64_t AsUInt64() const;
    void SetString(const std::u16string &text);
    void SetNumber(const std::u16string &number);
    void SetBoolean(bool value);

    std::u16string WriteToString(bool pretty, const std::u16string &indent = u"  ",
                                 const std::u16string &lineBreak = u"\n") const;

    TJsonKind Kind;
    std::u16string Name;
    std::u16string Text;
    TJsonNode *Parent = nullptr;
    TJsonNode *FirstChild = nullptr;
    TJsonNode *LastChild = nullptr;
    TJsonNode *PrevSibling = nullptr;
    TJsonNode *NextSibling = nullptr;
    int32_t ChildCount = 0;
};

// Whether the whole text is a JSON number.
bool IsValidJsonNumber(const std::u16string &text);

class TJsonDocument {
public:
    TJsonNode *NewRoot(TJsonKind kind);
    // The new tree replaces Root only when the whole text parsed.
    void Parse(const std::u16string &text);
    void LoadFromBytes(const std::vector<uint8_t> &bytes);
    void LoadFromStream(std::istream *stream);
    void LoadFromFile(const std::string &path);
    // UTF-8 without byte-order mark, two blanks of indent and LF line breaks when pretty.
    void SaveToStream(std::ostream *stream, bool pretty) const;
    void SaveToFile(const std::string &path, bool pretty) const;

    std::unique_ptr<TJsonNode> Root;
    int32_t MaxDepth = 256;
};

// The parser behind TJsonDocument::Parse: the tree of the whole text, or EJsonParseError.
std::unique_ptr<TJsonNode> ParseJson(const std::u16string &text, int maxDepth);

} // namespace mgr
