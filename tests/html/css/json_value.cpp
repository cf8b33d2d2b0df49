/*
 * Turns JSON text into a tree of JsonValue nodes by recursive descent, and writes such a tree back
 * as a single line. ParseJson clears the result and hands the text to a Reader, whose parsing
 * methods share one cursor, pos_, and return false once the text does not fit. The cursor then
 * gives the byte offset for the error message. After a failure the result may hold a partly built
 * tree. Write walks a tree recursively and escapes strings by its own rules, so the output need
 * not repeat the spelling of the input.
 */
#include "json_value.h"

#include <charconv>
#include <cstdio>

namespace csstest {

// A linear search, so the first of several members with the same name wins. The pointer leads into
// members and goes stale once that vector grows.
const JsonValue *JsonValue::Find(std::string_view key) const {
    for (const auto &[name, value] : members)
        if (name == key)
            return &value;
    return nullptr;
}

namespace {

// Each branch puts the length mark in the first byte and six bits in each byte after it: 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string &out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool Document(JsonValue &out, std::string &error) {
        // Space after the value is skipped before the end is tested, so only other trailing text
        // fails: "null x" is reported at byte 5.
        bool ok = Value(out, 0) && (SkipSpace(), pos_ == text_.size());
        if (!ok)
            error = "invalid JSON at byte " + std::to_string(pos_);
        return ok;
    }

private:
    // Bounds the recursion of Value. The outermost value has depth 0, so a value inside 200 arrays
    // still parses and one inside 201 does not.
    static constexpr int kMaxDepth = 200;

    void SkipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    // Moves the cursor only on a match. Near the end substr returns a shorter piece, which
    // compares unequal.
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }
    bool Hex4(unsigned &value) {
        if (pos_ + 4 > text_.size())
            return false;
        auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
        // from_chars stops at the first character that is no hex digit, so the end must be checked
        // too: "12g4" would otherwise pass as 0x12.
        if (ec != std::errc() || end != text_.data() + pos_ + 4)
            return false;
        pos_ += 4;
        return true;
    }
    // Appends to out without clearing it, so callers pass an empty string. Bytes outside escapes
    // are copied unchanged, which lets UTF-8 through as it stands.
    bool String(std::string &out) {
        if (pos_ >= text_.size() || text_[pos_] != '"')
            return false;
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            char e = text_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp;
                if (!Hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
                    pos_ += 2;
                    unsigned low;
                    if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                    cp = 0xFFFD; // a lone surrogate has no UTF-8 form
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    // Takes the longest run of number characters, then requires from_chars to use all of it: "1-2"
    // fails because conversion stops after the 1. An empty run or a value out of range for double
    // fails as well.
    bool Number(double &out) {
        size_t start = pos_;
        while (pos_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, out);
        return ec == std::errc() && end == text_.data() + pos_;
    }
    // The first character decides the type, and whatever matches no other case is tried as a
    // number. Expects a fresh out: null leaves it as it is, and arrays and objects append to it.
    bool Value(JsonValue &out, int depth) {
        if (depth > kMaxDepth)
            return false;
        SkipSpace();
        if (pos_ >= text_.size())
            return false;
        char c = text_[pos_];
        if (c == 'n')
            return Literal("null");
        if (c == 't' || c == 'f') {
            out = JsonValue::MakeBool(c == 't');
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == '"') {
            out.type = JsonValue::String;
            return String(out.text);
        }
        if (c == '[') {
            out.type = JsonValue::Array;
            ++pos_;
            SkipSpace();
            if (pos_ < text_.size() && text_[pos_] == ']')
                return ++pos_, true;
            for (;;) {
                // The element is added first and filled in place. The reference stays valid
                // because the recursive call grows only the element's own vectors. In "[1,]" the
                // call after the comma meets the bracket and fails as an empty number.
                out.items.emplace_back();
                if (!Value(out.items.back(), depth + 1))
                    return false;
                SkipSpace();
                if (pos_ >= text_.size())
                    return false;
                char sep = text_[pos_++];
                if (sep == ']')
                    return true;
                if (sep != ',')
                    return false;
            }
        }
        if (c == '{') {
            out.type = JsonValue::Object;
            ++pos_;
            SkipSpace();
            if (pos_ < text_.size() && text_[pos_] == '}')
                return ++pos_, true;
            for (;;) {
                SkipSpace();
                std::string key;
                if (!String(key))
                    return false;
                SkipSpace();
                if (pos_ >= text_.size() || text_[pos_++] != ':')
                    return false;
                // Duplicate keys are all kept, in document order.
                out.members.emplace_back(std::move(key), JsonValue{});
                if (!Value(out.members.back().second, depth + 1))
                    return false;
                SkipSpace();
                if (pos_ >= text_.size())
                    return false;
                char sep = text_[pos_++];
                if (sep == '}')
                    return true;
                if (sep != ',')
                    return false;
            }
        }
        out.type = JsonValue::Number;
        return Number(out.number);
    }

    // A view only: the caller's text must outlive the Reader.
    std::string_view text_;
    size_t pos_ = 0;
};

void WriteString(std::string &out, const std::string &s) {
    out += '"';
    // The unsigned type keeps bytes from 0x80 up out of the control character test below, where a
    // signed char would be negative. They are written unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void Write(std::string &out, const JsonValue &v) {
    switch (v.type) {
    case JsonValue::Null:
        out += "null";
        break;
    case JsonValue::Bool:
        out += v.boolean ? "true" : "false";
        break;
    case JsonValue::Number: {
        char buffer[32];
        // Nine significant digits, with no decimal point for whole numbers: 3 gives "3", while
        // 1234567890 gives "1.23456789e+09".
        std::snprintf(buffer, sizeof buffer, "%.9g", v.number);
        out += buffer;
        break;
    }
    case JsonValue::String:
        WriteString(out, v.text);
        break;
    case JsonValue::Array:
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i)
                out += ", ";
            Write(out, v.items[i]);
        }
        out += ']';
        break;
    case JsonValue::Object:
        out += '{';
        for (size_t i = 0; i < v.members.size(); ++i) {
            if (i)
                out += ", ";
            WriteString(out, v.members[i].first);
            out += ": ";
            Write(out, v.members[i].second);
        }
        out += '}';
        break;
    }
}

} // namespace

bool ParseJson(std::string_view text, JsonValue &out, std::string &error) {
    // The reset matters when out is reused, since the Reader appends to its vectors and does not
    // set the type for null.
    out = JsonValue{};
    return Reader(text).Document(out, error);
}

std::string WriteJson(const JsonValue &value) {
    std::string out;
    Write(out, value);
    return out;
}

} // namespace csstest
