// A row's background (the erase handlers, the odd and even row colours, the full-row selection)
// and the dotted lines of tree lines and grids.
#include "base_tree.h"
#include "painting.h"

#include <algorithm>

namespace arbolix {

// Erases first, then lays the selection over the erased row, then runs the after-erase handler.
// The rectangle is a copy, so shortening it here leaves the caller's unchanged.
void TBaseArbolixTree::PaintRowBackground(zendra::TZendraDrawingCanvas &canvas, PArbolixNode node, tvui::TRect rect,
                                          bool fullWidth) {
    const TColor background = Color;
    TColor color = background;
    TATEraseAction action = TATEraseAction::eaDefault;
    DoBeforeItemErase(canvas, node, rect, color, action);
    // An unchanged colour means the handler made no choice, so the row colour applies. A handler
    // that deliberately sets the control's own background colour is treated the same way.
    if (color == background)
        color = RowColor(node);
    if (action != TATEraseAction::eaNone) {
        canvas.SetFill(ColorToWebColor(color));
        FillRectColor(canvas, rect);
    }
    // The selection is drawn here only for the default erase action and a full-width pass. The
    // node test must come before Selected, as the node may be null, and blended selection is
    // excluded.
    const bool selectionHere = action == TATEraseAction::eaDefault && fullWidth && PaintSelectionInRows && node &&
                               Selected(node) && HasSelectionOption(toFullRowSelect) &&
                               !HasPaintOption(toUseBlendedSelection);
    if (selectionHere) {
        // The grid line takes the bottom pixel row, and the rectangle then loses that row so the
        // selection does not cover the line. A row from 0 to 20 gets its line at 19 and its
        // selection from 0 to 19.
        if (HasPaintOption(toShowHorzGridLines)) {
            canvas.SetFill(ColorToWebColor(ColorObject->Get(GridLineColor)));
            FillRectColor(canvas, {rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom});
            --rect.Bottom;
        }
        const bool focused = HasFocus() || HasPaintOption(toPopupMode);
        // Saved after the fills above, so what returns at the end is the pen and brush as those
        // fills left them.
        const zendra::TZendraPen pen = canvas.Pen;
        const zendra::TZendraBrush brush = canvas.Brush;
        canvas.SetStroke(
            ColorToWebColor(ColorObject->Get(focused ? FocusedSelectionBorderColor : UnfocusedSelectionBorderColor)), 1,
            zendra::kPenSolid);
        canvas.Brush = {ColorToWebColor(ColorObject->Get(focused ? FocusedSelectionColor : UnfocusedSelectionColor)),
                        zendra::kBrushSolid};
        // On pixel centres, so that the one-pixel border covers the rectangle's outermost pixels.
        canvas.RoundRect(static_cast<float>(rect.Left) + 0.5f, static_cast<float>(rect.Top) + 0.5f,
                         static_cast<float>(rect.Width()) - 1, static_cast<float>(rect.Height()) - 1,
                         static_cast<float>(CurveRadius) / 2);
        canvas.Pen = pen;
        canvas.Brush = brush;
    }
    DoAfterItemErase(canvas, node, rect);
}

// Splits a tree line symbol into straight pieces and draws each one dotted. The colour comes from
// the canvas brush, so the caller must set that first.
void TBaseArbolixTree::DrawLineImage(zendra::TZendraDrawingCanvas &canvas, int32_t x, int32_t y, int32_t height,
                                     int32_t anchor, TATLineType type, bool reverse) {
    const TLinePieces pieces = LineImagePieces(type, x, y, height, anchor, IndentValue, reverse);
    for (int i = 0; i < pieces.Count; ++i) {
        const TLinePiece &piece = pieces.Pieces[static_cast<size_t>(i)];
        // A horizontal piece may run either way, so its ends are sorted before drawing; vertical
        // ends are passed on as they come.
        if (piece.Vertical)
            DrawDottedVertLine(canvas, piece.From, piece.To, piece.At);
        else
            DrawDottedHorzLine(canvas, std::min(piece.From, piece.To), std::max(piece.From, piece.To), piece.At);
    }
}

void TBaseArbolixTree::DrawDottedHorzLine(zendra::TZendraDrawingCanvas &canvas, int32_t left, int32_t right,
                                          int32_t top) {
    const zendra::TZendraPen pen = canvas.Pen;
    // The line borrows the brush colour for a temporary one-pixel pen. The half pixel added to the
    // y coordinate centres the stroke on a single pixel row instead of straddling two.
    canvas.Pen = {canvas.Brush.Color, 1, zendra::kPenDotted};
    canvas.Line(static_cast<float>(left), static_cast<float>(top) + 0.5f, static_cast<float>(right),
                static_cast<float>(top) + 0.5f);
    canvas.Pen = pen;
}

void TBaseArbolixTree::DrawDottedVertLine(zendra::TZendraDrawingCanvas &canvas, int32_t top, int32_t bottom,
                                          int32_t left) {
    const zendra::TZendraPen pen = canvas.Pen;
    // The same approach as the horizontal line, with the half pixel on x so that the stroke stays
    // within one pixel column.
    canvas.Pen = {canvas.Brush.Color, 1, zendra::kPenDotted};
    canvas.Line(static_cast<float>(left) + 0.5f, static_cast<float>(top), static_cast<float>(left) + 0.5f,
                static_cast<float>(bottom));
    canvas.Pen = pen;
}

} // namespace arbolix
