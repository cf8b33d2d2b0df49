// A small JSON reader and writer for the css-parsing-tests harness: values, parsing from text
// (strings come back as UTF-8) and compact serialisation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace csstest {

struct JsonValue {
    enum Type { Null, Bool, Number, String, Array, Object };
    Type type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;                           // Array
    std::vector<std::pair<std::string, JsonValue>> members; // Object, in document order

    static JsonValue MakeNull() { return {}; }
    static JsonValue MakeBool(bool b) {
        JsonValue v;
        v.type = Bool;
        v.boolean = b;
        return v;
    }
    static JsonValue MakeNumber(double n) {
        JsonValue v;
        v.type = Number;
        v.number = n;
        return v;
    }
    static JsonValue MakeString(std::string s) {
        JsonValue v;
        v.type = String;
        v.text = std::move(s);
        return v;
    }
    static JsonValue MakeArray(std::vector<JsonValue> items = {}) {
        JsonValue v;
        v.type = Array;
        v.items = std::move(items);
        return v;
    }

    bool IsString(std::string_view s) const { return type == String && text == s; }
    // The member of an object, or none.
    const JsonValue *Find(std::string_view key) const;
};

// False with a message naming the byte offset when the text is not one JSON value.
bool ParseJson(std::string_view text, JsonValue &out, std::string &error);
std::string WriteJson(const JsonValue &value);

} // namespace csstest
