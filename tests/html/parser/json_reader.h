// A minimal JSON reader for the conformance suites' .test files. Strings come out as UTF-8; a
// \u escape of a lone surrogate, which UTF-8 cannot hold, is noted on the value instead.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvtest {

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    bool loneSurrogate = false; // the string held an unpaired \uD800..\uDFFF
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object{}; // in source order

    const JsonValue *Find(std::string_view key) const;
};

// Parses text; on malformed input returns false with a message naming the byte offset.
bool ParseJson(std::string_view text, JsonValue &out, std::string &error);

// Replaces the \uXXXX escapes in an already decoded string (the suites' "doubleEscaped" form).
// Returns false when one is a lone surrogate.
bool UnescapeJsonUnicode(std::string_view text, std::string &out);

} // namespace tvtest
