#include "json_reader.h"

#include <cstdlib>

namespace tvtest {

namespace {

// Writes one to four bytes: the lead byte marks the length and each later byte carries six bits.
// U+20AC takes the third branch and becomes E2 82 AC. Surrogates are not checked for here, so
// ReadUnicodeEscape has to hold them back.
void AppendUtf8(std::string &s, unsigned cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

// Needs exactly four hex digits. After a failure v may hold a partial value, so callers use it
// only when the result is true.
bool ReadHex4(std::string_view t, size_t at, unsigned &v) {
    if (at + 4 > t.size())
        return false;
    v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = t[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return false;
        v = v * 16 + unsigned(d);
    }
    return true;
}

// Decodes "\uXXXX" at i (pointing at the backslash), joining a surrogate pair; i moves past it.
// Returns false for malformed hex; lone is set for an unpaired surrogate.
bool ReadUnicodeEscape(std::string_view t, size_t &i, std::string &out, bool &lone) {
    unsigned cp;
    if (!ReadHex4(t, i + 2, cp))
        return false;
    // Moves past the first escape before looking for a second, so i is right whether or not a low
    // half follows.
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < t.size() && t[i] == '\\' && t[i + 1] == 'u') {
        unsigned low;
        if (ReadHex4(t, i + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
            i += 6;
            AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            return true;
        }
    }
    // Nothing is appended for an unpaired half, yet the result is true, because the escape itself
    // was well formed.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        lone = true;
        return true;
    }
    AppendUtf8(out, cp);
    return true;
}

// Keeps a view of the text, not a copy, so the text must outlive the parser. The position only
// moves forward, so an object serves for one Parse.
class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    bool Parse(JsonValue &out, std::string &error) {
        // The comma expression skips trailing white space before testing that nothing is left: "1
        // x" fails with byte 2 in the message.
        if (!Value(out, 0) || (SkipSpace(), pos_ != t_.size())) {
            error = "malformed JSON at byte " + std::to_string(pos_);
            return false;
        }
        return true;
    }

private:
    void SkipSpace() {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\r' || t_[pos_] == '\t'))
            ++pos_;
    }

    bool Literal(std::string_view word) {
        // Value has checked that pos_ is inside the text, which substr requires. Near the end
        // substr returns fewer characters, so a cut-off "tru" simply compares unequal.
        if (t_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    bool Value(JsonValue &v, int depth) {
        // Bounds the recursion. The top value has depth 0, so a value inside 65 nested containers
        // is refused.
        if (depth > 64)
            return false;
        SkipSpace();
        if (pos_ >= t_.size())
            return false;
        char c = t_[pos_];
        if (c == '{')
            return ObjectValue(v, depth);
        if (c == '[')
            return ArrayValue(v, depth);
        if (c == '"') {
            v.kind = JsonValue::String;
            return StringValue(v.string, v.loneSurrogate);
        }
        if (c == 't' || c == 'f') {
            v.kind = JsonValue::Bool;
            v.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.kind = JsonValue::Null;
            return Literal("null");
        }
        std::string number;
        // Collects every character a number could contain and leaves the grammar to strtod, which
        // needs a terminated string. Requiring it to stop at the terminator refuses input such as
        // "1-2". A character that starts no value leaves the string empty, and that must be caught
        // first, since strtod would also end at the terminator there.
        while (pos_ < t_.size() && std::string_view("+-0123456789.eE").find(t_[pos_]) != std::string_view::npos)
            number += t_[pos_++];
        if (number.empty())
            return false;
        char *end;
        v.kind = JsonValue::Number;
        v.number = std::strtod(number.c_str(), &end);
        return *end == 0;
    }

    // Expects pos_ on the opening quote and leaves it after the closing one. It appends to out, so
    // the caller passes an empty string. Text that ends before the closing quote gives false.
    bool StringValue(std::string &out, bool &lone) {
        ++pos_; // opening quote
        while (pos_ < t_.size()) {
            char c = t_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= t_.size())
                return false;
            char e = t_[pos_ + 1];
            if (e == 'u') {
                if (!ReadUnicodeEscape(t_, pos_, out, lone))
                    return false;
                continue;
            }
            // The two strings run in parallel: "n" is at index 5 of from, and index 5 of to is the
            // line feed.
            static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            size_t k = from.find(e);
            if (k == std::string_view::npos)
                return false;
            out += to[k];
            pos_ += 2;
        }
        return false;
    }

    bool ArrayValue(JsonValue &v, int depth) {
        v.kind = JsonValue::Array;
        ++pos_;
        SkipSpace();
        // The empty array is handled before the loop because the loop demands a value after the
        // bracket and after each comma, so "[1,]" is refused.
        if (pos_ < t_.size() && t_[pos_] == ']')
            return ++pos_, true;
        for (;;) {
            v.array.emplace_back();
            if (!Value(v.array.back(), depth + 1))
                return false;
            SkipSpace();
            if (pos_ >= t_.size())
                return false;
            if (t_[pos_] == ']')
                return ++pos_, true;
            if (t_[pos_++] != ',')
                return false;
        }
    }

    bool ObjectValue(JsonValue &v, int depth) {
        v.kind = JsonValue::Object;
        ++pos_;
        SkipSpace();
        if (pos_ < t_.size() && t_[pos_] == '}')
            return ++pos_, true;
        for (;;) {
            SkipSpace();
            if (pos_ >= t_.size() || t_[pos_] != '"')
                return false;
            std::string key;
            bool lone = false;
            if (!StringValue(key, lone))
                return false;
            SkipSpace();
            if (pos_ >= t_.size() || t_[pos_++] != ':')
                return false;
            // Pairs are appended without looking for an equal key, so duplicates stay in the list
            // in source order.
            v.object.emplace_back(std::move(key), JsonValue{});
            if (!Value(v.object.back().second, depth + 1))
                return false;
            SkipSpace();
            if (pos_ >= t_.size())
                return false;
            if (t_[pos_] == '}')
                return ++pos_, true;
            if (t_[pos_++] != ',')
                return false;
        }
    }

    std::string_view t_;
    size_t pos_ = 0;
};

} // namespace

// Searches from the front, so the first of several equal keys wins. A value that is not an object
// has an empty list and gives nullptr. The pointer is good only while the object's list is
// unchanged.
const JsonValue *JsonValue::Find(std::string_view key) const {
    for (const auto &[k, v] : object)
        if (k == key)
            return &v;
    return nullptr;
}

bool ParseJson(std::string_view text, JsonValue &out, std::string &error) {
    // The parser fills out in place and appends to its strings and lists, so old content has to go
    // first. After a failure out may hold part of the tree.
    out = JsonValue{};
    return Parser(text).Parse(out, error);
}

bool UnescapeJsonUnicode(std::string_view text, std::string &out) {
    out.clear();
    bool lone = false;
    for (size_t i = 0; i < text.size();) {
        unsigned cp;
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u' && ReadHex4(text, i + 2, cp)) {
            ReadUnicodeEscape(text, i, out, lone);
            continue;
        }
        out += text[i++];
    }
    return !lone;
}

} // namespace tvtest
