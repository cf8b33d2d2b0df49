// The element classes of layers above the document model (the form controls): the document's
// factory makes them for their tags once they are registered.
#pragma once

#include <memory>
#include <span>
#include <string_view>

namespace zendra {

class TZendraDocument;
class TZendraElement;

using TZendraElementMaker = std::unique_ptr<TZendraElement> (*)(TZendraDocument *document);

// One row of the factory: a tag (or, for input elements, a lower-cased type) and its class.
struct TZendraElementClass {
    std::string_view Tag;
    TZendraElementMaker Maker;
};

// Adds rows that the factory consults before its own; a tag already registered keeps its class,
// so registering twice changes nothing. The rows' text must stay valid for the life of the
// process.
void RegisterElementClasses(std::span<const TZendraElementClass> tags, std::span<const TZendraElementClass> inputTypes);

} // namespace zendra
