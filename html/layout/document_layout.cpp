/*
 * Lays out a document's render tree and paints it. Layout rebuilds a dirty tree, runs normal flow
 * under a budget, then the positioned pass, and last the overflow and ink updates, storing the
 * content extent in the document. Drawing uses the tree as it stands and never rebuilds it, so
 * after a change layout has to run first.
 */
#include "document_layout.h"

#include "layout_limits.h"
#include "render_box.h"

namespace zendra {

namespace {

int64_t CountBoxes(const TZendraRenderItem &root) {
    int64_t count = 0;
    // An explicit stack keeps a deeply nested tree from using up the call stack. The root counts
    // too: a root with two childless children gives 3.
    std::vector<const TZendraRenderItem *> stack{&root};
    while (!stack.empty()) {
        const TZendraRenderItem *box = stack.back();
        stack.pop_back();
        ++count;
        for (const auto &child : box->Children)
            stack.push_back(child.get());
    }
    return count;
}

} // namespace

float RenderDocument(TZendraDocument &document, float maxWidth) {
    if (!document.Root)
        return 0;
    if (document.Dirty)
        document.RebuildRenderTree();
    if (!document.RenderRoot)
        return 0;
    auto &root = static_cast<TZendraRenderBox &>(*document.RenderRoot);
    TZendraPosition client;
    if (document.Container)
        document.Container->GetClientRect(client);
    TZendraContainingBlock constraints;
    constraints.Init();
    constraints.Width.Init(maxWidth, kTypedDefinite);
    constraints.InnerWidth = constraints.Width;
    constraints.Height.Init(client.Height, kTypedDefinite);
    // The count is taken after any rebuild, so the budget matches the tree about to be laid out.
    TZendraLayoutBudget budget(CountBoxes(root));
    TZendraLayoutBudgetScope scope(budget);
    const float width = root.LayoutAt(0, 0, constraints, nullptr, false);
    if (root.CollectPositioned()) {
        // Emptied before the positioned pass so that entries from an earlier layout do not linger.
        document.FixedBoxes.clear();
        root.LayoutPositioned(0);
    }
    TZendraSizeF extent;
    root.UpdateOverflow(extent, 0, 0);
    root.UpdateInk();
    document.ContentWidth = extent.Width;
    document.ContentHeight = extent.Height;
    return width;
}

void DrawDocument(TZendraDocument &document, TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip) {
    if (!document.Root || !document.RenderRoot)
        return;
    auto &root = static_cast<TZendraRenderBox &>(*document.RenderRoot);
    if (ElementDrawer)
        ElementDrawer(*document.Root, canvas, x, y, clip, root);
    root.Draw(canvas, x, y, clip, true);
}

} // namespace zendra
