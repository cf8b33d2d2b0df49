// Finishing a line, in order: whether it may be justified, trimming its end, settling an empty
// line, text-align and justification; then the vertical placement (line_box_vertical.cpp).
#include <cmath>

#include "line_box.h"

namespace zendra {

namespace {

enum : uint8_t { taRight = 1, taCenter = 2, taJustify = 3, taWebkitCenter = 4, taWebkitRight = 6 };

// Justification gives up when it would stretch the line by more than this share of its content.
constexpr float kMaxJustifyStretch = 0.25f;

} // namespace

TLineItems TZendraLineBox::Finish(bool isLastLine, const TZendraContainingBlock &containingBlock) {
    Finished = true;
    TLineItems carry;
    bool noJustify = isLastLine || EndsWithClearingBreak;
    if (TextAlign == taJustify && !noJustify)
        for (const auto &item : Items)
            if (!item->IsEdge() && item->GetElement().IsBreak() && item->GetElement().Css().Clear == ecNone)
                noJustify = true; // a line a plain br ends is laid out like a last line
    Trim(isLastLine, carry);
    if (FinishEmpty())
        return carry;
    AlignHorizontally(noJustify);
    PlaceVertically(containingBlock, carry);
    return carry;
}

void TZendraLineBox::Trim(bool isLastLine, TLineItems &carry) {
    if (!isLastLine) {
        while (!Items.empty()) {
            TZendraLineBoxItem &last = *Items.back();
            if (last.GetKind() == lbiOrdinary && (last.GetElement().IsBreak() || last.IsCollapsibleBlank())) {
                UsedWidth -= last.GetOuterWidth();
                last.GetRenderItem().NotRendered = true;
                Items.pop_back();
            } else if (const float blank = last.TrailingBlankWidth(); blank > 0) {
                last.DropTrailingBlank(blank); // a run's words stay on the line
                UsedWidth -= blank;
                break;
            } else if (last.GetKind() == lbiStart) {
                // The box begins on the next line; carried opening edges keep document order.
                UsedWidth -= last.GetOuterWidth();
                carry.insert(carry.begin(), std::move(Items.back()));
                Items.pop_back();
            } else {
                break;
            }
        }
        return;
    }
    for (size_t i = Items.size(); i-- > 0;) {
        TZendraLineBoxItem &item = *Items[i];
        if (item.IsEdge())
            continue;
        if (const float blank = item.TrailingBlankWidth(); blank > 0) {
            item.DropTrailingBlank(blank);
            UsedWidth -= blank;
            for (size_t k = i + 1; k < Items.size(); ++k)
                Items[k]->PositionX() -= blank;
            break;
        }
        if (!item.IsCollapsibleBlank() || item.GetElement().IsBreak())
            break; // line breaks stay on the last line
        const float width = item.GetOuterWidth();
        item.GetRenderItem().NotRendered = true;
        UsedWidth -= width;
        for (size_t k = i + 1; k < Items.size(); ++k)
            Items[k]->PositionX() -= width;
        Items.erase(Items.begin() + ptrdiff_t(i));
    }
}

bool TZendraLineBox::FinishEmpty() {
    if (!IsEmpty())
        return false;
    Height = LineHeight.Px;
    Descent = FontMetrics.Descent;
    if (QuirksLineHeight) {
        // No strut: a line break's own line height, else nothing.
        Height = Descent = 0;
        for (const auto &item : Items)
            if (!item->IsEdge() && item->GetElement().IsBreak()) {
                Height = item->GetElement().Css().LineHeightPx;
                Descent = item->GetElement().Css().FontMetrics.Descent;
                break;
            }
    }
    return true;
}

void TZendraLineBox::AlignHorizontally(bool noJustify) {
    const float available = Right - Left, free = available - UsedWidth;
    const bool room = UsedWidth < available;
    float offset = 0, extra = 0;
    switch (TextAlign) {
    case taRight:
    case taWebkitRight:
        offset = room ? free : 0;
        break;
    case taCenter:
    case taWebkitCenter:
        offset = room ? free * 0.5f : 0;
        break;
    case taJustify:
        if (room && !noJustify && free <= UsedWidth * kMaxJustifyStretch)
            extra = free;
        break;
    default:
        break;
    }
    // Every boundary between two items takes an equal share, edges and spaces included.
    const float gap = Items.size() > 1 ? extra / float(Items.size() - 1) : 0;
    float running = 0;
    for (size_t i = 0; i < Items.size(); ++i) {
        TZendraLineBoxItem &item = *Items[i];
        NaturalWidth += item.GetMeasuredWidth();
        if (extra != 0 && i > 0) {
            running += gap;
            item.PositionX() += std::trunc(running);
        }
        const bool last = i + 1 == Items.size();
        if (last && (extra != 0 || (TextAlign == taRight && offset != 0)))
            item.PositionX() += Right - item.GetRight(); // the right edge lands exactly on the line's
        else
            item.PositionX() += offset;
    }
}

} // namespace zendra
