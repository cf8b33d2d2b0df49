// css-an-plus-b-tests FOLDER [EXPECTATIONS]: an advisory run of An+B.json of the css-parsing-tests
// suite through the nth- pseudo-classes: each input is read as the argument of :nth-child(), and
// the selector's A and B (or null when the selector is invalid) are compared with the suite's.
// A case either matches or is listed in the expectations file with the rule of this parser that
// makes it differ; anything else fails the run.
// The last line is "css-an-plus-b: P passed, F failed, S skipped"; S counts the listed cases.
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "css_parser.h"
#include "css_selector.h"
#include "css_tokenizer.h"
#include "dom_startup.h"
#include "json_value.h"
#include "suite_files.h"
#include "../suite_folder.h"

using namespace csstest;

namespace {

// The rules behind listed differences; the suite's cases all match so far, so none is listed.
const std::set<std::string> kReasonCodes = {};

JsonValue Parse(const std::string &input) {
    zendra::TZendraCssTokenList tokens = zendra::TokenizeCss(":nth-child(" + input + ")");
    zendra::GroupComponentValues(tokens);
    zendra::TZendraCssSelectorList list = zendra::ParseSelectorList(tokens, 0, 0);
    if (list.size() != 1 || list[0]->Compound.Items.size() != 1)
        return JsonValue::MakeNull();
    const zendra::TZendraAttrSelector &nth = list[0]->Compound.Items[0];
    return JsonValue::MakeArray({JsonValue::MakeNumber(nth.NthA), JsonValue::MakeNumber(nth.NthB)});
}

bool Same(const JsonValue &a, const JsonValue &b) {
    if (a.type != b.type)
        return false;
    if (a.type != JsonValue::Array)
        return true;
    return a.items.size() == 2 && b.items.size() == 2 && a.items[0].number == b.items[0].number &&
           a.items[1].number == b.items[1].number;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: css-an-plus-b-tests FOLDER [EXPECTATIONS]\n");
        return 2;
    }
    std::filesystem::path folder = argv[1];
    if (std::optional<int> code = tvtest::MissingSuiteExitCode("css-an-plus-b-tests", folder))
        return *code;
    std::map<std::string, std::string> expectations;
    if (!tvtest::ReadSuiteExpectations("css-an-plus-b-tests", argc > 2 ? argv[2] : CSS_AN_PLUS_B_EXPECTATIONS,
                                       kReasonCodes, expectations))
        return 2;
    zendra::ZendraDomStartup();

    const char *file = "An+B.json";
    bool ok;
    std::string text = tvtest::ReadSuiteFile(folder / file, ok);
    JsonValue cases;
    std::string error;
    if (!ok || !ParseJson(text, cases, error) || cases.type != JsonValue::Array || cases.items.size() % 2) {
        std::fprintf(stderr, "css-an-plus-b-tests: cannot read %s: %s\n", (folder / file).c_str(),
                     ok ? error.c_str() : "missing");
        return 2;
    }
    tvtest::SuiteTally tally;
    for (size_t i = 0; i + 1 < cases.items.size(); i += 2) {
        const JsonValue &input = cases.items[i];
        JsonValue got = Parse(input.text);
        bool match = input.type == JsonValue::String && Same(got, cases.items[i + 1]);
        tally.Record(std::string(file) + "#" + std::to_string(i / 2), match, expectations, WriteJson(input),
                     WriteJson(cases.items[i + 1]), WriteJson(got));
    }
    return tally.Finish("css-an-plus-b", expectations);
}
