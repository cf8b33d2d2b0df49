// Text runs on lines: a run of words with single blanks after them is one box until a line ends
// inside it. Then the box keeps the part on that line and a continuation box, made after it among
// its parent's children, takes the rest; the next layout joins them again. Where the run breaks is
// where its words, measured one by one, stop fitting, so that lines come out as they would with a
// box for every word and blank; justified lines, which share their free room between every word
// and blank, still give each its own box.
#include <algorithm>

#include "inline_context.h"
#include "inline_walk.h"
#include "zendra_el_text.h"

namespace zendra {

namespace {

enum : uint8_t { kTextAlignJustify = 3 };

const TZendraElText *AsRun(const TZendraRenderBox &box) {
    if (!box.Element || box.Display() != cdInlineText)
        return nullptr;
    const auto *text = dynamic_cast<const TZendraElText *>(box.Element);
    if (!text || !text->Run)
        return nullptr;
    const uint8_t whiteSpace = text->Css().WhiteSpace;
    return whiteSpace == wsNormal || whiteSpace == wsPreLine || whiteSpace == wsPreWrap ? text : nullptr;
}

// The end of the piece (word or blank) that starts at start.
size_t PieceEnd(std::string_view painted, size_t start, size_t end) {
    if (start < end && painted[start] == ' ')
        return start + 1;
    return std::min(painted.find(' ', start), end);
}

// A new box after box among its parent's children, for the rest of its run; index is box's
// place there, found on first use and kept as the boxes are made one after another.
TZendraRenderBox &InsertRest(TZendraRenderBox &box, size_t &index) {
    auto &siblings = box.Parent->Children;
    if (index >= siblings.size() || siblings[index].get() != &box)
        index = size_t(std::find_if(siblings.begin(), siblings.end(), [&](const auto &c) { return c.get() == &box; }) -
                       siblings.begin());
    std::unique_ptr<TZendraRenderBox> rest = box.CreateSame();
    rest->Continuation = true;
    rest->Parent = box.Parent;
    box.Element->AddRenderItem(rest.get());
    TZendraRenderBox &made = *rest;
    siblings.insert(siblings.begin() + ptrdiff_t(index + 1), std::move(rest));
    ++index;
    return made;
}

} // namespace

void RejoinRuns(TZendraRenderBox &box, int32_t levels) {
    if (levels <= 0)
        return;
    auto &children = box.Children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](const auto &c) { return static_cast<TZendraRenderBox &>(*c).Continuation; }),
                   children.end());
    for (auto &slot : children) {
        auto &child = static_cast<TZendraRenderBox &>(*slot);
        child.TextEnd = UINT32_MAX;
        child.RunBlank = false;
        if (IsInlineBoxItem(child))
            RejoinRuns(child, levels - 1);
    }
}

void TZendraRenderInlineContext::FitRun(const TZendraRenderBox &box, std::string_view painted, size_t start, size_t end,
                                        size_t &cut, size_t &next) {
    cut = next = start;
    TZendraLineBox *open =
        State->Lines.empty() || State->Lines.back()->IsFinished() ? nullptr : State->Lines.back().get();
    if (!open)
        return;
    const TZendraRenderBox *last = open->LastRenderItem();
    if (last && last->Element->IsBreak() && last->Element->Css().Clear == ecNone)
        return; // a line a plain break ends takes nothing more
    const auto &text = static_cast<const TZendraElText &>(*box.Element);
    const bool hang = text.Css().WhiteSpace == wsPreWrap;
    const float room = open->GetRight() + 0.5f - open->GetLeft();
    float used = open->GetUsedWidth();
    bool content = last != nullptr, full = false;
    ForEachRunPiece(painted, start, end, [&](size_t from, size_t to, bool blank) {
        if (full)
            return;
        const float width = text.RangeWidth(painted, from, to);
        if (blank) {
            // Collapsible blanks go where the line breaks, and the run's last one stays only when
            // it fits; preserved ones hang at the line's end.
            used += width;
            next = to;
            if (hang || (to == end && !(used > room)))
                cut = to;
            return;
        }
        if (content && used + width > room) {
            full = true;
            return;
        }
        used += width;
        content = true;
        cut = next = to;
    });
    // A last blank that does not fit is left to break the line before it by the ordinary rules.
    if (cut > start && cut < end && next == end)
        next = cut;
}

void TZendraRenderInlineContext::PlaceRun(std::unique_ptr<TZendraLineBoxItem> item, bool forceNewLine) {
    TZendraRenderBox *box = &item->GetRenderItem();
    const auto &text = static_cast<const TZendraElText &>(*box->Element);
    std::string painted;
    text.GetRenderedText(painted);
    const size_t end = std::min<size_t>(box->TextEnd, painted.size());
    const bool everyPiece = Element->Css().TextAlign == kTextAlignJustify;
    const bool hang = text.Css().WhiteSpace == wsPreWrap;
    size_t start = std::min<size_t>(box->TextStart, end), index = SIZE_MAX;
    PlacedRuns = true;
    for (;;) {
        size_t cut = start, next = start;
        if (!everyPiece && !forceNewLine)
            FitRun(*box, painted, start, end, cut, next);
        const bool fits = cut > start;
        if (!fits && !everyPiece && start + 1 < end && painted[start] == ' ') {
            // A blank before a word that does not fit: the line ends at the blank, which goes.
            ++start;
            forceNewLine = true;
            continue;
        }
        if (!fits) {
            // The first word goes on by the ordinary rules: onto a new line when it must.
            cut = next = PieceEnd(painted, start, end);
            if (hang && !everyPiece && next < end && painted[next] == ' ')
                cut = ++next;
        }
        box->TextStart = uint32_t(start);
        box->TextEnd = uint32_t(cut);
        box->RunBlank = start + 1 == cut && painted[start] == ' ';
        box->Width = text.RangeWidth(painted, start, cut);
        box->Height = text.Height;
        item->SetMeasuredWidth(box->Width);
        // After a part that fills its line, the rest opens the next one.
        bool full = fits && next < end;
        if (fits) {
            State->Lines.back()->AddItem(std::move(item));
        } else {
            PlaceWhole(std::move(item), forceNewLine);
            size_t more = next, after = next;
            if (!everyPiece && next < end && !State->Lines.empty() && State->Lines.back()->LastRenderItem() == box)
                FitRun(*box, painted, next, end, more, after);
            if (more > next) {
                // The words after it that fit on the line it went to join its box.
                const float width = text.RangeWidth(painted, cut, more);
                box->TextEnd = uint32_t(more);
                box->Width += width;
                State->Lines.back()->WidenLast(width);
                next = after;
                full = next < end;
            }
        }
        if (next >= end)
            return;
        box = &InsertRest(*box, index);
        box->TextStart = uint32_t(next);
        box->TextEnd = uint32_t(end);
        item = std::make_unique<TZendraLineBoxItem>(*box);
        start = next;
        forceNewLine = full;
    }
}

bool IsBreakableRun(const TZendraLineBoxItem &item) {
    return !item.IsEdge() && AsRun(item.GetRenderItem());
}

} // namespace zendra
