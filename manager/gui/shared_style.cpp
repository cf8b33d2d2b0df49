/*
 * Supplies the HTML pages with their shared look and turns plain text into markup. The colour
 * table feeds both single colour lookups and CSS variables, and the base style sheet refers to
 * those variables, so a page needs both sheets. The text functions build on each other: FormatHtml
 * formats each argument, escapes it through TextToHtml and sets it in bold. The style sheets are
 * built on first use and then shared.
 */
#include "shared_style.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "resources.h"

namespace mgr {
namespace {

// Each entry gives a name, the light colour and the dark colour. The position is the TStyleToken
// value used to index the table, so the order must follow that enumeration.
constexpr std::array<TStyleTokenDef, kStyleTokenCount> kTokens{{
    {"accent", 0x4f8a00, 0x8cc63f},    {"link", 0x0070a8, 0x52bce6},       {"track", 0xe2e2e2, 0x444444},
    {"orange", 0xd45c00, 0xff9a2e},    {"orange-ink", 0xa84b00, 0xffb066}, {"red", 0xb42318, 0xf2705f},
    {"fill-info", 0x0070a8, 0x1878a6}, {"fill-good", 0x3f7f00, 0x467a00},  {"fill-bad", 0xb42318, 0xb33a30},
    {"fill-dim", 0x5f5f5f, 0x6a6a6a},  {"chip", 0xe6e6e6, 0x3c3c3c},       {"note-ink", 0x1c1c1c, 0xe8e8e8},
    {"plain-bg", 0xf5f5f5, 0x333333},  {"plain-bd", 0xd6d6d6, 0x525252},   {"attn-bg", 0xfff3e6, 0x33302d},
    {"attn-bd", 0xf5bc85, 0x9a6430},   {"good-bg", 0xebf5dd, 0x27321c},    {"good-bd", 0xb5d68c, 0x5e8a26},
    {"bad-bg", 0xfceeec, 0x382a2a},    {"bad-bd", 0xefbbb4, 0xa85550},
}};

// Colours appear only as variables, whose names must match entries of kTokens; a renamed token has
// to be changed here too.
constexpr const char *kBaseCss =
    "body{margin:0}"
    "a{color:var(--link);text-decoration:none}"
    "a:hover{text-decoration:underline}"
    ".head{display:flex;align-items:center;gap:16px}"
    ".head>img{width:64px;height:64px;flex:none}"
    ".name,.title{font-size:1.15em;font-weight:600;margin-bottom:4px}"
    ".dim,.detail{opacity:.7}"
    ".detail{font-size:90%;margin-top:6px}"
    ".row{display:flex;gap:14px;align-items:flex-start}"
    ".row>img{width:32px;height:32px;flex:none}"
    ".row>div{flex:1;min-width:0;overflow-wrap:anywhere}"
    ".links{margin-top:8px}"
    ".links a{margin-right:20px}"
    ".note{margin-top:14px;padding:10px 14px;border:1px solid;border-radius:8px;color:var(--note-ink)}"
    ".plain{background:var(--plain-bg);border-color:var(--plain-bd)}"
    ".attn{background:var(--attn-bg);border-color:var(--attn-bd)}"
    ".good{background:var(--good-bg);border-color:var(--good-bd)}"
    ".bad{background:var(--bad-bg);border-color:var(--bad-bd)}"
    ".text{margin-top:14px}"
    ".stat{display:flex;align-items:center;gap:6px;margin-top:6px}"
    ".stat svg{display:block;flex:none;width:18px;height:18px}"
    ".stat i{width:12px}"
    ".bar{margin:4px 6px 0;height:10px;border-radius:5px;background:var(--track);overflow:hidden}"
    ".bar div{height:10px;border-radius:5px;background:var(--accent)}"
    ".bar.orange div{background:var(--orange)}"
    "code{font-family:Consolas,Menlo,\"DejaVu Sans Mono\",\"Liberation Mono\",monospace}";

// Makes one pass over the original text and never searches what it has inserted, so replacing "&"
// with "&amp;" ends. The searched text must not be empty, or the position would never advance.
void ReplaceAll(std::string &text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size())
        out.append(text, at, found - at).append(to);
    out.append(text, at);
    text.swap(out);
}

bool IsConversionLetter(char c) {
    // Setting bit 0x20 folds upper case to lower case, so "S" and "s" are treated alike.
    switch (c | 0x20) {
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'm':
    case 'n':
    case 'p':
    case 's':
    case 'u':
    case 'x':
        return true;
    default:
        return false;
    }
}

// Widths and indexes past this are held at it: a format (a translation, say) cannot make a value
// fill memory with padding, and a number too long for any integer does not overflow.
constexpr size_t kMostFormatNumber = 1024;

// The decimal number at text[i...], held at kMostFormatNumber; i ends after its digits.
size_t ReadFormatNumber(std::string_view text, size_t &i) {
    size_t number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        number = std::min(kMostFormatNumber, number * 10 + size_t(text[i] - '0'));
    return number;
}

// The value of one placeholder alone: its flags, width and precision ("-", digits, "." digits)
// applied to the argument's text; "*" widths take no argument of their own here (the caller
// counts them).
std::string FormatValue(std::string_view spec, const std::string &value) {
    bool left = false;
    size_t i = 0;
    while (i < spec.size() && spec[i] == '-') {
        left = true;
        ++i;
    }
    // Without digits the width is 0, which adds no padding; npos means that no precision was
    // given. For "-8.3s" and "abcdef" the width is 8 and the precision 3, giving "abc" followed by
    // five spaces.
    size_t width = ReadFormatNumber(spec, i), precision = std::string::npos;
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        precision = ReadFormatNumber(spec, i);
    }
    std::string text = value;
    // Precision shortens text only for "s"; other letters ignore it. The spec must not be empty,
    // which holds because the caller includes the conversion letter.
    if ((spec.back() | 0x20) == 's' && precision < text.size())
        text.resize(precision);
    if (text.size() < width)
        text.insert(left ? text.size() : 0, width - text.size(), ' ');
    return text;
}

} // namespace

std::string EscapeHtml(std::string_view text) {
    std::string out(text);
    // The ampersand goes first; later it would escape the entities that the other replacements
    // insert.
    ReplaceAll(out, "&", "&amp;");
    ReplaceAll(out, "<", "&lt;");
    ReplaceAll(out, ">", "&gt;");
    ReplaceAll(out, "\"", "&quot;");
    return out;
}

std::string TextToHtml(std::string_view text) {
    // Escaping comes before any markup is inserted, otherwise the tags added below would be shown
    // as text.
    std::string out = EscapeHtml(text);
    // The pair is replaced before the single return, so a Windows line end gives one break and not
    // two.
    ReplaceAll(out, "\r\n", "\n");
    ReplaceAll(out, "\r", "\n");
    // Tabs become spaces before the next step, which turns pairs of spaces into a space and a
    // non-breaking one so that HTML does not collapse them: "a  b" becomes "a &nbsp;b".
    ReplaceAll(out, "\t", "    ");
    ReplaceAll(out, "  ", " &nbsp;");
    ReplaceAll(out, "\n", "<br>");
    return out;
}

// Literal text is collected until a placeholder or the end and escaped apart from the tags:
// "Volume %s" with "E:" gives "Volume <b>E:</b>".
std::string FormatHtml(std::string_view format, const std::vector<std::string> &arguments) {
    std::string out, literal;
    size_t index = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            literal += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        size_t at = i + 1, digits = at;
        const size_t number = ReadFormatNumber(format, digits);
        // Digits count as an argument index only when a colon follows; otherwise they are a width
        // and are read again with the spec. "%1:s %0:s" puts the second argument first, and a
        // plain placeholder after an index continues from there.
        if (digits > at && digits < format.size() && format[digits] == ':') {
            index = number;
            at = digits + 1;
        }
        size_t end = at;
        // Everything up to the first conversion letter belongs to the placeholder, so a literal
        // percent sign must be doubled: in "50% done" the " d" would be taken as a spec.
        while (end < format.size() && !IsConversionLetter(format[end]))
            ++end;
        if (end == format.size()) { // no conversion letter: the rest is literal text
            literal.append(format.substr(i));
            break;
        }
        const std::string_view spec = format.substr(at, end - at + 1);
        static const std::string none;
        // A placeholder without an argument formats an empty string instead of reading past the
        // list.
        out += TextToHtml(literal) + "<b>" +
               TextToHtml(FormatValue(spec, index < arguments.size() ? arguments[index] : none)) + "</b>";
        literal.clear();
        size_t stars = 0;
        for (char c : spec)
            stars += c == '*';
        index += 1 + stars;
        // The loop's own increment then steps past the conversion letter.
        i = end;
    }
    return out + TextToHtml(literal);
}

const TStyleTokenDef &StyleTokenDef(TStyleToken token) {
    // The index is not checked, so token must be below kStyleTokenCount.
    return kTokens[token];
}

uint32_t TokenColor(TStyleToken token, bool dark) {
    return dark ? kTokens[token].Dark : kTokens[token].Light;
}

std::string BuildColorVariables(bool dark) {
    std::string out = "html{";
    for (const TStyleTokenDef &token : kTokens) {
        // Holds six hex digits and the terminator, so colours must stay within 0xffffff. Leading
        // zeros are kept: the light link colour gives "--link:#0070a8;".
        char colour[8];
        std::snprintf(colour, sizeof colour, "%06x", unsigned(dark ? token.Dark : token.Light));
        out.append("--").append(token.Name).append(":#").append(colour).append(";");
    }
    return out + "}";
}

const std::string &GetColorCss() {
    static const std::string css =
        BuildColorVariables(false) + "@media (prefers-color-scheme: dark){" + BuildColorVariables(true) + "}";
    return css;
}

const std::string &GetBaseCss() {
    static const std::string css = kBaseCss;
    return css;
}

std::string LoadTextResource(std::string_view name) {
    std::string_view text = FindTextResource(name);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative and trimmed as if they were blanks.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return std::string(text);
}

std::string StatLine(std::string_view iconResource, std::string_view html) {
    // The icon's markup goes inline, where the ".stat svg" rule sizes it. The html argument is
    // inserted as it is, so plain text has to be escaped by the caller.
    return "<div class=\"stat\">" + LoadTextResource(iconResource) + "<span>" + std::string(html) + "</span></div>";
}

} // namespace mgr
