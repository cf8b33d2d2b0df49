// Making every child of a flex or grid container an item: text runs into anonymous blocks, the
// rare inline-level child (an inline-grid in a flex container) into a block of its own.
#include <algorithm>

#include "flex_container.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra {

namespace {

using TBoxList = std::vector<std::unique_ptr<TZendraRenderItem>>;

TZendraRenderBox &AsBox(std::unique_ptr<TZendraRenderItem> &slot) {
    return static_cast<TZendraRenderBox &>(*slot);
}

// Normalises the box and answers what takes its place (the old box, its list emptied, is freed).
std::unique_ptr<TZendraRenderItem> Normalized(std::unique_ptr<TZendraRenderItem> box, TZendraRenderBox &parent) {
    box->Parent = &parent;
    if (std::unique_ptr<TZendraRenderBox> replacement = AsBox(box).Normalize()) {
        replacement->Parent = &parent;
        return replacement;
    }
    return box;
}

// An anonymous block styled "display: block" made from owner's element, holding boxes; none (the
// boxes freed) when there is no document to own the element.
std::unique_ptr<TZendraRenderItem> AnonymousBlock(TZendraElement &owner, TBoxList boxes, TZendraRenderBox &parent) {
    TZendraDocument *document = owner.GetDocument();
    if (!document)
        return nullptr;
    TZendraElement *element = document->AddElement(TZendraHtmlTag::CreateAnonymous(owner, "display: block"));
    auto block = std::make_unique<TZendraRenderBlock>(element, bkBlock);
    for (auto &box : boxes)
        block->AddChild(std::move(box));
    return Normalized(std::move(block), parent);
}

} // namespace

void NormalizeItemChildren(TZendraRenderBox &container) {
    TBoxList result, run;
    auto flush = [&] {
        while (!run.empty() && AsBox(run.back()).Element && AsBox(run.back()).Element->IsSpace())
            run.pop_back(); // trailing white space is dropped
        if (!run.empty() && container.Element)
            if (auto block = AnonymousBlock(*container.Element, std::move(run), container))
                result.push_back(std::move(block));
        run.clear();
    };
    for (auto &slot : container.Children) {
        TZendraRenderBox &child = AsBox(slot);
        if (child.Display() == cdInlineText) {
            if (!(run.empty() && child.Element && child.Element->IsWhiteSpace()))
                run.push_back(std::move(slot)); // leading white space is dropped
            continue;
        }
        flush();
        if (!child.Element || child.Element->IsBlockLevel()) {
            result.push_back(Normalized(std::move(slot), container));
        } else {
            // The block normalises the child with itself.
            TBoxList single;
            TZendraElement &element = *child.Element;
            single.push_back(std::move(slot));
            if (auto block = AnonymousBlock(element, std::move(single), container))
                result.push_back(std::move(block));
        }
    }
    flush();
    container.Children = std::move(result);
    if (TZendraElement *element = container.Element) {
        auto &items = element->RenderItems;
        if (std::find(items.begin(), items.end(), &container) == items.end())
            element->AddRenderItem(&container);
    }
}

} // namespace zendra
