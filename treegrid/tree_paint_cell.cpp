// One cell's layers in their order, and the selection, tree lines, button, check box and images
// they draw.
#include "base_tree.h"
#include "columns.h"
#include "header.h"
#include "image_cache.h"
#include "tree_paint.h"

#include "components/forms/image_list.h"

#include <algorithm>

namespace arbolix {

// Paints one cell from the back to the front. It first reserves room for check box, state image
// and normal image, each taking its width from ContentRect, then adds the main column's
// indentation. Grid lines come next and shrink the rectangles, followed by selection, tree lines,
// button, check box and images; DoPaintNode gets what is left of ContentRect. The caller's info is
// changed on the way, so PaintTree sets the cell rectangle and options again for the next column.
void TBaseArbolixTree::PaintCell(TTreeCellPaintInfo &info, int32_t vAlign, int32_t buttonX, int32_t buttonY,
                                 const TLineImage &lineImage) {
    TCanvas &canvas = *info.Canvas;
    // Saved before the clip and the brush changes, so neither reaches the next cell; the guard
    // restores the state on every way out.
    canvas.SaveState();
    struct TRestore {
        TCanvas &Canvas;
        ~TRestore() { Canvas.RestoreState(); }
    } restore{canvas};
    PArbolixNode node = info.Node;
    const bool rtl = info.BidiMode != TBiDiMode::bdLeftToRight;
    const bool mainColumn = info.Column == HeaderObject->MainColumn();
    info.NodeWidth = DoGetNodeWidth(node, info.Column, &canvas);
    info.ContentRect = info.CellRect;
    if (rtl)
        info.ContentRect.Right -= MarginValue;
    else
        info.ContentRect.Left += MarginValue;
    // The same info serves cell after cell. An index left from the previous cell would draw that
    // cell's image here.
    for (TTreeImageInfo &image : info.ImageInfo)
        image = TTreeImageInfo{};
    // Puts an image at the leading edge of the free content and moves that edge past it plus a gap
    // of 2. With the content's left at 4 and a width of 16, the image sits at 4 and the content
    // then starts at 22. Right to left, it works from the right edge. Vertically the image is
    // centred on vAlign. The order of the calls is therefore the order on screen: check box, state
    // image, normal image.
    auto place = [&](TTreeImageInfo &image, int32_t width, int32_t height) {
        if (rtl) {
            image.XPos = info.ContentRect.Right - width;
            info.ContentRect.Right -= width + 2;
        } else {
            image.XPos = info.ContentRect.Left;
            info.ContentRect.Left += width + 2;
        }
        image.YPos = info.ContentRect.Top + vAlign - height / 2;
    };
    if (mainColumn && HasMiscOption(toCheckSupport)) {
        const bool enabled = !HasNodeState(node, vsDisabled);
        info.ImageInfo[iiCheck].Index =
            CheckImageIndex(static_cast<TCheckType>(node->CheckType), node->CheckState, enabled, node == HotNode);
        // An index of -1, for a node without a check glyph, reserves no room and is skipped again
        // when drawing.
        if (info.ImageInfo[iiCheck].Index >= 0)
            place(info.ImageInfo[iiCheck], GetCheckImageSize().Width, GetCheckImageSize().Height);
    }
    // A list returned by DoGetImageIndex takes precedence over the tree's default list. An index
    // with no list to draw from is reset to -1, so the drawing steps below need to test only the
    // index.
    auto fetch = [&](int slot, TATImageKind kind, tvui::TImageList *defaults) {
        TTreeImageInfo &image = info.ImageInfo[static_cast<size_t>(slot)];
        tvui::TImageList *custom = DoGetImageIndex(node, kind, info.Column, image.Ghosted, image.Index);
        image.Images = custom ? custom : defaults;
        if (image.Index >= 0 && image.Images)
            place(image, image.Images->GetWidth(), image.Images->GetHeight());
        else
            image.Index = -1;
    };
    // The handler alone is reason enough to ask, because it can supply a list where the tree has
    // none.
    if (StateImagesValue || OnGetImageIndexEx)
        fetch(iiState, TATImageKind::ikState, StateImagesValue);
    if (ImagesValue || OnGetImageIndexEx)
        fetch(iiNormal, Selected(node) ? TATImageKind::ikSelected : TATImageKind::ikNormal, ImagesValue);
    // With a fixed indent each node gets one step, whatever its depth.
    const int32_t indentSize = HasPaintOption(toFixedIndent) ? 1 : static_cast<int32_t>(lineImage.size());
    if (mainColumn) {
        // The indentation moves the content side and the images, the cell itself stays.
        const int32_t shift = indentSize * IndentValue;
        if (rtl)
            info.ContentRect.Right -= shift;
        else
            info.ContentRect.Left += shift;
        for (int slot : {iiNormal, iiState, iiCheck})
            info.ImageInfo[static_cast<size_t>(slot)].XPos += rtl ? -shift : shift;
    }
    const bool useColumns = HeaderObject->Columns().Count() > 0;
    // The clip uses the cell's full rectangle, before the grid lines take their pixels off, so the
    // lines themselves still lie inside it.
    if (useColumns)
        canvas.ClipRect(static_cast<float>(info.CellRect.Left), static_cast<float>(info.CellRect.Top),
                        static_cast<float>(info.CellRect.Width()), static_cast<float>(info.CellRect.Height()));
    const zendra::TZendraWebColor grid = ColorToWebColor(ColorObject->Get(GridLineColor));
    if ((info.PaintOptions & tpoGridLines) && HasPaintOption(toShowHorzGridLines)) {
        canvas.Brush.Color = grid;
        int32_t left = info.CellRect.Left, right = info.CellRect.Right;
        // In band mode the line leaves out the indentation, where PaintTreeLines draws the bands'
        // own lines.
        if (mainColumn && Lines == TATLineMode::lmBands) {
            if (rtl)
                right -= indentSize * IndentValue + 1;
            else
                left += indentSize * IndentValue;
        }
        // The line uses the last pixel row, which is then removed from both rectangles so that
        // selection and content do not cover it. A bottom of 18 puts the line at 17 and leaves 17
        // as the new bottom.
        DrawDottedHorzLine(canvas, left, right, info.CellRect.Bottom - 1);
        --info.CellRect.Bottom;
        --info.ContentRect.Bottom;
    }
    if (useColumns && (info.PaintOptions & tpoGridLines) && HasPaintOption(toShowVertGridLines)) {
        const bool last = info.Column == HeaderObject->Columns().GetLastVisibleColumn();
        // No line is drawn for an auto-resized last column, nor for an empty right-to-left cell.
        // The pixel is taken off the rectangles in those cases too, so the content width does not
        // depend on whether the line was drawn.
        if (!(last && HeaderObject->HasOption(hoAutoResize)) && !(rtl && DoGetCellIsEmpty(node, info.Column))) {
            canvas.Brush.Color = grid;
            DrawDottedVertLine(canvas, info.CellRect.Top, info.CellRect.Bottom, info.CellRect.Right - 1);
        }
        --info.CellRect.Right;
        --info.ContentRect.Right;
    }
    // Comes before lines, button, check box and images, because its fills would otherwise cover
    // them.
    PaintCellSelection(info);
    if (mainColumn) {
        if (HasPaintOption(toShowTreeLines))
            PaintTreeLines(info, vAlign, indentSize, lineImage);
        // A node whose children are all hidden loses its button only when toAutoHideButtons is
        // set.
        const bool buttonShown = HasPaintOption(toShowButtons) && HasNodeState(node, vsHasChildren) &&
                                 !(HasNodeState(node, vsAllChildrenHidden) && HasAutoOption(toAutoHideButtons));
        if (buttonShown)
            PaintExpandButton(canvas, node, info.CellRect, buttonX, buttonY, rtl);
        if (info.ImageInfo[iiCheck].Index >= 0)
            PaintCheckBox(canvas, info.ImageInfo[iiCheck], Selected(node));
    }
    if (info.ImageInfo[iiState].Index >= 0)
        PaintCellImage(info, iiState, false);
    if (info.ImageInfo[iiNormal].Index >= 0)
        PaintCellImage(info, iiNormal, true);
    // By now ContentRect excludes margin, images, indentation and grid lines, so the node's own
    // content can use it as it stands.
    DoPaintNode(info);
    DoAfterCellPaint(canvas, node, info.Column, info.CellRect);
}

// Moves the leading edge of the cell by whole indent steps, together with the content and the
// images. Two levels of 18 add 36 to the left edges, or take 36 off the right edges when right to
// left. Unlike the indentation in PaintCell, this also narrows CellRect.
void TBaseArbolixTree::AdjustPaintCellRect(TTreeCellPaintInfo &info, int32_t levels) {
    const int32_t shift = levels * IndentValue;
    if (info.BidiMode != TBiDiMode::bdLeftToRight) {
        info.CellRect.Right -= shift;
        info.ContentRect.Right -= shift;
    } else {
        info.CellRect.Left += shift;
        info.ContentRect.Left += shift;
    }
    const int32_t dx = info.BidiMode != TBiDiMode::bdLeftToRight ? -shift : shift;
    for (int slot : {iiNormal, iiState, iiCheck})
        info.ImageInfo[static_cast<size_t>(slot)].XPos += dx;
}

// Draws the column colour, lets the before-cell handler run, and then adds the selection fill and
// the focus rectangle. The handler thus paints over the column colour but beneath the selection.
void TBaseArbolixTree::PaintCellSelection(TTreeCellPaintInfo &info) {
    TCanvas &canvas = *info.Canvas;
    if ((info.PaintOptions & tpoColumnColor) && HeaderObject->Columns().IsValidColumn(info.Column)) {
        canvas.SetFill(ColorToWebColor(HeaderObject->Columns()[info.Column].Color));
        FillRectColor(canvas, info.CellRect);
    }
    DoBeforeCellPaint(canvas, info.Node, info.Column, TATCellPaintMode::cpmPaint, info.CellRect, info.ContentRect);
    // Pen and brush style are set again because the handler may have changed them on the shared
    // canvas.
    canvas.Pen = {canvas.Pen.Color, 1, zendra::kPenSolid};
    canvas.Brush.Style = zendra::kBrushSolid;
    tvui::TRect inner = info.ContentRect;
    // Without grid extensions the selection hugs the node's width. For a content of 20 to 120 and
    // a node width of 40, left gives 20 to 60, right 80 to 120 and centre 50 to 90. A node wider
    // than the content keeps the whole content rectangle. Alignment has already been mirrored for
    // right-to-left cells by PaintTree.
    if (!HasMiscOption(toGridExtensions) && info.NodeWidth < inner.Width()) {
        if (info.Alignment == TAlignment::taLeftJustify)
            inner.Right = inner.Left + info.NodeWidth;
        else if (info.Alignment == TAlignment::taRightJustify)
            inner.Left = inner.Right - info.NodeWidth;
        else {
            inner.Left = (inner.Left + inner.Right - info.NodeWidth) / 2;
            inner.Right = inner.Left + info.NodeWidth;
        }
    }
    const bool fullRow = HasSelectionOption(toFullRowSelect);
    const bool focusedColumn = info.Column == FocusedColumn || fullRow;
    // In popup mode the tree counts as focused, so it keeps the focused colours and the focus
    // rectangle without having the keyboard focus.
    const bool focused = HasFocus() || HasPaintOption(toPopupMode);
    if (focusedColumn && (info.PaintOptions & tpoSelection)) {
        TColor fill = clNone, border = clNone;
        // The drop target's colours win over the selection's. A target that is not selected gets
        // them only when the drop is onto the node itself, not beside it.
        if (info.Node == DropTargetNode && (LastDropMode == TDropMode::dmOnNode || Selected(info.Node))) {
            fill = ColorObject->Get(DropTargetColor);
            border = ColorObject->Get(DropTargetBorderColor);
        } else if (Selected(info.Node)) {
            fill = ColorObject->Get(focused ? FocusedSelectionColor : UnfocusedSelectionColor);
            border = ColorObject->Get(focused ? FocusedSelectionBorderColor : UnfocusedSelectionBorderColor);
        }
        const tvui::TRect r = HasMiscOption(toGridExtensions) || fullRow ? info.CellRect : inner;
        // A fill still at clNone means the node is neither drop target nor selected, and nothing
        // is drawn.
        if (fill != clNone && !r.IsEmpty()) {
            if (HasPaintOption(toUseBlendedSelection)) {
                canvas.SetFill(ColorToWebColor(fill, SelectionBlendFactor));
                FillRectColor(canvas, r);
            } else {
                const zendra::TZendraPen pen = canvas.Pen;
                canvas.SetStroke(ColorToWebColor(border), 1, zendra::kPenSolid);
                canvas.Brush = {ColorToWebColor(fill), zendra::kBrushSolid};
                // The half pixel puts the one-pixel border on pixel centres. For 20 to 60 the path
                // runs from 20.5 to 59.5, so the stroke covers exactly 20 to 60 and does not spill
                // outside the rectangle.
                canvas.RoundRect(static_cast<float>(r.Left) + 0.5f, static_cast<float>(r.Top) + 0.5f,
                                 static_cast<float>(r.Width()) - 1, static_cast<float>(r.Height()) - 1,
                                 static_cast<float>(CurveRadius) / 2);
                canvas.Pen = pen;
            }
        }
    }
    // Full-row selection fills each cell of the row, but the focus rectangle stays with the
    // focused column.
    if (focusedColumn && (info.PaintOptions & tpoFocusRect) && focused && info.Node == FocusedNode &&
        info.Column == FocusedColumn)
        FrameRectColor(canvas, HasMiscOption(toGridExtensions) ? info.CellRect : inner, 0x808080, true);
}

// Draws one line piece per indent level, starting at the cell's leading edge and stepping inwards.
// Normal mode draws lineImage as it is; band mode first translates it into band edges and draws
// those in the grid line colour.
void TBaseArbolixTree::PaintTreeLines(TTreeCellPaintInfo &info, int32_t vAlign, int32_t indentSize,
                                      const TLineImage &lineImage) {
    TCanvas &canvas = *info.Canvas;
    const bool rtl = info.BidiMode != TBiDiMode::bdLeftToRight;
    const int32_t step = rtl ? -IndentValue : IndentValue;
    int32_t x = rtl ? info.CellRect.Right - IndentValue : info.CellRect.Left;
    const int32_t levelBase = HasPaintOption(toShowRoot) ? 0 : 1;
    const int32_t height = info.Node->NodeHeight;
    // The smaller count applies: a fixed indent passes 1 and draws one piece even for a deep node.
    const size_t count = std::min(static_cast<size_t>(std::max(indentSize, 0)), lineImage.size());
    if (Lines == TATLineMode::lmNormal) {
        canvas.Brush.Color = ColorToWebColor(ColorObject->Get(TreeLineColor));
        for (size_t i = 0; i < count; ++i, x += step) {
            // The handler works on a copy, so a position changed for one level does not shift the
            // levels after it.
            int32_t posX = x;
            DoBeforeDrawLineImage(info.Node, static_cast<int32_t>(i) + levelBase, posX);
            DrawLineImage(canvas, posX, 0, height, vAlign - 1, lineImage[i], rtl);
        }
        return;
    }
    // Bands are drawn as grid lines, so they disappear together with them.
    if (!(info.PaintOptions & tpoGridLines))
        return;
    TLineImage bands(count, TATLineType::ltNone);
    const bool open = HasNodeState(info.Node, vsExpanded) && !HasNodeState(info.Node, vsAllChildrenHidden);
    // Runs from the innermost level outwards, because a level may copy the band already worked out
    // for the level inside it.
    for (size_t n = count; n-- > 0;) {
        // An expanded node with visible children has its bands continue downwards, so each level
        // gets only the left edge.
        if (open) {
            bands[n] = TATLineType::ltLeft;
            continue;
        }
        // The innermost level has no neighbour and counts as followed by ltNone. For a closed node
        // with ltTopDown then ltTopRight, level 1 becomes ltLeftBottom and level 0 copies it,
        // closing both bands. If level 1 is a type other than ltNone or ltTopRight, level 0 gets
        // ltLeft and stays open at the bottom.
        const TATLineType next = n + 1 < count ? lineImage[n + 1] : TATLineType::ltNone;
        switch (lineImage[n]) {
        case TATLineType::ltNone:
        case TATLineType::ltTopDown:
            bands[n] = next == TATLineType::ltNone || next == TATLineType::ltTopRight
                           ? (n + 1 < count ? bands[n + 1] : TATLineType::ltNone)
                           : TATLineType::ltLeft;
            break;
        case TATLineType::ltLeft:
        case TATLineType::ltLeftBottom:
            break;
        default:
            bands[n] = TATLineType::ltLeftBottom;
            break;
        }
    }
    canvas.Brush.Color = ColorToWebColor(ColorObject->Get(GridLineColor));
    for (size_t i = 0; i < count; ++i, x += step) {
        int32_t posX = x;
        DoBeforeDrawLineImage(info.Node, static_cast<int32_t>(i) + levelBase, posX);
        DrawLineImage(canvas, posX, 0, height - 1, vAlign - 1, bands[i], rtl);
    }
}

// ButtonX counts from the leading edge, so right to left it is mirrored: with a right edge of 200,
// buttonX 6 and size 9, the button starts at 185.
void TBaseArbolixTree::PaintExpandButton(TCanvas &canvas, PArbolixNode node, const tvui::TRect &r, int32_t buttonX,
                                         int32_t buttonY, bool rightToLeft) {
    const int32_t size = GetButtonSize();
    const int32_t x = rightToLeft ? r.Right - buttonX - size : buttonX + r.Left;
    const bool hot = HasPaintOption(toHotTrack) && node == HotNode;
    Renderer->DrawExpandButton(canvas, tvui::TRect::Bounds(x, buttonY + r.Top, size, size),
                               HasNodeState(node, vsExpanded), hot);
}

// Draws the glyph chosen by CheckImageIndex at the place reserved in PaintCell. A light or dark
// check kind overrides the renderer's Dark setting for this one call; other kinds follow it as it
// is.
void TBaseArbolixTree::PaintCheckBox(TCanvas &canvas, const TTreeImageInfo &imageInfo, bool) {
    const bool dark = Renderer->Dark;
    if (CheckKind == TATCheckImageKind::ckLight)
        Renderer->Dark = false;
    else if (CheckKind == TATCheckImageKind::ckDark)
        Renderer->Dark = true;
    const tvui::TSize size = GetCheckImageSize();
    Renderer->DrawCheckBox(canvas, tvui::TRect::Bounds(imageInfo.XPos, imageInfo.YPos, size.Width, size.Height),
                           imageInfo.Index);
    // The renderer also draws the expand buttons, so its setting must be put back or they would
    // change with the check box kind.
    Renderer->Dark = dark;
}

// Draws one reserved image and, if asked, its overlay on top at the same position. The overlay
// entry is cleared first, so the call for the state image leaves none behind.
void TBaseArbolixTree::PaintCellImage(TTreeCellPaintInfo &info, int infoIndex, bool doOverlay) {
    TTreeImageInfo &image = info.ImageInfo[static_cast<size_t>(infoIndex)];
    TTreeImageInfo &overlay = info.ImageInfo[iiOverlay];
    overlay = TTreeImageInfo{};
    if (doOverlay) {
        overlay.Images =
            DoGetImageIndex(info.Node, TATImageKind::ikOverlay, info.Column, overlay.Ghosted, overlay.Index);
        // A handler that gives only an index has its overlay taken from the normal image list.
        if (!overlay.Images)
            overlay.Images = ImagesValue;
    }
    TGraphicsDrawEffect effect = TGraphicsDrawEffect::gdeNormal;
    // Disabled takes precedence over ghosted and selected. Selection shadows the image only when
    // neither full-row select nor grid extensions is on.
    if (HasNodeState(info.Node, vsDisabled))
        effect = TGraphicsDrawEffect::gdeDisabled;
    else if (((HasFocus() || HasPaintOption(toGhostedIfUnfocused)) && HasPaintOption(toUseBlendedImages) &&
              image.Ghosted) ||
             image.Ghosted ||
             (Selected(info.Node) && !HasSelectionOption(toFullRowSelect) && !HasMiscOption(toGridExtensions)))
        effect = TGraphicsDrawEffect::gdeShadowed;
    if (!image.Images || !ImageCache)
        return;
    const int32_t width = ImagesWidthValue > 0 ? ImagesWidthValue : image.Images->GetWidth();
    ImageCache->DrawImage(*info.Canvas, image.Images, width, image.Index, static_cast<float>(image.XPos),
                          static_cast<float>(image.YPos), effect);
    // The overlay is drawn after the image with the normal effect, so it keeps its look on a
    // disabled or ghosted node.
    if (overlay.Index >= 0 && overlay.Images)
        ImageCache->DrawImage(*info.Canvas, overlay.Images, width, overlay.Index, static_cast<float>(image.XPos),
                              static_cast<float>(image.YPos), TGraphicsDrawEffect::gdeNormal);
}

} // namespace arbolix
