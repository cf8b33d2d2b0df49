#include "zendra_xml.h"

#include <algorithm>

#include "zendra_strings.h"
#include "zendra_unicode.h"

namespace zendra {

TDOMNode::~TDOMNode() {
    // Children of a child move to the end of this list before the child goes, so no destructor
    // recurses, however deep the tree.
    for (TDOMNode *child = FirstChild; child;) {
        if (child->FirstChild) {
            LastChild->NextSibling = child->FirstChild;
            child->FirstChild->PreviousSibling = LastChild;
            LastChild = child->LastChild;
            child->FirstChild = child->LastChild = nullptr;
        }
        TDOMNode *next = child->NextSibling;
        delete child;
        child = next;
    }
}

void TDOMNode::AppendChild(std::unique_ptr<TDOMNode> child) {
    TDOMNode *node = child.release();
    node->ParentNode = this;
    node->PreviousSibling = LastChild;
    node->NextSibling = nullptr;
    if (LastChild)
        LastChild->NextSibling = node;
    else
        FirstChild = node;
    LastChild = node;
}

std::string TDOMElement::GetAttribute(std::string_view name) const {
    auto it = std::find(AttrNames.begin(), AttrNames.end(), name);
    return it == AttrNames.end() ? std::string() : AttrValues[size_t(it - AttrNames.begin())];
}

namespace {

constexpr int kMaxDepth = 256;
// A reference name is looked for in at most this many characters after the "&", its ";"
// included.
constexpr size_t kReferenceLookahead = 33;

bool IsSpace(char c) {
    return uint8_t(c) <= 0x20;
}
bool EndsName(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '=' || c == '>';
}

std::string_view LocalName(std::string_view name) {
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The code point of "#123" or "#x7B"; 0 when it is not a well-formed numeric reference. Values
// past U+10FFFF saturate there.
int32_t NumericReference(std::string_view name) {
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty())
        return 0;
    int32_t value = 0;
    for (char c : digits) {
        if (!(hex ? IsAsciiHexDigit(c) : IsAsciiDigit(c)))
            return 0;
        int digit = IsAsciiDigit(c) ? c - '0' : AsciiLowerChar(c) - 'a' + 10;
        value = std::min<int32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    return value;
}

// Appends the replacement of the complete reference "&name;".
void AppendReference(std::string &out, std::string_view name) {
    static constexpr struct {
        std::string_view name, text;
    } kPredefined[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
    for (const auto &p : kPredefined)
        if (name == p.name) {
            out += p.text;
            return;
        }
    int32_t code = name.front() == '#' ? NumericReference(name) : 0;
    if (code == 0) {
        out.append("&").append(name).append(";");
    } else if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        Utf8AppendChar(out, kReplacementChar);
    } else {
        Utf8AppendChar(out, code);
    }
}

// run with its references decoded; the run's end also ends a reference name.
std::string DecodeReferences(std::string_view run) {
    std::string out;
    out.reserve(run.size());
    for (size_t i = 0; i < run.size(); ++i) {
        if (run[i] != '&') {
            out += run[i];
            continue;
        }
        size_t end = i + 1, limit = std::min(run.size(), i + 1 + kReferenceLookahead);
        while (end < limit && run[end] != ';' && run[end] != '<' && !IsSpace(run[end]))
            ++end;
        if (end < limit && run[end] == ';' && end > i + 1) {
            AppendReference(out, run.substr(i + 1, end - i - 1));
            i = end;
        } else {
            out += '&'; // not a reference: what follows is read as text
        }
    }
    return out;
}

bool HasNonSpace(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !IsSpace(c); });
}

std::unique_ptr<TDOMNode> MakeText(std::string text) {
    auto node = std::make_unique<TDOMNode>();
    node->NodeType = TDOMNode::ntText;
    node->Text = std::move(text);
    return node;
}

class TXmlParser {
public:
    explicit TXmlParser(std::string_view text) : Text(Utf8Repair(text)), Len(Text.size()) {
        if (Len > 2 && Text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            Pos = 3;
    }

    std::unique_ptr<TDOMElement> ReadDocumentElement() {
        for (;;) {
            SkipSpace();
            if (!SkipMarkup())
                break;
        }
        if (Pos >= Len || Text[Pos] != '<')
            return nullptr; // no text at all, or character data before the element
        return ReadElement();
    }

private:
    bool At(std::string_view s) const { return Text.compare(Pos, s.size(), s) == 0; }

    void SkipSpace() {
        while (Pos < Len && IsSpace(Text[Pos]))
            ++Pos;
    }

    // To just after the next terminator, or to the end.
    void SkipPast(std::string_view terminator) {
        size_t found = Text.find(terminator, Pos);
        Pos = found == std::string::npos ? Len : found + terminator.size();
    }

    // At "<!": to the ">" that balances it, counting every "<" and ">" on the way, so that an
    // internal subset in brackets goes with it.
    void SkipDeclaration() {
        Pos += 2;
        for (int open = 1; Pos < Len;) {
            char c = Text[Pos++];
            if (c == '<')
                ++open;
            else if (c == '>' && --open == 0)
                return;
        }
    }

    // Skips a comment, processing instruction or declaration at Pos; false when none is there.
    bool SkipMarkup() {
        if (At("<!--")) {
            Pos += 4;
            SkipPast("-->");
        } else if (At("<?")) {
            Pos += 2;
            SkipPast("?>");
        } else if (At("<!")) {
            SkipDeclaration();
        } else {
            return false;
        }
        return true;
    }

    std::string_view ReadName() {
        size_t start = Pos;
        while (Pos < Len && !EndsName(Text[Pos]))
            ++Pos;
        return std::string_view(Text).substr(start, Pos - start);
    }

    // After "=": a quoted value with its references decoded, or "" when no quote follows.
    std::string ReadQuotedValue() {
        SkipSpace();
        if (Pos >= Len || (Text[Pos] != '"' && Text[Pos] != '\''))
            return {};
        char quote = Text[Pos++];
        size_t end = std::min(Text.find(quote, Pos), Len);
        std::string value = DecodeReferences(std::string_view(Text).substr(Pos, end - Pos));
        Pos = std::min(end + 1, Len);
        return value;
    }

    void ReadAttributes(TDOMElement &element) {
        for (;;) {
            SkipSpace();
            if (Pos >= Len || Text[Pos] == '/' || Text[Pos] == '>')
                return;
            std::string_view name = ReadName();
            if (name.empty()) {
                ++Pos; // a stray "="
                continue;
            }
            std::string local(LocalName(name));
            SkipSpace();
            std::string value;
            if (Pos < Len && Text[Pos] == '=') {
                ++Pos;
                value = ReadQuotedValue();
            } else {
                value = local; // a bare attribute
            }
            element.AttrNames.push_back(std::move(local));
            element.AttrValues.push_back(std::move(value));
        }
    }

    // At "<". No element when no name follows; the "<" is then passed over.
    std::unique_ptr<TDOMElement> ReadElement() {
        ++Pos;
        std::string_view name = ReadName();
        if (name.empty())
            return nullptr;
        auto element = std::make_unique<TDOMElement>();
        element->NodeName = AsciiLowerCase(LocalName(name));
        ReadAttributes(*element);
        bool emptyElement = Pos < Len && Text[Pos] == '/';
        if (emptyElement)
            ++Pos;
        if (Pos < Len && Text[Pos] == '>')
            ++Pos;
        if (emptyElement)
            return element;
        if (Depth < kMaxDepth) {
            ++Depth;
            ReadContent(*element);
            --Depth;
        } else {
            SkipContent();
        }
        return element;
    }

    void ReadContent(TDOMElement &element) {
        bool keepSpaces = element.NodeName == "text" || element.NodeName == "tspan";
        while (Pos < Len) {
            if (Text[Pos] != '<') {
                size_t end = std::min(Text.find('<', Pos), Len);
                std::string data = DecodeReferences(std::string_view(Text).substr(Pos, end - Pos));
                Pos = end;
                if (keepSpaces || HasNonSpace(data))
                    element.AppendChild(MakeText(std::move(data)));
            } else if (At("</")) {
                SkipPast(">"); // the end tag closes this element whatever its name
                return;
            } else if (At("<![CDATA[")) {
                Pos += 9;
                size_t end = std::min(Text.find("]]>", Pos), Len);
                if (end > Pos)
                    element.AppendChild(MakeText(Text.substr(Pos, end - Pos)));
                Pos = std::min(end + 3, Len);
            } else if (!SkipMarkup()) {
                if (auto child = ReadElement())
                    element.AppendChild(std::move(child));
            }
        }
    }

    // The content of an element too deep to keep: passed over up to its end tag, counting the
    // start and end tags inside.
    void SkipContent() {
        for (size_t open = 1; Pos < Len;) {
            if (Text[Pos] != '<') {
                Pos = std::min(Text.find('<', Pos), Len);
            } else if (At("</")) {
                SkipPast(">");
                if (--open == 0)
                    return;
            } else if (At("<![CDATA[")) {
                Pos += 9;
                SkipPast("]]>");
            } else if (!SkipMarkup()) {
                ++Pos;
                if (Pos < Len && EndsName(Text[Pos]))
                    continue; // a "<" without a name starts no element
                if (!SkipStartTag())
                    ++open;
            }
        }
    }

    // Past the ">" of a start tag (quoted values may hold ">"); true when it ends in "/>".
    bool SkipStartTag() {
        for (char quote = 0; Pos < Len;) {
            char c = Text[Pos++];
            if (quote)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                return Text[Pos - 2] == '/';
        }
        return false;
    }

    std::string Text;
    size_t Pos = 0; // the next byte
    size_t Len;
    int Depth = 0; // element contents open
};

} // namespace

std::unique_ptr<TXMLDocument> ParseXmlDocument(std::string_view text) {
    TXmlParser parser(text);
    std::unique_ptr<TDOMElement> root = parser.ReadDocumentElement();
    if (!root)
        return nullptr;
    auto document = std::make_unique<TXMLDocument>();
    document->DocumentElement = std::move(root);
    return document;
}

} // namespace zendra
