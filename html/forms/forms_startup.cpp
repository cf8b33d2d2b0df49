/*
 * Ties tag names and input types to functions that create the matching element, and registers both
 * tables with the element factory. Several input types share a class; the text input, for one,
 * finds out from its own type attribute whether it is a password field.
 */
#include "forms_startup.h"

#include <memory>

#include "dom_startup.h"
#include "element_factory.h"
#include "zendra_el_bars.h"
#include "zendra_el_button.h"
#include "zendra_el_check_controls.h"
#include "zendra_el_range.h"
#include "zendra_el_text_field.h"

namespace zendra {

namespace {

// Gives every class a plain function of the same signature, so that its address can stand in a
// constant table.
template <typename T> std::unique_ptr<TZendraElement> Make(TZendraDocument *document) {
    return std::make_unique<T>(document);
}

constexpr TZendraElementClass kFormRows[] = {
    {"button", Make<TZendraElButton>},     {"progress", Make<TZendraElProgress>}, {"meter", Make<TZendraElMeter>},
    {"textarea", Make<TZendraElTextArea>}, {"label", Make<TZendraElLabel>},
};

// input elements by their lower-cased type.
constexpr TZendraElementClass kInputRows[] = {
    {"checkbox", Make<TZendraElCheckbox>},  {"radio", Make<TZendraElRadio>},
    {"submit", Make<TZendraElInputButton>}, {"reset", Make<TZendraElInputButton>},
    {"button", Make<TZendraElInputButton>}, {"range", Make<TZendraElRange>},
    {"", Make<TZendraElTextInput>},         {"text", Make<TZendraElTextInput>},
    {"password", Make<TZendraElTextInput>}, {"search", Make<TZendraElTextInput>},
    {"email", Make<TZendraElTextInput>},    {"url", Make<TZendraElTextInput>},
    {"tel", Make<TZendraElTextInput>},      {"number", Make<TZendraElTextInput>},
};

} // namespace

void ZendraFormsStartup() {
    // The document model starts first, so that the form classes are registered on top of what it
    // has set up.
    ZendraDomStartup();
    RegisterElementClasses(kFormRows, kInputRows);
}

} // namespace zendra
