// The element a fragment link names: its id, or failing that its "name" attribute.
#include "string_id.h"
#include "zendra_document.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Anonymous table parts and generated ::before and ::after elements name nothing.
bool CanBeNamed(const TZendraElement &element) {
    const int32_t tag = element.GetTagId();
    return !element.Anonymous && tag != -1 && tag != zsid__tag_before && tag != zsid__tag_after;
}

} // namespace

TZendraElement *TZendraDocument::FindElementById(std::string_view name) const {
    const int32_t id = InternString(QuirksMode == 1 ? AsciiLowerCase(name) : std::string(name));
    for (const auto &element : Elements)
        if (element->GetIdStringId() == id && CanBeNamed(*element))
            return element.get();
    return nullptr;
}

TZendraElement *TZendraDocument::FindAnchor(std::string_view name) const {
    if (TZendraElement *element = FindElementById(name))
        return element;
    for (const auto &element : Elements)
        if (CanBeNamed(*element) && element->GetAttribute("name", "\x01") == name)
            return element.get();
    return nullptr;
}

} // namespace zendra
