// css-parsing-tests FOLDER [EXPECTATIONS]: runs the css-parsing-tests suite in FOLDER through the
// CSS tokenizer and rule parser and compares with the suite's JSON results. A case either
// matches or is listed in the expectations file with the reason code of a deliberate difference;
// anything else (an unlisted failure, or a listed case that now passes) fails the run.
// The last line is "css-parsing: P passed, F failed, S skipped", where F counts the unexpected
// outcomes and S the listed differences plus the cases of stylesheet_bytes.json, whose byte
// decoding this parser does not do (its input is UTF-8 text already).
// A FOLDER that does not exist is a skip (a failure under CI=true).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "css_suite_converter.h"
#include "dom_startup.h"
#include "json_value.h"
#include "suite_files.h"
#include "../suite_folder.h"

using namespace csstest;

namespace {

// The deliberate differences that are listed case by case. The others are undone on the
// expected side before comparing: delimiters for the suite's two-character match tokens, no
// parse-error markers, invalid rules and declarations gone, declarations before nested rules.
const std::set<std::string> kReasonCodes = {
    "no-unicode-range", // unicode-range tokens are not recognised
    "trimmed-values",   // a declaration's value loses its leading and trailing whitespace
};

bool IsError(const JsonValue &v) {
    return v.type == JsonValue::Array && v.items.size() == 2 && v.items[0].IsString("error");
}

JsonValue NormaliseValue(const JsonValue &v);

// The suite's parse-error markers inside component lists have no token here; its obsolete
// two-character match tokens are two delimiters here.
JsonValue NormaliseList(const JsonValue &list, size_t from = 0) {
    JsonValue out = JsonValue::MakeArray();
    for (size_t i = from; i < list.items.size(); ++i) {
        const JsonValue &v = list.items[i];
        if (IsError(v) && (v.items[1].IsString("eof-in-string") || v.items[1].IsString("eof-in-url")))
            continue;
        if (v.type == JsonValue::String && v.text.size() == 2 &&
            (v.text == "~=" || v.text == "|=" || v.text == "^=" || v.text == "$=" || v.text == "*=" ||
             v.text == "||")) {
            out.items.push_back(JsonValue::MakeString(v.text.substr(0, 1)));
            out.items.push_back(JsonValue::MakeString(v.text.substr(1)));
            continue;
        }
        out.items.push_back(NormaliseValue(v));
    }
    return out;
}

JsonValue NormaliseValue(const JsonValue &v) {
    if (v.type != JsonValue::Array || v.items.empty() || v.items[0].type != JsonValue::String)
        return v;
    const std::string &kind = v.items[0].text;
    if (kind == "percentage" && v.items.size() == 4) {
        JsonValue out = v; // the type of a percentage is always integer here
        out.items[3] = JsonValue::MakeString("integer");
        return out;
    }
    if (kind == "()" || kind == "[]" || kind == "{}" || kind == "function") {
        size_t head = kind == "function" ? 2 : 1;
        JsonValue rest = NormaliseList(v, head);
        JsonValue out = JsonValue::MakeArray(std::vector<JsonValue>(v.items.begin(), v.items.begin() + head));
        for (auto &item : rest.items)
            out.items.push_back(std::move(item));
        return out;
    }
    auto listOrNull = [](const JsonValue &x) { return x.type == JsonValue::Array ? NormaliseList(x) : x; };
    if (kind == "at-rule" && v.items.size() == 4)
        return JsonValue::MakeArray({v.items[0], v.items[1], NormaliseList(v.items[2]), listOrNull(v.items[3])});
    if (kind == "qualified rule" && v.items.size() == 3)
        return JsonValue::MakeArray({v.items[0], NormaliseList(v.items[1]), listOrNull(v.items[2])});
    if (kind == "declaration" && v.items.size() == 4)
        return JsonValue::MakeArray({v.items[0], v.items[1], NormaliseList(v.items[2]), v.items[3]});
    return v;
}

// Rules and declarations: invalid ones vanish silently here, and the declarations of a block
// come back in one list and the rules nested in it in another.
JsonValue NormaliseRuleList(const JsonValue &list, bool declarationsFirst) {
    JsonValue declarations = JsonValue::MakeArray(), rules = JsonValue::MakeArray();
    for (const JsonValue &v : list.items) {
        if (IsError(v))
            continue;
        bool isDeclaration = v.type == JsonValue::Array && !v.items.empty() && v.items[0].IsString("declaration");
        (isDeclaration || !declarationsFirst ? declarations : rules).items.push_back(NormaliseValue(v));
    }
    for (auto &r : rules.items)
        declarations.items.push_back(std::move(r));
    return declarations;
}

JsonValue NormaliseExpected(const std::string &function, const JsonValue &expected) {
    if (function == "component_value_list")
        return NormaliseList(expected);
    if (function == "declaration_list")
        return NormaliseRuleList(expected, true);
    if (function == "rule_list" || function == "stylesheet")
        return NormaliseRuleList(expected, false);
    return NormaliseValue(expected);
}

bool SameJson(const JsonValue &a, const JsonValue &b) {
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case JsonValue::Null:
        return true;
    case JsonValue::Bool:
        return a.boolean == b.boolean;
    case JsonValue::Number: {
        // Values are 32-bit floats here: compare at that precision.
        double x = float(a.number), y = float(b.number);
        return x == y || std::fabs(x - y) <= 1e-6 * std::max(std::fabs(x), std::fabs(y));
    }
    case JsonValue::String:
        return a.text == b.text;
    case JsonValue::Array:
        if (a.items.size() != b.items.size())
            return false;
        for (size_t i = 0; i < a.items.size(); ++i)
            if (!SameJson(a.items[i], b.items[i]))
                return false;
        return true;
    case JsonValue::Object:
        return false;
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: css-parsing-tests FOLDER [EXPECTATIONS]\n");
        return 2;
    }
    std::filesystem::path folder = argv[1];
    if (std::optional<int> code = tvtest::MissingSuiteExitCode("css-parsing-tests", folder))
        return *code;
    std::filesystem::path expectationsPath = argc > 2 ? argv[2] : CSS_PARSING_EXPECTATIONS;
    std::map<std::string, std::string> expectations;
    if (!tvtest::ReadSuiteExpectations("css-parsing-tests", expectationsPath, kReasonCodes, expectations))
        return 2;
    zendra::ZendraDomStartup();

    int passed = 0, failed = 0, skipped = 0;
    std::set<std::string> seen;
    for (const char *function : {"component_value_list", "one_component_value", "declaration_list", "one_declaration",
                                 "one_rule", "rule_list", "stylesheet", "stylesheet_bytes"}) {
        std::string file = std::string(function) + ".json";
        bool ok;
        std::string text = tvtest::ReadSuiteFile(folder / file, ok);
        JsonValue cases;
        std::string error;
        if (!ok || !ParseJson(text, cases, error) || cases.type != JsonValue::Array || cases.items.size() % 2) {
            std::fprintf(stderr, "css-parsing-tests: cannot read %s: %s\n", (folder / file).c_str(),
                         ok ? error.c_str() : "missing");
            return 2;
        }
        for (size_t i = 0; i + 1 < cases.items.size(); i += 2) {
            if (!IsSuiteFunction(function)) {
                ++skipped;
                continue;
            }
            std::string id = file + "#" + std::to_string(i / 2);
            seen.insert(id);
            const JsonValue &input = cases.items[i];
            JsonValue expected = NormaliseExpected(function, cases.items[i + 1]);
            JsonValue got = RunSuiteFunction(function, input.text);
            bool match = input.type == JsonValue::String && SameJson(got, expected);
            auto known = expectations.find(id);
            if (match && known == expectations.end()) {
                ++passed;
            } else if (!match && known != expectations.end()) {
                ++skipped;
                std::printf("known %s: %s %s\n", known->second.c_str(), id.c_str(), WriteJson(input).c_str());
            } else {
                ++failed;
                std::printf("FAIL %s%s\n  input:    %s\n  expected: %s\n  got:      %s\n", id.c_str(),
                            match ? " (listed as known, but passes)" : "", WriteJson(input).c_str(),
                            WriteJson(expected).c_str(), WriteJson(got).c_str());
            }
        }
    }
    for (const auto &[id, reason] : expectations) {
        if (!seen.count(id)) {
            ++failed;
            std::printf("FAIL %s: listed in the expectations but not in the suite\n", id.c_str());
        }
    }
    std::printf("css-parsing: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed ? 1 : 0;
}
