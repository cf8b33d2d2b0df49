/*
 * Makes the box for an element through the function pointer RenderItemFactory, or as a plain
 * TZendraRenderItem while that pointer is null.
 */
#include "zendra_render_item.h"

namespace zendra {

TRenderItemFactory RenderItemFactory = nullptr;
TRenderTreeNormalizer RenderTreeNormalizer = nullptr;

std::unique_ptr<TZendraRenderItem> MakeRenderItem(TZendraElement &element, TZendraBoxKind kind) {
    if (RenderItemFactory)
        return RenderItemFactory(element, kind);
    return std::make_unique<TZendraRenderItem>(&element, kind);
}

} // namespace zendra
