// Hit testing a table through its grid, in the reverse of its paint order: captions from the last,
// then cells from the last row and, within a row, the last column, so that on a collapsed border
// the cell painted later is found. The layer does not restrict the search. Also the text nearest
// to a point, searched in paint order.
#include "table_boxes.h"

namespace zendra {

namespace {

// The point in the box's coordinates, mapped through its transform when it has one.
void IntoBox(const TZendraRenderBox &box, float &x, float &y) {
    if (box.Element && box.Element->Css().HasTransform())
        box.InverseMapPoint(x, y);
}

bool OutsideClip(const TZendraRenderBox &box, float x, float y) {
    return box.ClipsVertically() && !box.GetPos().Contains(x, y);
}

// Visits every cell box from the last row back and, within a row, from the last column back,
// until visit answers an element.
template <typename TVisit> TZendraElement *CellsBackwards(TZendraTableGrid &grid, TVisit visit) {
    for (size_t r = grid.Cells.size(); r-- > 0;)
        for (size_t c = grid.Cells[r].size(); c-- > 0;)
            if (TZendraRenderBox *cell = grid.Cells[r][c].Box)
                if (TZendraElement *found = visit(*cell))
                    return found;
    return nullptr;
}

struct TNearestText {
    TZendraElement *Best = nullptr;
    float BestScore = 0;

    // Ties keep the text met first.
    void Search(TZendraRenderBox &box, float x, float y) {
        if (box.IsHidden() || OutsideClip(box, x, y))
            return;
        const float lx = x - box.X + ScrollOffsetX(box), ly = y - box.Y + ScrollOffsetY(box);
        for (size_t i = 0; i < box.Children.size(); ++i) {
            TZendraRenderBox &c = box.Child(i);
            if (c.IsHidden())
                continue;
            float px = lx, py = ly;
            IntoBox(c, px, py);
            if (c.Display() != cdInlineText) {
                Search(c, px, py);
                continue;
            }
            if (!c.IsVisible())
                continue;
            const float hd = px < c.X ? c.X - px : px > c.X + c.Width ? px - (c.X + c.Width) : 0;
            const float vd = py < c.Y ? c.Y - py : py > c.Y + c.Height ? py - (c.Y + c.Height) : 0;
            const float score = vd * 10000 + hd;
            if (!Best || score < BestScore) {
                Best = c.Element;
                BestScore = score;
            }
        }
    }
};

} // namespace

TZendraElement *TZendraRenderTable::HitTestLayer(float x, float y, float viewX, float viewY, uint8_t, int32_t,
                                                 const TZendraHitFilter &filter) {
    if (!Grid || OutsideClip(*this, x, y))
        return nullptr;
    const float lx = x - X + ScrollOffsetX(*this), ly = y - Y + ScrollOffsetY(*this);
    for (size_t i = Grid->Captions.size(); i-- > 0;) {
        TZendraRenderBox &caption = *Grid->Captions[i];
        float px = lx, py = ly;
        IntoBox(caption, px, py);
        if (TZendraElement *found = caption.HitTest(px, py, viewX, viewY, filter))
            return found;
    }
    return CellsBackwards(*Grid, [&](TZendraRenderBox &cell) -> TZendraElement * {
        float px = lx, py = ly;
        IntoBox(cell, px, py);
        if (TZendraElement *found = cell.HitTest(px, py, viewX, viewY, filter))
            return found;
        return cell.ContainsPoint(px, py) && filter.Accepts(cell) ? cell.Element : nullptr;
    });
}

TZendraElement *TZendraRenderTable::HitTestChildren(float x, float y) {
    if (IsHidden() || !Grid || OutsideClip(*this, x, y))
        return nullptr;
    const float lx = x - X + ScrollOffsetX(*this), ly = y - Y + ScrollOffsetY(*this);
    auto search = [&](TZendraRenderBox &box) {
        float px = lx, py = ly;
        IntoBox(box, px, py);
        return box.HitTestChildren(px, py);
    };
    for (size_t i = Grid->Captions.size(); i-- > 0;)
        if (TZendraElement *found = search(*Grid->Captions[i]))
            return found;
    return CellsBackwards(*Grid, search);
}

TZendraElement *TZendraRenderTable::FindNearestText(float x, float y) {
    TZendraElement *best = nullptr;
    float bestScore = 0;
    SearchNearestText(x, y, best, bestScore);
    return best;
}

void TZendraRenderTable::SearchNearestText(float x, float y, TZendraElement *&best, float &bestScore) {
    if (IsHidden() || !Grid || OutsideClip(*this, x, y))
        return;
    const float lx = x - X + ScrollOffsetX(*this), ly = y - Y + ScrollOffsetY(*this);
    TNearestText nearest{best, bestScore};
    auto search = [&](TZendraRenderBox &box) {
        float px = lx, py = ly;
        IntoBox(box, px, py);
        nearest.Search(box, px, py);
    };
    for (TZendraRenderBox *caption : Grid->Captions)
        search(*caption);
    for (auto &slots : Grid->Cells)
        for (TZendraTableCell &slot : slots)
            if (slot.Box)
                search(*slot.Box);
    best = nearest.Best;
    bestScore = nearest.BestScore;
}

} // namespace zendra
