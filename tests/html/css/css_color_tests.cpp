// css-color-tests FOLDER [EXPECTATIONS]: an advisory run of the colour files of the
// css-parsing-tests suite (color3.json, color3_hsl.json, color3_keywords.json) through the colour
// value parser. Each input is read as a declaration value; a value of one component goes to
// ParseCssColor. The suite's channels are unclamped fractions of 1 (of 255 in the keywords file);
// they are clamped and scaled to 255 before comparing, and a channel matches within half a unit,
// since channels are bytes here. A case either matches or is listed in the expectations file with
// the rule of this parser that makes it differ; anything else fails the run.
// The last line is "css-color: P passed, F failed, S skipped"; S counts the listed cases.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "css_parser.h"
#include "css_value_parts.h"
#include "dom_startup.h"
#include "json_value.h"
#include "suite_files.h"
#include "../suite_folder.h"

using namespace csstest;

namespace {

// The rules behind the listed differences, each a deliberate choice of the colour parser.
const std::set<std::string> kReasonCodes = {
    "rgb-rgba-alike",      // rgb() takes an alpha and rgba() goes without one
    "separators-skipped",  // commas, slashes and whitespace are all skipped between components
    "mixed-channel-kinds", // each channel is read by its own kind, numbers and percentages mixed
    "alpha-percentage",    // an alpha may be a percentage
    "hue-any-angle",       // a hue may be a percentage (as degrees) or carry any angle unit
    "plain-saturation",    // saturation and lightness may be plain numbers
    "engine-named-values", // mediumpurple is 9370D8 and palevioletred D87093
};

// What the parser makes of the input, in the suite's terms: null, "currentColor" or four
// channels of 0 to 255.
JsonValue ParseInput(const std::string &input) {
    zendra::TZendraCssTokenList list =
        zendra::TokenizeCssValue(input, zendra::cppGroup | zendra::cppStripWhitespace, nullptr);
    zendra::TZendraWebColor c;
    if (list.size() != 1 || !zendra::ParseCssColor(&list[0], c))
        return JsonValue::MakeNull();
    if (c.CurrentColor)
        return JsonValue::MakeString("currentColor");
    return JsonValue::MakeArray({JsonValue::MakeNumber(c.R), JsonValue::MakeNumber(c.G), JsonValue::MakeNumber(c.B),
                                 JsonValue::MakeNumber(c.A)});
}

// The expected value with channels clamped and scaled to 0 to 255.
JsonValue Scaled(const JsonValue &expected, bool bytes) {
    if (expected.type != JsonValue::Array || expected.items.size() != 4)
        return expected;
    JsonValue out = JsonValue::MakeArray();
    for (size_t i = 0; i < 4; ++i) {
        double scale = bytes && i < 3 ? 1 : 255;
        out.items.push_back(JsonValue::MakeNumber(std::clamp(expected.items[i].number * scale, 0.0, 255.0)));
    }
    return out;
}

bool Same(const JsonValue &got, const JsonValue &expected) {
    if (got.type != expected.type)
        return false;
    if (got.type == JsonValue::String)
        return got.text == expected.text;
    if (got.type != JsonValue::Array)
        return true;
    for (size_t i = 0; i < 4; ++i)
        if (std::fabs(got.items[i].number - expected.items[i].number) > 0.5 + 1e-9)
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: css-color-tests FOLDER [EXPECTATIONS]\n");
        return 2;
    }
    std::filesystem::path folder = argv[1];
    if (std::optional<int> code = tvtest::MissingSuiteExitCode("css-color-tests", folder))
        return *code;
    std::map<std::string, std::string> expectations;
    if (!tvtest::ReadSuiteExpectations("css-color-tests", argc > 2 ? argv[2] : CSS_COLOR_EXPECTATIONS, kReasonCodes,
                                       expectations))
        return 2;
    zendra::ZendraDomStartup();

    int passed = 0, failed = 0, skipped = 0;
    std::set<std::string> seen;
    for (const char *file : {"color3.json", "color3_hsl.json", "color3_keywords.json"}) {
        bool ok;
        std::string text = tvtest::ReadSuiteFile(folder / file, ok);
        JsonValue cases;
        std::string error;
        if (!ok || !ParseJson(text, cases, error) || cases.type != JsonValue::Array || cases.items.size() % 2) {
            std::fprintf(stderr, "css-color-tests: cannot read %s: %s\n", (folder / file).c_str(),
                         ok ? error.c_str() : "missing");
            return 2;
        }
        bool bytes = std::string(file) == "color3_keywords.json";
        for (size_t i = 0; i + 1 < cases.items.size(); i += 2) {
            std::string id = std::string(file) + "#" + std::to_string(i / 2);
            seen.insert(id);
            const JsonValue &input = cases.items[i];
            JsonValue expected = Scaled(cases.items[i + 1], bytes);
            JsonValue got = ParseInput(input.text);
            bool match = input.type == JsonValue::String && Same(got, expected);
            auto known = expectations.find(id);
            if (match && known == expectations.end())
                ++passed;
            else if (!match && known != expectations.end())
                ++skipped;
            else {
                ++failed;
                std::printf("FAIL %s%s\n  input:    %s\n  expected: %s\n  got:      %s\n", id.c_str(),
                            match ? " (listed as known, but passes)" : "", WriteJson(input).c_str(),
                            WriteJson(expected).c_str(), WriteJson(got).c_str());
            }
        }
    }
    for (const auto &[id, reason] : expectations)
        if (!seen.count(id)) {
            ++failed;
            std::printf("FAIL %s: listed in the expectations but not in the suite\n", id.c_str());
        }
    std::printf("css-color: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed ? 1 : 0;
}
