#include "layout_startup.h"

#include <string>

#include "inline_context.h"
#include "layout_limits.h"
#include "list_marker.h"
#include "render_inline.h"

namespace zendra {

namespace {

bool IsFormControlTag(const std::string &tag) {
    for (const char *name : {"input", "button", "textarea", "select", "progress", "meter"})
        if (tag == name)
            return true;
    return false;
}

// Tables, flex and grid containers lay out as blocks until their own layouts arrive.
std::unique_ptr<TZendraRenderItem> MakeLayoutBox(TZendraElement &element, TZendraBoxKind kind) {
    if (element.IsReplaced()) {
        if (IsFormControlTag(element.GetTagName()))
            return std::make_unique<TZendraRenderInput>(&element, kind);
        return std::make_unique<TZendraRenderImage>(&element, kind);
    }
    if (kind == bkInline)
        return std::make_unique<TZendraRenderInline>(&element, kind);
    return std::make_unique<TZendraRenderBlock>(&element, kind);
}

std::unique_ptr<TZendraRenderItem> NormalizeRenderTree(std::unique_ptr<TZendraRenderItem> root) {
    auto &box = static_cast<TZendraRenderBox &>(*root);
    if (std::unique_ptr<TZendraRenderBox> replacement = box.Normalize())
        return replacement; // the old root, its list emptied, goes here
    return root;
}

std::string FormatMarker(int64_t index, int32_t style) {
    return FormatListMarker(index, style);
}

} // namespace

void ZendraLayoutStartup() {
    RenderItemFactory = MakeLayoutBox;
    RenderTreeNormalizer = NormalizeRenderTree;
    ListMarkerFormatter = FormatMarker;
    BlockContextClass = [](TZendraElement *element) -> std::unique_ptr<TZendraRenderBlock> {
        return std::make_unique<TZendraRenderBlockContext>(element, bkBlock);
    };
    InlineContextClass = [](TZendraElement *element) -> std::unique_ptr<TZendraRenderBlock> {
        return std::make_unique<TZendraRenderInlineContext>(element, bkBlock);
    };
}

} // namespace zendra
