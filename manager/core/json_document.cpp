// Writing nodes as text, and the document's loading and saving.
#include <fstream>

#include "json.h"
#include "xmljson_common.h"

namespace mgr {
namespace {

// Appends the text as a quoted JSON string. Only the quote, the backslash and characters below
// 0x20 are escaped; all others pass through unchanged, so the output is Unicode text rather than
// plain ASCII.
void WriteEscaped(const std::u16string &text, std::u16string &out) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    out += u'"';
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        switch (c) {
        case 8:
            out += u"\\b";
            continue;
        case 9:
            out += u"\\t";
            continue;
        case 10:
            out += u"\\n";
            continue;
        case 12:
            out += u"\\f";
            continue;
        case 13:
            out += u"\\r";
            continue;
        case u'"':
            out += u"\\\"";
            continue;
        case u'\\':
            out += u"\\\\";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            out += u"\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            // Surrogates must come in pairs, since a lone half has no valid UTF-8 form. AddString
            // and SetString don't look for this, so such text is refused here, when it is written.
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                throw EJsonError("String contains an unpaired UTF-16 surrogate");
            out += c;
            out += text[++i];
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            throw EJsonError("String contains an unpaired UTF-16 surrogate");
        } else {
            out += c;
        }
    }
    out += u'"';
}

// Walks the tree recursively and appends to out. The depth is that of the node itself and matters
// only for the indent.
void WriteNode(const TJsonNode &node, int depth, bool pretty, const std::u16string &indent,
               const std::u16string &lineBreak, std::u16string &out) {
    switch (node.Kind) {
    case TJsonKind::Null:
        out += u"null";
        return;
    case TJsonKind::Boolean:
    case TJsonKind::Number:
        // Both kinds keep their finished JSON text in the node, so a number such as 1.50 comes out
        // with its digits unchanged.
        out += node.Text;
        return;
    case TJsonKind::String:
        WriteEscaped(node.Text, out);
        return;
    case TJsonKind::Array:
    case TJsonKind::Object:
        break;
    }
    bool object = node.Kind == TJsonKind::Object;
    out += object ? u'{' : u'[';
    for (const TJsonNode *child = node.FirstChild; child; child = child->NextSibling) {
        if (child != node.FirstChild)
            out += u',';
        if (pretty) {
            out += lineBreak;
            // Children stand one level deeper than their container: at depth 0 the loop runs once,
            // at depth 2 three times.
            for (int i = 0; i <= depth; ++i)
                out += indent;
        }
        if (object) {
            WriteEscaped(child->Name, out);
            out += u':';
            if (pretty)
                out += u' ';
        }
        WriteNode(*child, depth + 1, pretty, indent, lineBreak, out);
    }
    // An empty container skips this and stays on one line as [] or {}, even when pretty.
    if (pretty && node.FirstChild) {
        out += lineBreak;
        for (int i = 0; i < depth; ++i)
            out += indent;
    }
    out += object ? u'}' : u']';
}

} // namespace

std::u16string TJsonNode::WriteToString(bool pretty, const std::u16string &indent,
                                        const std::u16string &lineBreak) const {
    std::u16string out;
    WriteNode(*this, 0, pretty, indent, lineBreak, out);
    return out;
}

TJsonNode *TJsonDocument::NewRoot(TJsonKind kind) {
    Root = std::make_unique<TJsonNode>(kind);
    return Root.get();
}

void TJsonDocument::Parse(const std::u16string &text) {
    if (MaxDepth < 1)
        throw EJsonError("MaxDepth must be at least one");
    // ParseJson throws before the assignment, so a syntax error leaves the previous tree in place;
    // on success that tree is freed and pointers into it become invalid.
    Root = ParseJson(text, MaxDepth);
}

void TJsonDocument::LoadFromBytes(const std::vector<uint8_t> &bytes) {
    Parse(DecodeUtf8(bytes, true));
}

void TJsonDocument::LoadFromStream(std::istream *stream) {
    LoadFromBytes(ReadStreamBytes(stream));
}

void TJsonDocument::LoadFromFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw EStreamError("Cannot open file \"" + path + "\"");
    LoadFromStream(&file);
}

void TJsonDocument::SaveToStream(std::ostream *stream, bool pretty) const {
    if (!Root)
        throw EJsonError("Document has no root value");
    // The whole text is built before a byte is written, so an unpaired surrogate raises its error
    // with the stream still untouched.
    WriteStreamBytes(stream, EncodeUtf8(Root->WriteToString(pretty, u"  ", u"\n")));
}

void TJsonDocument::SaveToFile(const std::string &path, bool pretty) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw EStreamError("Cannot create file \"" + path + "\"");
    SaveToStream(&file, pretty);
    // Closing flushes the buffered bytes, so a late failure such as a full disk shows in the
    // stream state only after this call.
    file.close();
    if (!file)
        throw EStreamError("Cannot write file \"" + path + "\"");
}

} // namespace mgr
