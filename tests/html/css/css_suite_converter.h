// Runs the engine's CSS tokenizer and rule parser on one input of the css-parsing-tests suite
// and writes the result in the suite's JSON form.
#pragma once

#include <string_view>

#include "css_parser.h"
#include "json_value.h"

namespace csstest {

JsonValue ComponentValueToJson(const zendra::TZendraCssToken &token);
JsonValue ComponentListToJson(const zendra::TZendraCssTokenList &list);
JsonValue RuleToJson(const zendra::TZendraCssRawRule &rule);
JsonValue DeclarationToJson(const zendra::TZendraCssRawDeclaration &declaration);

// The suite files this converter runs, without ".json".
bool IsSuiteFunction(std::string_view name);
// The result of the suite function name (component_value_list, one_rule, ...) for the input.
JsonValue RunSuiteFunction(std::string_view name, std::string_view input);

} // namespace csstest
