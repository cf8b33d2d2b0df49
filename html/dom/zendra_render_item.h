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
    // A text run's box holds the bytes [TextStart, TextEnd) of its painted text: the part of the
    // run on one line. Every other box holds its element's whole text.
    uint32_t TextStart = 0, TextEnd = UINT32_MAX;
    TZendraRenderItem *Parent = nullptr;
    std::vector<std::unique_ptr<TZendraRenderItem>> Children; // in order
    float X = 0, Y = 0, Width = 0, Height = 0;                // content box, relative to the parent's

    // The resolved margins, paddings and border widths. Nothing is stored while all are 0, as
    // they are for text and most inline boxes: only a write through Edit* or a SetEdges with a
    // side that is not 0 stores them.
    const TZendraMargins &Margins() const { return Edges ? Edges->Margins : NoEdges; }
    const TZendraMargins &Paddings() const { return Edges ? Edges->Paddings : NoEdges; }
    const TZendraMargins &Borders() const { return Edges ? Edges->Borders : NoEdges; }
    TZendraMargins &EditMargins() { return OwnEdges().Margins; }
    TZendraMargins &EditPaddings() { return OwnEdges().Paddings; }
    TZendraMargins &EditBorders() { return OwnEdges().Borders; }
    void SetEdges(const TZendraMargins &margins, const TZendraMargins &paddings, const TZendraMargins &borders) {
        if (Edges || !IsZero(margins) || !IsZero(paddings) || !IsZero(borders))
            OwnEdges() = {margins, paddings, borders};
    }
    void SetMargins(const TZendraMargins &margins) { SetEdges(margins, Paddings(), Borders()); }
    // One side of the margins, as in SetMargin(&TZendraMargins::Top, 4).
    void SetMargin(float TZendraMargins::*side, float value) {
        if (Edges || value != 0)
            OwnEdges().Margins.*side = value;
    }
    void SetPaddings(const TZendraMargins &paddings) { SetEdges(Margins(), paddings, Borders()); }
    void SetBorders(const TZendraMargins &borders) { SetEdges(Margins(), Paddings(), borders); }

    // The boxes the element's background and borders are painted in, relative to the parent's
    // content box like X and Y: one per line fragment of an inline box. Layout answers for its
    // own classes; a plain record is one box.
    virtual void GetInlineBoxes(std::vector<TZendraPosition> &boxes) const {
        boxes.clear();
        TZendraPosition box;
        box.Init(X, Y, Width, Height);
        box.Inflate(Paddings());
        box.Inflate(Borders());
        box.Inflate(Margins());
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

private:
    struct TEdges {
        TZendraMargins Margins, Paddings, Borders;
    };
    static constexpr TZendraMargins NoEdges{};
    static bool IsZero(const TZendraMargins &m) { return m.Left == 0 && m.Right == 0 && m.Top == 0 && m.Bottom == 0; }
    TEdges &OwnEdges() {
        if (!Edges)
            Edges = std::make_unique<TEdges>();
        return *Edges;
    }
    std::unique_ptr<TEdges> Edges;

public:
    // Declared last: a derived class's small members take the space after it (layout's boxes' do).
    TZendraBoxKind Kind;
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
