// The string tree's window: its rows with their cell texts painted into the back buffer.
#include "string_tree_control.h"

#include "cairo_canvas.h"
#include "header.h"
#include "painting.h"

namespace arbolix {

TArbolixStringTree::TArbolixStringTree() : TCustomArbolixStringTree(true) {}

TArbolixStringTree::~TArbolixStringTree() {
    InterruptValidation();
}

void TArbolixStringTree::Paint(const tvui::TPaintStruct &paint) {
    TArbolixTree::Paint(paint);
    const tvui::TPaintTarget &target = paint.Target;
    zendra::TZendraPixelTarget pixels{target.Bits, target.Width, target.Height, target.Stride};
    zendra::TZendraCairoCanvas canvas;
    canvas.SetScale(target.Scale);
    canvas.SetSize(target.Width, target.Height, target.Scale);
    canvas.BeginPaint(&pixels);
    zendra::TZendraDrawingCanvas draw;
    draw.BindCanvasAt(&canvas, static_cast<float>(GetClientWidth()), static_cast<float>(GetClientHeight()),
                      target.Scale);
    TArbolixTreeColumns &columns = Header().Columns();
    const TColumnIndex main = Header().MainColumn();
    int32_t top = OffsetY();
    for (PArbolixNode node = GetFirstVisible(); node && top < paint.rcPaint.Bottom; node = GetNextVisible(node)) {
        const int32_t height = static_cast<int32_t>(GetNodeHeight(node));
        if (top + height > paint.rcPaint.Top) {
            const int32_t indent = Margin() + Indent() * static_cast<int32_t>(GetNodeLevel(node) + 1);
            if (columns.Count() == 0) {
                PaintCell(draw, node, NoColumn, {indent, top, GetClientWidth(), top + height}, true);
            } else {
                for (TColumnIndex column = columns.GetFirstVisibleColumn(); column >= 0;
                     column = columns.GetNextVisibleColumn(column)) {
                    int32_t left = 0, right = 0;
                    columns.GetColumnBounds(column, left, right);
                    left += OffsetX() + (column == main ? indent : 0);
                    right += OffsetX();
                    PaintCell(draw, node, column, SpanCellRect(node, column, {left, top, right, top + height}), true);
                }
            }
        }
        top += height;
    }
    draw.Unbind();
    canvas.EndPaint();
}

} // namespace arbolix
