/*
 * Supplies the document model with layout's hooks: a factory that picks the box class for an
 * element, a normaliser for the finished tree, a list-marker formatter and makers for the context
 * boxes. The factory works box by box while a tree is built; the normaliser then runs on the whole
 * tree, may replace its root, and rebuilds the document's list of table boxes to match.
 */
#include "layout_startup.h"

#include <string>
#include <vector>

#include "flex_container.h"
#include "grid_container.h"
#include "inline_context.h"
#include "layout_limits.h"
#include "layout_queries.h"
#include "list_marker.h"
#include "render_inline.h"
#include "table_boxes.h"
#include "zendra_document.h"

namespace zendra {

namespace {

bool IsFormControlTag(const std::string &tag) {
    for (const char *name : {"input", "button", "textarea", "select", "progress", "meter"})
        if (tag == name)
            return true;
    return false;
}

// Every box kind with a layout of its own gets its box class here.
std::unique_ptr<TZendraRenderItem> MakeLayoutBox(TZendraElement &element, TZendraBoxKind kind) {
    // Replaced elements are settled before the kind is looked at, so an image that is a flex or
    // table item still gets an image box.
    if (element.IsReplaced()) {
        if (IsFormControlTag(element.GetTagName()))
            return std::make_unique<TZendraRenderInput>(&element, kind);
        return std::make_unique<TZendraRenderImage>(&element, kind);
    }
    if (kind == bkTable || kind == bkTablePart || kind == bkTableRow)
        return MakeTableBox(element, kind);
    // Text shares the inline kind with inline boxes and is told apart by its display, so this test
    // must come before the general inline one.
    if (kind == bkInline && element.Css().Display == cdInlineText)
        return std::make_unique<TZendraRenderText>(&element, kind);
    if (kind == bkInline)
        return std::make_unique<TZendraRenderInline>(&element, kind);
    if (kind == bkFlex)
        return std::make_unique<TZendraRenderFlex>(&element, kind);
    if (kind == bkGrid && GridBoxClass)
        return GridBoxClass(&element);
    // Whatever matched nothing above becomes a block, including a grid while GridBoxClass is
    // unset.
    return std::make_unique<TZendraRenderBlock>(&element, kind);
}

bool IsTablePartDisplay(int32_t display) {
    // The range test relies on the order of the display constants; the inline table is tested
    // apart from it.
    return display == cdInlineTable || (display >= cdTable && display <= cdTableRowGroup);
}

// The document's list of table-part boxes, again from the tree: normalisation replaced some of the
// boxes the build listed.
void RelistTableBoxes(TZendraRenderItem &root) {
    TZendraDocument *document = root.Element ? root.Element->GetDocument() : nullptr;
    if (!document)
        return;
    document->TableBoxes.clear();
    // An explicit stack keeps a deep tree from using up the call stack.
    std::vector<TZendraRenderItem *> stack{&root};
    while (!stack.empty()) {
        TZendraRenderItem *box = stack.back();
        stack.pop_back();
        if (box->Element && IsTablePartDisplay(box->Element->Css().Display))
            document->TableBoxes.push_back(box);
        // Pushed last to first, so the first child is popped next and the list comes out in
        // document order.
        for (auto it = box->Children.rbegin(); it != box->Children.rend(); ++it)
            stack.push_back(it->get());
    }
}

std::unique_ptr<TZendraRenderItem> NormalizeRenderTree(std::unique_ptr<TZendraRenderItem> root) {
    auto &box = static_cast<TZendraRenderBox &>(*root);
    // After the assignment box refers to a freed object, so only root may be used from here on.
    // The relisting has to follow it, or the list would point into the old tree.
    if (std::unique_ptr<TZendraRenderBox> replacement = box.Normalize())
        root = std::move(replacement); // the old root, its list emptied, is freed here
    RelistTableBoxes(*root);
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
    RegisterLayoutQueries();
    BlockContextClass = [](TZendraElement *element) -> std::unique_ptr<TZendraRenderBlock> {
        return std::make_unique<TZendraRenderBlockContext>(element, bkBlock);
    };
    InlineContextClass = [](TZendraElement *element) -> std::unique_ptr<TZendraRenderBlock> {
        return std::make_unique<TZendraRenderInlineContext>(element, bkBlock);
    };
    GridBoxClass = [](TZendraElement *element) -> std::unique_ptr<TZendraRenderBlock> {
        return std::make_unique<TZendraRenderGrid>(element, bkGrid);
    };
}

} // namespace zendra
