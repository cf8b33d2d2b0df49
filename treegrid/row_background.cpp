// A row's background: the erase handlers, the odd and even row colours and the full-row selection.
#include "base_tree.h"
#include "painting.h"

namespace arbolix {

void TBaseArbolixTree::PaintRowBackground(zendra::TZendraDrawingCanvas &canvas, PArbolixNode node, tvui::TRect rect,
                                          bool fullWidth) {
    const TColor background = ColorObject->BackgroundColor();
    TColor color = background;
    TATEraseAction action = TATEraseAction::eaDefault;
    if (OnBeforeItemErase)
        OnBeforeItemErase(*this, canvas, node, rect, color, action);
    if (color == background)
        color = RowColor(node);
    if (action != TATEraseAction::eaNone) {
        canvas.SetFill(ColorToWebColor(color));
        FillRectColor(canvas, rect);
    }
    const bool selectionHere = action == TATEraseAction::eaDefault && fullWidth && node && Selected(node) &&
                               HasSelectionOption(toFullRowSelect) && !HasPaintOption(toUseBlendedSelection);
    if (selectionHere) {
        if (HasPaintOption(toShowHorzGridLines)) {
            canvas.SetFill(ColorToWebColor(ColorObject->Get(GridLineColor)));
            FillRectColor(canvas, {rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom});
            --rect.Bottom;
        }
        const bool focused = HasFocus() || HasPaintOption(toPopupMode);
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
    if (OnAfterItemErase)
        OnAfterItemErase(*this, canvas, node, rect);
}

} // namespace arbolix
