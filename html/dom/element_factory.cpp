// The document's element factory: the class of each tag, first matching row wins; the rows that
// layers above the document register come first. Tags whose classes are not listed, anonymous
// boxes among them, are plain HTML elements.
#include "element_factory.h"

#include <memory>
#include <vector>

#include "zendra_document.h"
#include "zendra_el_image.h"
#include "zendra_el_misc.h"
#include "zendra_el_svg.h"
#include "zendra_el_table.h"
#include "zendra_html_tag.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

using TElementMaker = TZendraElementMaker;

// Wraps a constructor in a plain function, so that a table row can hold it as a pointer.
template <typename T> std::unique_ptr<TZendraElement> Make(TZendraDocument *document) {
    return std::make_unique<T>(document);
}

using TFactoryRow = TZendraElementClass;

// A static inside the function is built on the first call, so rows can be registered whatever the
// order in which other static objects are initialised.
std::vector<TFactoryRow> &RegisteredRows() {
    static std::vector<TFactoryRow> rows;
    return rows;
}

// Kept apart from the tag rows because these are keyed by input type.
std::vector<TFactoryRow> &RegisteredInputRows() {
    static std::vector<TFactoryRow> rows;
    return rows;
}

constexpr TFactoryRow kFactoryRows[] = {
    {"table", Make<TZendraElTable>},     {"td", Make<TZendraElTd>},         {"th", Make<TZendraElTd>},
    {"tr", Make<TZendraElTr>},           {"br", Make<TZendraElBreak>},      {"p", Make<TZendraElPara>},
    {"link", Make<TZendraElLink>},       {"a", Make<TZendraElAnchor>},      {"style", Make<TZendraElStyle>},
    {"base", Make<TZendraElBase>},       {"body", Make<TZendraElBody>},     {"hr", Make<TZendraElHr>},
    {"div", Make<TZendraElDiv>},         {"script", Make<TZendraElScript>}, {"font", Make<TZendraElFont>},
    {"ol", Make<TZendraElOl>},           {"ul", Make<TZendraElUl>},         {"details", Make<TZendraElDetails>},
    {"summary", Make<TZendraElSummary>}, {"img", Make<TZendraElImage>},     {"video", Make<TZendraElVideo>},
    {"audio", Make<TZendraElVideo>},     {"svg", Make<TZendraElSvg>},
};

// Settles title and input before either table of tags is read, so a tag row registered under one
// of those two names has no effect.
TElementMaker MakerFor(std::string_view tag, const TZendraAttributeMap &attributes, bool titleSeen) {
    // The special title class is used while no title has been seen; later ones become plain
    // elements.
    if (tag == "title")
        return titleSeen ? Make<TZendraHtmlTag> : Make<TZendraElTitle>;
    if (tag == "input") {
        auto type = attributes.find("type");
        // The rows hold lower-cased types, so type="TEXT" finds the row "text". An input whose
        // type has no row becomes a plain element and does not go on to the tag tables.
        const std::string lower = type != attributes.end() ? AsciiLowerCase(type->second) : std::string();
        for (const TFactoryRow &row : RegisteredInputRows())
            if (row.Tag == lower)
                return row.Maker;
        return Make<TZendraHtmlTag>;
    }
    for (const TFactoryRow &row : RegisteredRows())
        if (row.Tag == tag)
            return row.Maker;
    for (const TFactoryRow &row : kFactoryRows)
        if (row.Tag == tag)
            return row.Maker;
    return Make<TZendraHtmlTag>;
}

} // namespace

void RegisterElementClasses(std::span<const TZendraElementClass> tags,
                            std::span<const TZendraElementClass> inputTypes) {
    auto add = [](std::vector<TFactoryRow> &rows, std::span<const TZendraElementClass> more) {
        for (const TZendraElementClass &row : more) {
            bool known = false;
            // The rows are searched again for each new entry, so a tag repeated within one call
            // also keeps its first class.
            for (const TFactoryRow &old : rows)
                known = known || old.Tag == row.Tag;
            if (!known)
                rows.push_back(row);
        }
    };
    add(RegisteredRows(), tags);
    add(RegisteredInputRows(), inputTypes);
}

// The host is asked first, and its element wins over the factory's. On both paths the tag name is
// set before the attributes, and both before the document adds the element. The pointer returned
// does not own the element.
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
    // The host hands over a raw pointer, which the document owns from here on, so the host must
    // not delete it.
    AddElement(std::unique_ptr<TZendraElement>(element));
    return element;
}

} // namespace zendra
