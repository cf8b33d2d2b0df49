// Pattern fills on the canvas: the tile's content rendered once offscreen and tiled by the
// canvas, or drawn tile by tile when that cannot be; a pattern's image tiled the same way.
// Tile counts are worked out in floating point and checked before anything becomes an integer,
// so a tiny tile cannot wrap a count past its limit.
#include <algorithm>
#include <cmath>

#include "svg_canvas_renderer.h"

namespace zendra {

namespace {

// The bounding box of the rectangle's corners mapped by the matrix.
void MapBox(const TZendraMatrix &m, float &x, float &y, float &w, float &h) {
    // All four corners are needed, since a rotation or skew can make any of them the extreme one.
    // The results stay in locals until the loops end because the loops still read x, y, w and h.
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (float cx : {x, x + w})
        for (float cy : {y, y + h}) {
            float px, py;
            AffineTransformPoint(m, cx, cy, px, py);
            minX = first ? px : std::min(minX, px);
            maxX = first ? px : std::max(maxX, px);
            minY = first ? py : std::min(minY, py);
            maxY = first ? py : std::max(maxY, py);
            first = false;
        }
    x = minX;
    y = minY;
    w = maxX - minX;
    h = maxY - minY;
}

} // namespace

// Turns the path into a clip, lays out the grid of tiles that covers the path's box, and hands the
// drawing to RenderPatternTiles or DrawPatternImage. The early exits discard the path, so the
// canvas is not left holding it.
void TZendraSvgCanvasRenderer::PaintPatternFill(const TZendraSvgState &state, bool evenOdd) {
    TZendraSvgPatternInfo info;
    if (!GetPatternInfo(state.FillServer, info) || !Bounds.Valid) {
        Canvas->DiscardPath();
        return;
    }
    // Content that refers to further patterns comes back here through DrawChildren. Depths 0 to 2
    // render their content; at 3 the pattern falls back to its image, or paints nothing when it
    // has none, which ends a pattern that contains itself.
    const bool renderContent = info.HasContent && info.ContentElement && PatternDepth < kSvgMaxPatternDepth;
    TZendraImageHandle image = 0;
    if (!renderContent && !info.ImageUrl.empty())
        image = GetCachedImage(info.ImageUrl);
    float bx = Bounds.MinX, by = Bounds.MinY, bw = Bounds.MaxX - Bounds.MinX, bh = Bounds.MaxY - Bounds.MinY;
    if ((!renderContent && !image) || bw <= 0 || bh <= 0) {
        Canvas->DiscardPath();
        return;
    }
    float tx = info.X, ty = info.Y, tw = info.Width, th = info.Height;
    // Box units are fractions of the path's box: with a box at x = 10 that is 200 wide, an X of
    // 0.1 and a Width of 0.25 give tx = 30 and tw = 50.
    if (!info.UserSpace) {
        tx = bx + info.X * bw;
        ty = by + info.Y * bh;
        tw = info.Width * bw;
        th = info.Height * bh;
    }
    // Written as negated comparisons so that NaN is rejected along with zero and negative sizes;
    // the divisions below rely on it.
    if (!(tw > 0) || !(th > 0) || !std::isfinite(tw) || !std::isfinite(th)) {
        Canvas->DiscardPath();
        return;
    }
    Canvas->SaveState();
    // The clip is set before the pattern's transform is added, so the transform moves the tiles
    // and not the painted shape. RestoreState at the end drops both.
    Canvas->ClipToPath(evenOdd);
    const bool faded = state.FillOpacity < 1;
    if (faded)
        Canvas->BeginOpacity(state.FillOpacity);
    if (info.HasTransform) {
        const TZendraMatrix &m = info.Transform;
        Canvas->ConcatTransform(m.A, m.B, m.C, m.D, m.E, m.F);
        TZendraMatrix inverse;
        // The grid is counted in the pattern's own space, so the box is taken back through the
        // inverse and becomes the upright box around the result. With a matrix that is close to
        // singular the box stays as it was.
        if (std::fabs(double(m.A) * m.D - double(m.B) * m.C) >= 1e-10 && AffineInvert(m, inverse))
            MapBox(inverse, bx, by, bw, bh);
    }
    // Tile n spans tx + n * tw to tx + (n + 1) * tw. With tx = 0, tw = 50 and a box from 60 to
    // 160, the first column is floor(1.2) = 1 and the last is ceil(3.2) - 1 = 3. A box ending
    // exactly at 150 gives 2, so no empty column is added.
    const double firstColumn = std::floor((double(bx) - tx) / tw);
    const double lastColumn = std::ceil((double(bx) + bw - tx) / tw) - 1;
    const double firstRow = std::floor((double(by) - ty) / th);
    const double lastRow = std::ceil((double(by) + bh - ty) / th) - 1;
    const double columns = std::max(0.0, lastColumn - firstColumn + 1), rows = std::max(0.0, lastRow - firstRow + 1);
    if (renderContent)
        RenderPatternTiles(info, tx, ty, tw, th, firstColumn, firstRow, columns, rows);
    else
        DrawPatternImage(info, image, tx, ty, tw, th, bx, by, bw, bh, firstColumn, firstRow, columns, rows);
    // The opacity layer was opened inside the saved state, so it has to be closed before that
    // state is restored.
    if (faded)
        Canvas->EndOpacity();
    Canvas->RestoreState();
}

void TZendraSvgCanvasRenderer::RenderPatternTiles(const TZendraSvgPatternInfo &info, float tx, float ty, float tw,
                                                  float th, double firstColumn, double firstRow, double columns,
                                                  double rows) {
    const double count = columns * rows;
    ++PatternDepth;
    std::vector<TPathEntry> savedEntries;
    // The children draw through this same renderer, and each path they paint ends in ResetPath.
    // The outer path's record is set aside so that FillStrokePath can still replay it for the
    // stroke.
    savedEntries.swap(PathEntries);
    const TPathBounds savedBounds = Bounds;
    Bounds.Valid = false;
    // The content starts from RootState, so it does not inherit from the element being filled.
    auto renderContent = [&] { DrawChildren(*info.ContentElement, RootState); };

    float sx = 1, sy = 1;
    // The offscreen tile is sized in device pixels, so the current scale is taken into account.
    // The size is clamped to 1 to 4096 before the cast, which keeps a huge value from overflowing
    // int32_t.
    Canvas->GetTransformScale(sx, sy);
    auto pixels = [](double size) { return int32_t(std::clamp(std::ceil(size), 1.0, double(kSvgPatternTilePixels))); };
    const int32_t pw = pixels(double(sx) * tw), ph = pixels(double(sy) * th);
    // Up to four tiles are drawn directly, and so are more when no offscreen surface can be
    // opened. The offscreen way renders the children once, so it leaves EnclosingTiles alone.
    const bool tiled = count > 4 && Canvas->BeginOffscreen(pw, ph);
    if (tiled) {
        // Scales the tile to fill the whole bitmap even though its pixel size was rounded up: a
        // 10.3 unit tile at scale 1 gets 11 pixels and a factor of about 1.07, so no blank strip
        // shows between tiles.
        Canvas->ConcatTransform(float(pw / double(tw)), 0, 0, float(ph / double(th)), 0, 0);
        renderContent();
        if (TZendraImageHandle tile = Canvas->EndOffscreen()) {
            Canvas->DrawImageTiled(tile, tx, ty, tw, th, float(firstColumn * tw + tx), float(firstRow * th + ty),
                                   float(columns * tw), float(rows * th));
            // The tile belongs to this call, so it is freed once it has been drawn.
            Canvas->FreeImage(tile);
        }
    } else if (count * EnclosingTiles <= kSvgMaxPatternTiles) {
        // Tiles drawn one by one inside other patterns' tiles multiply: the limit covers them all.
        const double enclosing = EnclosingTiles;
        // If 100 outer tiles each hold a pattern of 2000 tiles, the inner check sees 200000 and
        // draws nothing. The factor is at least 1 so that an empty grid cannot turn the product
        // into zero.
        EnclosingTiles *= std::max(1.0, count);
        for (int64_t row = 0; row < int64_t(rows); ++row)
            for (int64_t column = 0; column < int64_t(columns); ++column) {
                Canvas->SaveState();
                Canvas->ConcatTransform(1, 0, 0, 1, float((firstColumn + column) * tw + tx),
                                        float((firstRow + row) * th + ty));
                // The tile's outline goes straight to the canvas, not through this class's MoveTo
                // and LineTo, so it is not recorded as path entries. The clip keeps content that
                // overflows a tile out of its neighbours.
                Canvas->BeginPath();
                Canvas->MoveTo(0, 0);
                Canvas->LineTo(tw, 0);
                Canvas->LineTo(tw, th);
                Canvas->LineTo(0, th);
                Canvas->ClosePath();
                Canvas->ClipToPath(false);
                renderContent();
                Canvas->RestoreState();
            }
        EnclosingTiles = enclosing;
    }
    // The outer path and its bounds come back together, since a gradient stroke after this fill
    // needs both.
    PathEntries.swap(savedEntries);
    Bounds = savedBounds;
    --PatternDepth;
}

void TZendraSvgCanvasRenderer::DrawPatternImage(const TZendraSvgPatternInfo &info, TZendraImageHandle image, float tx,
                                                float ty, float tw, float th, float bx, float by, float bw, float bh,
                                                double firstColumn, double firstRow, double columns, double rows) {
    float ix = 0, iy = 0, iw = 0, ih = 0;
    bool placed = false;
    if (info.HasViewBox && info.ViewBoxWidth > 0 && info.ViewBoxHeight > 0) {
        // Scales from view box units to the tile: a tile 50 wide over a view box 100 wide gives sx
        // = 0.5, so an image at 20 with the view box starting at 10 sits at ix = 5.
        const float sx = tw / info.ViewBoxWidth, sy = th / info.ViewBoxHeight;
        ix = sx * (info.ImageX - info.ViewBoxX);
        iy = sy * (info.ImageY - info.ViewBoxY);
        iw = sx * info.ImageWidth;
        ih = sy * info.ImageHeight;
        placed = true;
    } else if (info.ContentBoundingBox) {
        // Sizes up to about 1 are taken as fractions of the tile; larger ones leave placed false,
        // and the image then fills the tile.
        if (info.ImageWidth <= 1.01f && info.ImageHeight <= 1.01f) {
            ix = tw * info.ImageX;
            iy = th * info.ImageY;
            iw = tw * info.ImageWidth;
            ih = th * info.ImageHeight;
            placed = true;
        }
    } else {
        ix = info.ImageX;
        iy = info.ImageY;
        iw = info.ImageWidth;
        ih = info.ImageHeight;
        placed = true;
    }
    if (!placed || iw <= 0 || ih <= 0) {
        ix = iy = 0;
        iw = tw;
        ih = th;
    }
    const bool wholeTile = std::fabs(ix) <= 0.001f && std::fabs(iy) <= 0.001f && std::fabs(iw - tw) <= 0.001f &&
                           std::fabs(ih - th) <= 0.001f;
    // An image that covers its tile needs one tiled draw over the box, so the tile limit does not
    // apply here.
    if (wholeTile) {
        Canvas->DrawImageTiled(image, tx, ty, tw, th, bx, by, bw, bh);
        return;
    }
    // Checked before the counts are cast to integers; past the limit no image is drawn.
    if (columns * rows > kSvgMaxPatternTiles)
        return;
    for (int64_t row = 0; row < int64_t(rows); ++row)
        for (int64_t column = 0; column < int64_t(columns); ++column)
            Canvas->DrawImage(image, float(ix + (firstColumn + column) * tw + tx),
                              float(iy + (firstRow + row) * th + ty), iw, ih);
}

} // namespace zendra
