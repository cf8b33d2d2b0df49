// The document's element factory: the class of each tag, first matching row wins. Tags whose
// classes are not listed here, anonymous boxes among them, are plain HTML elements.
#include <memory>

#include "zendra_document.h"
#include "zendra_el_bars.h"
#include "zendra_el_button.h"
#include "zendra_el_check_controls.h"
#include "zendra_el_image.h"
#include "zendra_el_misc.h"
#include "zendra_el_range.h"
#include "zendra_el_svg.h"
#include "zendra_el_text_field.h"
#include "zendra_el_table.h"
#include "zendra_html_tag.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

using TElementMaker = std::unique_ptr<TZendraElement> (*)(TZendraDocument *document);

template <typename T> std::unique_ptr<TZendraElement> Make(TZendraDocument *document) {
    return std::make_unique<T>(document);
}

struct TFactoryRow {
    std::string_view Tag;
    TElementMaker Maker;
};

constexpr TFactoryRow kFactoryRows[] = {
    {"table", Make<TZendraElTable>},     {"td", Make<TZendraElTd>},
    {"th", Make<TZendraElTd>},           {"tr", Make<TZendraElTr>},
    {"br", Make<TZendraElBreak>},        {"p", Make<TZendraElPara>},
    {"link", Make<TZendraElLink>},       {"a", Make<TZendraElAnchor>},
    {"style", Make<TZendraElStyle>},     {"base", Make<TZendraElBase>},
    {"body", Make<TZendraElBody>},       {"hr", Make<TZendraElHr>},
    {"div", Make<TZendraElDiv>},         {"script", Make<TZendraElScript>},
    {"font", Make<TZendraElFont>},       {"ol", Make<TZendraElOl>},
    {"ul", Make<TZendraElUl>},           {"details", Make<TZendraElDetails>},
    {"summary", Make<TZendraElSummary>}, {"label", Make<TZendraElLabel>},
    {"button", Make<TZendraElButton>},   {"progress", Make<TZendraElProgress>},
    {"meter", Make<TZendraElMeter>},     {"img", Make<TZendraElImage>},
    {"video", Make<TZendraElVideo>},     {"audio", Make<TZendraElVideo>},
    {"svg", Make<TZendraElSvg>},         {"textarea", Make<TZendraElTextArea>},
};

// input elements by their lower-cased type.
constexpr TFactoryRow kInputRows[] = {
    {"checkbox", Make<TZendraElCheckbox>},  {"radio", Make<TZendraElRadio>},
    {"submit", Make<TZendraElInputButton>}, {"reset", Make<TZendraElInputButton>},
    {"button", Make<TZendraElInputButton>}, {"range", Make<TZendraElRange>},
    {"", Make<TZendraElTextInput>},         {"text", Make<TZendraElTextInput>},
    {"password", Make<TZendraElTextInput>}, {"search", Make<TZendraElTextInput>},
    {"email", Make<TZendraElTextInput>},    {"url", Make<TZendraElTextInput>},
    {"tel", Make<TZendraElTextInput>},      {"number", Make<TZendraElTextInput>},
};

TElementMaker MakerFor(std::string_view tag, const TZendraAttributeMap &attributes, bool titleSeen) {
    if (tag == "title")
        return titleSeen ? Make<TZendraHtmlTag> : Make<TZendraElTitle>;
    if (tag == "input") {
        auto type = attributes.find("type");
        const std::string lower = type != attributes.end() ? AsciiLowerCase(type->second) : std::string();
        for (const TFactoryRow &row : kInputRows)
            if (row.Tag == lower)
                return row.Maker;
        return Make<TZendraHtmlTag>;
    }
    for (const TFactoryRow &row : kFactoryRows)
        if (row.Tag == tag)
            return row.Maker;
    return Make<TZendraHtmlTag>;
}

} // namespace

TZendraElement *TZendraDocument::CreateElement(std::string_view tag, const TZendraAttributeMap &attributes) {
    TZendraElement *element = Container ? Container->CreateElement(tag, attributes, *this) : nullptr;
    if (!element) {
        std::unique_ptr<TZendraElement> made = MakerFor(tag, attributes, TitleSeen)(this);
        element = made.get();
        element->SetTagName(tag);
        for (const auto &[name, value] : attributes)
            element->SetAttribute(name, value);
        AddElement(std::move(made));
        return element;
    }
    element->SetTagName(tag);
    for (const auto &[name, value] : attributes)
        element->SetAttribute(name, value);
    AddElement(std::unique_ptr<TZendraElement>(element));
    return element;
}

} // namespace zendra
