// The paint walk: the part of the tree a window paint asks for, row by row and cell by cell, into
// the back buffer through its drawing canvas, then presented to the window.
#include "base_tree.h"
#include "cairo_canvas.h"
#include "columns.h"
#include "header.h"
#include "image_cache.h"
#include "tree_paint.h"
#include "zendra_bitmap.h"

#include "components/controls/keys.h"
#include "components/forms/image_list.h"

#include <algorithm>
#include <cmath>

namespace arbolix {

namespace {

// Leaves the painting state on every way out.
struct TPaintingScope {
    TBaseArbolixTree &Tree;
    // The destructor passes the flag as the second argument, the states to leave, so tsPainting
    // ends even when PaintTree returns early.
    explicit TPaintingScope(TBaseArbolixTree &tree) : Tree(tree) { Tree.DoStateChange(tsPainting); }
    ~TPaintingScope() { Tree.DoStateChange(0, tsPainting); }
};

// Restores the canvas state on every way out.
struct TCanvasState {
    zendra::TZendraDrawingCanvas &Canvas;
    explicit TCanvasState(zendra::TZendraDrawingCanvas &canvas) : Canvas(canvas) { Canvas.SaveState(); }
    ~TCanvasState() { Canvas.RestoreState(); }
};

void Translate(zendra::TZendraDrawingCanvas &canvas, int32_t dx, int32_t dy) {
    // The matrix is the identity with an offset, so it adds to the transform already in force.
    // PaintTree relies on this: the row offset is laid over the target offset and undone by
    // TCanvasState.
    if (canvas.Canvas)
        canvas.Canvas->ConcatTransform(1, 0, 0, 1, static_cast<float>(dx), static_cast<float>(dy));
}

} // namespace

// Glyphs come in groups of four: normal, hot, pressed, disabled. Radio buttons start at 1
// (unchecked) and 5 (checked), check boxes at 9 and 13, and mixed is 17 for both types. A hot,
// checked check box gives 9 + 4 + 1 = 14, and a disabled mixed one 17 + 3 = 20. The comparisons
// depend on the order of the state values: unchecked, then checked, then mixed.
int32_t CheckImageIndex(TCheckType type, uint8_t state, bool enabled, bool hot) {
    if (type == TCheckType::ctNone || type == TCheckType::ctButton || state > csMixedPressed)
        return -1;
    const bool radio = type == TCheckType::ctRadioButton;
    const bool pressed = state == csUncheckedPressed || state == csCheckedPressed || state == csMixedPressed;
    const int32_t base = state >= csMixedNormal ? 17 : (radio ? 1 : 9) + (state >= csCheckedNormal ? 4 : 0);
    // Disabled wins over pressed and hot, and pressed wins over hot.
    if (!enabled)
        return base + 3;
    return base + (pressed ? 2 : hot ? 1 : 0);
}

void TBaseArbolixTree::MeasureNodeHeightOnce(TCanvas &canvas, PArbolixNode node) {
    if (HasNodeState(node, vsHeightMeasured))
        return;
    // The flag is set before the handler runs, so a nested call for the same node returns at once.
    // It is also set when variable heights are off, so such a node is not measured later unless
    // the flag is cleared.
    SetNodeStates(node, vsHeightMeasured);
    if (!HasMiscOption(toVariableNodeHeight))
        return;
    LclFontToZendraFont(canvas, Font);
    int32_t height = node->NodeHeight;
    DoMeasureItem(&canvas, node, height);
    // A negative height from the handler becomes 0, since the cast to unsigned would turn it into
    // a huge one.
    SetNodeHeight(node, static_cast<uint32_t>(std::max(height, 0)));
}

// Walks the visible nodes from the one at window.Top down to the window's bottom and lets
// PaintCell draw each cell. Window is in tree coordinates, target is where that part starts on dc.
// Both are unscaled; DeviceScale is applied only to the buffer's size and the final copy. An empty
// window, or a call made while a paint is running, does nothing.
void TBaseArbolixTree::PaintTree(zendra::TZendraPixelTarget *dc, tvui::TRect window, tvui::TPoint target,
                                 uint8_t options) {
    if (window.IsEmpty() || HasTreeState(tsPainting))
        return;
    TPaintingScope painting(*this);
    // The drawing objects are made on the first paint and kept for later ones. The back buffer and
    // the cache canvas share PaintCanvas, so it has to exist before them.
    if (!PaintCanvas) {
        PaintCanvas = std::make_unique<zendra::TZendraCairoCanvas>();
        BackBuffer = std::make_unique<zendra::TZendraBitmap>(PaintCanvas.get());
        CacheCanvas = std::make_unique<zendra::TZendraDrawingCanvas>();
        CacheCanvas->BindCanvas(PaintCanvas.get());
        ImageCache = std::make_unique<TTreeImageCache>(CacheCanvas.get());
    }
    const bool selectedOnly = (options & tpoSelectedOnly) != 0;
    // With tpoSelectedOnly the buffer starts with all channels zero instead of the tree's colour,
    // so rows that are skipped leave no background.
    const zendra::TZendraWebColor background =
        selectedOnly ? zendra::TZendraWebColor::Init(0, 0, 0, 0) : ColorToWebColor(Color);
    // The buffer is sized in device pixels while drawing stays in unscaled units: a window 200
    // wide at scale 2 gets a buffer 400 wide.
    zendra::TZendraDrawingCanvas *canvas = BackBuffer->BeginDrawScaled(
        dc, window.Width() * DeviceScale, window.Height() * DeviceScale, background, static_cast<float>(DeviceScale));
    if (!canvas)
        return;
    // Closes the drawing if the walk is left by an exception. It is declared after the painting
    // scope, so it is destroyed first and the buffer is closed before tsPainting is left.
    struct TEndDraw {
        zendra::TZendraBitmap &Bitmap;
        bool Open = true;
        ~TEndDraw() {
            if (Open)
                Bitmap.EndDraw();
        }
    } endDraw{*BackBuffer};
    TTreeCellPaintInfo info;
    info.Canvas = canvas;
    // The window's part is drawn at (0, 0) of the buffer: target coordinates less the target.
    Translate(*canvas, -target.X, -target.Y);
    LclFontToZendraFont(*canvas, Font);
    DoBeforePaint(*canvas);

    // The frame shows only while a selection drag is pending or running and the left button is
    // still down; GetKeyState is negative for a pressed key.
    const bool drawFrame = HasTreeState(tsDrawSelecting | tsDrawSelPending) && !SelectRect.IsEmpty() &&
                           tvui::GetKeyState(tvui::VK_LBUTTON) < 0;
    TArbolixTreeColumns &columns = HeaderObject->Columns();
    const bool useColumns = columns.Count() > 0;
    const int32_t paintWidth = std::max(ClientWidth, RangeXValue);
    tvui::TRect itemRect{0, 0, paintWidth, 0};
    // The option bits are removed once here, so the rows and cells below need not test these
    // settings again. PaintSelectionInRows keeps the outcome for code that does not receive the
    // options.
    if (HasPaintOption(toAlwaysHideSelection) || (!HasFocus() && HasPaintOption(toHideSelection)))
        options &= static_cast<uint8_t>(~tpoSelection);
    if (HasPaintOption(toHideFocusRect))
        options &= static_cast<uint8_t>(~tpoFocusRect);
    PaintSelectionInRows = (options & tpoSelection) != 0;

    uint32_t absoluteTop = 0;
    PArbolixNode node = GetNodeAt(window.Top, absoluteTop);
    // Without a node at window.Top the row loop is skipped and rowTop starts at target.Y, so the
    // whole window is handled as the area below the rows.
    int32_t nodeTop = node ? static_cast<int32_t>(absoluteTop) : window.Top;
    // The frame is kept relative to the current row's top, because each row is drawn with its own
    // origin. It moves up by the row's height at each step.
    tvui::TRect frame = SelectRect.Offset(0, -nodeTop);
    const int32_t maximumBottom = window.Height() + target.Y;
    // The first row may start above the window: with window.Top 50, a node top of 36 and target.Y
    // 0, rowTop is -14 and the row's first 14 pixels fall outside the buffer.
    int32_t rowTop = target.Y - (window.Top - nodeTop);
    const int32_t buttonSize = GetButtonSize();
    const bool childrenAbove = HasPaintOption(toChildrenAbove);
    TLineImage lineImage;

    while (node && rowTop < maximumBottom) {
        uint32_t selectLevel = DetermineLineImage(node, lineImage);
        const int32_t indentSize = static_cast<int32_t>(lineImage.size());
        // Centres the button in one indent step, measured from the cell's leading edge. With an
        // indent of 18 and a button of 9, 4.5 rounds to 5 and gives 6; at three levels without
        // fixed indent, 2 * 18 is added for 42.
        int32_t buttonX = static_cast<int32_t>(std::lround((IndentValue - buttonSize) * 0.5)) + 1;
        if (!HasPaintOption(toFixedIndent))
            buttonX += IndentValue * (indentSize - 1);
        // Initialization comes before the selected state and the height are read, since it may
        // still change them.
        if (!HasNodeState(node, vsInitialized))
            InitNode(node);
        if (HasNodeState(node, vsSelected) && !childrenAbove)
            ++selectLevel;
        // Measuring has to precede the read of NodeHeight: the clip, the cells and the position of
        // the next row all use this value.
        MeasureNodeHeightOnce(*canvas, node);
        const int32_t nodeHeight = node->NodeHeight;
        // Only the parity of the position is kept, and it is taken before nodeTop moves on to the
        // next row. Window.Left 7 and nodeTop 36 give (1, 0).
        info.BrushOrigin = {window.Left & 1, nodeTop & 1};
        nodeTop += nodeHeight;
        // A row skipped here still advances rowTop and the frame below, so selected rows keep
        // their distances when only they are drawn.
        if (!selectedOnly || selectLevel > 0) {
            TCanvasState row(*canvas);
            // From here x is a tree coordinate and y counts from the row's top, which is why the
            // clip starts at window.Left and not at 0.
            Translate(*canvas, target.X - window.Left, rowTop);
            canvas->ClipRect(static_cast<float>(window.Left), 0, static_cast<float>(window.Width()),
                             static_cast<float>(nodeHeight));
            canvas->Pen = {canvas->Pen.Color, 1, zendra::kPenSolid};
            canvas->Brush.Style = zendra::kBrushSolid;
            LclFontToZendraFont(*canvas, Font);
            itemRect.Bottom = nodeHeight;
            info.Node = node;
            const int32_t vAlign = GetNodeAlignment(node);
            const int32_t buttonY = ButtonTop(vAlign, buttonSize);
            // A true result means the row has been drawn by the handler: background, cells, the
            // after-item call and the drop mark are left out, but the selection frame is still
            // drawn.
            if (!DoBeforeItemPaint(*canvas, node, itemRect)) {
                info.PaintOptions = options;
                if (!selectedOnly)
                    PaintRowBackground(*canvas, node, {window.Left, 0, window.Right, nodeHeight}, true);
                TColumnIndex column = useColumns ? columns.GetFirstVisibleColumn() : NoColumn;
                // Without columns this one cell spans the whole paint width; with columns the
                // sides are replaced by the first visible column's.
                info.CellRect = itemRect;
                if (useColumns && columns.IsValidColumn(column)) {
                    info.CellRect.Left = columns[column].Left();
                    info.CellRect.Right = info.CellRect.Left + columns[column].Width();
                }
                // Columns are visited from left to right, so the first one starting at or beyond
                // the window's right edge ends the row.
                while (info.CellRect.Left < window.Right) {
                    info.Column = useColumns ? column : NoColumn;
                    info.Position = useColumns && columns.IsValidColumn(column) ? columns[column].Position() : 0;
                    const TArbolixTreeColumn *c =
                        useColumns && columns.IsValidColumn(column) ? &columns[column] : nullptr;
                    info.BidiMode =
                        c ? c->BiDiMode : (RightToLeft ? TBiDiMode::bdRightToLeft : TBiDiMode::bdLeftToRight);
                    info.Alignment = c ? c->Alignment : AlignmentValue;
                    // Left and right are exchanged for right-to-left cells, so the cell painter
                    // can use Alignment as a physical side. Centre stays as it is.
                    if (info.BidiMode != TBiDiMode::bdLeftToRight)
                        info.Alignment = info.Alignment == TAlignment::taLeftJustify    ? TAlignment::taRightJustify
                                         : info.Alignment == TAlignment::taRightJustify ? TAlignment::taLeftJustify
                                                                                        : info.Alignment;
                    // Options are taken afresh for each cell, because the column colour bit may be
                    // removed for one column and still be wanted for the next.
                    info.PaintOptions = options;
                    // The column's colour is left out without a column, when the column uses the
                    // parent's colour, and on a selected full row, where it would cover the row
                    // background.
                    if (!c ||
                        (HasNodeState(node, vsSelected) && HasSelectionOption(toFullRowSelect) &&
                         (options & tpoSelection)) ||
                        (c && c->HasOption(coParentColor)))
                        info.PaintOptions &= static_cast<uint8_t>(~tpoColumnColor);
                    const bool mainOnly = (options & tpoMainColumnOnly) && column != HeaderObject->MainColumn();
                    if ((!c || c->Visible()) && !mainOnly && info.CellRect.Right > window.Left)
                        PaintCell(info, vAlign, buttonX, buttonY, lineImage);
                    if (!useColumns)
                        break;
                    column = columns.GetNextVisibleColumn(column);
                    if (!columns.IsValidColumn(column))
                        break;
                    info.CellRect.Left = columns[column].Left();
                    info.CellRect.Right = info.CellRect.Left + columns[column].Width();
                    // PaintCell takes a pixel off CellRect.Bottom for a horizontal grid line, so
                    // the height must be restored. Otherwise a row of 18 would reach its third
                    // column with only 16.
                    info.CellRect.Top = 0;
                    info.CellRect.Bottom = nodeHeight;
                }
                DoAfterItemPaint(*canvas, node, itemRect);
                if (node == DropTargetNode && HasPaintOption(toShowDropmark) && (options & tpoDropMark))
                    DoPaintDropMark(*canvas, node, itemRect);
            }
            if (drawFrame)
                PaintSelectionFrame(*canvas, frame);
        }
        rowTop += nodeHeight;
        frame = frame.Offset(0, -nodeHeight);
        node = GetNextVisible(node, childrenAbove);
    }

    if (rowTop < maximumBottom && !selectedOnly) {
        TCanvasState below(*canvas);
        Translate(*canvas, target.X - window.Left, rowTop);
        const tvui::TRect rest{0, 0, paintWidth, maximumBottom - rowTop};
        canvas->ClipRect(0, 0, static_cast<float>(paintWidth), static_cast<float>(rest.Height()));
        // A true result from the background handler suppresses the column colours and the vertical
        // grid lines, but not the selection frame.
        if (!DoPaintBackground(*canvas, rest) && useColumns) {
            for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c);
                 c = columns.GetNextVisibleColumn(c)) {
                if (columns[c].HasOption(coParentColor))
                    continue;
                canvas->SetFill(ColorToWebColor(columns[c].Color));
                FillRectColor(*canvas, {columns[c].Left(), 0, columns[c].Left() + columns[c].Width(), rest.Height()});
            }
            if ((options & tpoGridLines) && HasPaintOption(toFullVertGridLines) &&
                HasPaintOption(toShowVertGridLines)) {
                canvas->Brush.Color = ColorToWebColor(ColorObject->Get(GridLineColor));
                const TColumnIndex last = columns.GetLastVisibleColumn();
                for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c);
                     c = columns.GetNextVisibleColumn(c))
                    if (c != last || !HeaderObject->HasOption(hoAutoResize))
                        DrawDottedVertLine(*canvas, 0, rest.Height(), columns[c].Left() + columns[c].Width() - 1);
            }
        }
        if (drawFrame)
            PaintSelectionFrame(*canvas, frame.Offset(-window.Left, 0));
    }

    if (Root->ChildCount == 0 && !EmptyMessage.empty() && !selectedOnly) {
        // Centred in the rows' area: the client area here already excludes the header, whose
        // height is not taken off again.
        LclFontToZendraFont(*canvas, Font);
        canvas->Font.Color = ColorToWebColor(clGrayText);
        zendra::TZendraTextFormat format = TextFormat(TAlignment::taCenter, RightToLeft, false);
        zendra::TZendraTextBlockMetrics metrics;
        canvas->DrawText(metrics, 0, static_cast<float>(HeaderBandHeight()), static_cast<float>(ClientWidth),
                         static_cast<float>(ClientHeight), EmptyMessage, format);
    }
    // Called before the buffer is closed and with the target offset still in force, so what the
    // handler draws is presented with the rows.
    DoAfterPaint(*canvas);
    // Cleared before the explicit call, so the guard does not end the drawing a second time. The
    // drawing must be ended before the buffer is copied.
    endDraw.Open = false;
    BackBuffer->EndDraw();
    const int32_t k = DeviceScale;
    BackBuffer->PaintToDC(dc, target.X * k, target.Y * k, window.Width() * k, window.Height() * k, !selectedOnly);
}

// Draws either a translucent fill with a border or a plain grey frame. PaintTree calls it per row
// with the full rectangle, and the row's clip leaves the slice that belongs there.
void TBaseArbolixTree::PaintSelectionFrame(TCanvas &canvas, const tvui::TRect &rect) {
    if (DrawSelectionMode == TATDrawSelectionMode::smBlendedRectangle || HasTreeState(tsUseThemes)) {
        canvas.SetFill(ColorToWebColor(ColorObject->Get(SelectionRectangleBlendColor), SelectionBlendFactor));
        FillRectColor(canvas, rect);
        FrameRectColor(canvas, rect, ColorObject->Get(SelectionRectangleBorderColor), false);
    } else {
        FrameRectColor(canvas, rect, 0x808080, true);
    }
}

} // namespace arbolix
