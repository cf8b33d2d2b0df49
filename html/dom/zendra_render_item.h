// What the document model uses of the render tree that layout owns: one box per element (or per
// anonymous table part), its parent link and owned children, its geometry as layout computed it,
// and the choice of box class by display. Layout registers the factory that makes its own box
// classes; until it does, boxes are plain records of their kind, which is all the table fix-up
// and the rebuild need.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zendra_types.h"

namespace zendra {

class TZendraElement;

// The box classes display chooses.
enum TZendraBoxKind : uint8_t {
    bkBlock,
    bkInline,
    bkTable,
    bkTablePart, // row group, column, caption
    bkTableRow,
    bkFlex,
    bkGrid,
};

class TZendraRenderItem {
public:
    TZendraRenderItem(TZendraElement *element, TZendraBoxKind kind) : Element(element), Kind(kind) {}
    virtual ~TZendraRenderItem() = default;
    TZendraRenderItem(const TZendraRenderItem &) = delete;
    TZendraRenderItem &operator=(const TZendraRenderItem &) = delete;

    TZendraElement *Element; // not owned
    TZendraBoxKind Kind;
    // A text run's box holds the bytes [TextStart, TextEnd) of its painted text: the part of the
    // run on one line. Every other box holds its element's whole text.
    uint32_t TextStart = 0, TextEnd = UINT32_MAX;
    TZendraRenderItem *Parent = nullptr;
    std::vector<std::unique_ptr<TZendraRenderItem>> Children; // in order
    float X = 0, Y = 0, Width = 0, Height = 0;                // content box, relative to the parent's
    TZendraMargins Margins, Paddings, Borders;

    // The boxes the element's background and borders are painted in, relative to the parent's
    // content box like X and Y: one per line fragment of an inline box. Layout answers for its
    // own classes; a plain record is one box.
    virtual void GetInlineBoxes(std::vector<TZendraPosition> &boxes) const {
        boxes.clear();
        TZendraPosition box;
        box.Init(X, Y, Width, Height);
        box.Inflate(Paddings);
        box.Inflate(Borders);
        box.Inflate(Margins);
        boxes.push_back(box);
    }
    // Space at the top and bottom of the box that its background leaves out (a table's caption).
    virtual float GetBackgroundTopInset() const { return 0; }
    virtual float GetBackgroundBottomInset() const { return 0; }

    // Appends the child (now owned here) and sets its parent.
    void AddChild(std::unique_ptr<TZendraRenderItem> child) {
        child->Parent = this;
        Children.push_back(std::move(child));
    }
};

// Makes the box of that class for the element; layout sets it when it starts.
using TRenderItemFactory = std::unique_ptr<TZendraRenderItem> (*)(TZendraElement &element, TZendraBoxKind kind);
extern TRenderItemFactory RenderItemFactory;
// Normalises a freshly built tree and answers its root (the same box or one that replaces it);
// layout sets it when it starts. While it is not set the tree stays as built.
using TRenderTreeNormalizer = std::unique_ptr<TZendraRenderItem> (*)(std::unique_ptr<TZendraRenderItem> root);
extern TRenderTreeNormalizer RenderTreeNormalizer;
std::unique_ptr<TZendraRenderItem> MakeRenderItem(TZendraElement &element, TZendraBoxKind kind);

} // namespace zendra
