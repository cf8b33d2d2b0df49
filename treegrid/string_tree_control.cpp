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
    const tvui::TPaintTarget &target = paint.Target;
    zendra::TZendraPixelTarget pixels{target.Bits, target.Width, target.Height, target.Stride};
    zendra::TZendraCairoCanvas canvas;
    canvas.SetScale(target.Scale);
    canvas.SetSize(target.Width, target.Height, target.Scale);
    canvas.BeginPaint(&pixels);
    zendra::TZendraDrawingCanvas draw;
    const int32_t width = GetClientWidth();
    draw.BindCanvasAt(&canvas, static_cast<float>(width), static_cast<float>(GetClientHeight()), target.Scale);
    draw.SetFill(ColorToWebColor(Colors().BackgroundColor()));
    FillRectColor(draw, paint.rcPaint);
    TArbolixTreeColumns &columns = Header().Columns();
    const TColumnIndex main = Header().MainColumn();
    const int32_t header = ShownHeaderHeight();
    int32_t top = header + OffsetY();
    PArbolixNode node = GetFirstVisible();
    for (; node && top + static_cast<int32_t>(GetNodeHeight(node)) <= header; node = GetNextVisible(node))
        top += static_cast<int32_t>(GetNodeHeight(node));
    for (; node && top < paint.rcPaint.Bottom; node = GetNextVisible(node)) {
        const int32_t height = static_cast<int32_t>(GetNodeHeight(node));
        PaintRowBackground(draw, node, {0, top, width, top + height}, true);
        const int32_t indent = Margin() + Indent() * static_cast<int32_t>(GetNodeLevel(node) + 1);
        if (columns.Count() == 0) {
            PaintCell(draw, node, NoColumn, {indent, top, width, top + height}, true);
        } else {
            for (TColumnIndex column = columns.GetFirstVisibleColumn(); column >= 0;
                 column = columns.GetNextVisibleColumn(column)) {
                int32_t left = 0, right = 0;
                columns.GetColumnBounds(column, left, right);
                const tvui::TRect cell{left + OffsetX() + (column == main ? indent : 0), top, right + OffsetX(),
                                       top + height};
                PaintCell(draw, node, column, SpanCellRect(node, column, cell), true);
            }
        }
        top += height;
    }
    // The header band with the captions, until the header paints itself.
    if (header > 0) {
        draw.SetFill(ColorToWebColor(Header().Background));
        FillRectColor(draw, {0, 0, width, header});
        LclFontToZendraFont(draw, Header().Font);
        for (TColumnIndex column = columns.GetFirstVisibleColumn(); column >= 0;
             column = columns.GetNextVisibleColumn(column)) {
            int32_t left = 0, right = 0;
            columns.GetColumnBounds(column, left, right);
            draw.DrawTextLine(static_cast<float>(left + OffsetX() + TextMargin()), 0,
                              static_cast<float>(right - left - 2 * TextMargin()), static_cast<float>(header),
                              columns[column].Text(), 0, 5);
        }
    }
    draw.Unbind();
    canvas.EndPaint();
}

} // namespace arbolix
