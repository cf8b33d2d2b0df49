// The inline formatting context: the box of a block container whose children are all
// inline-level. Its layout walks the inline content in document order, makes each leaf (text run,
// atomic inline, line break) an item and each inline box a pair of edges, and fills lines one
// after another: where a line breaks, where the next one starts beside or below the floats, how
// far the first line is indented; floats met in the text are placed by the block and make the
// open line re-flow beside them (inline_context_floats.cpp). Text runs break where lines end
// (inline_runs.cpp).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "line_box.h"
#include "render_block.h"

namespace zendra {

class TZendraRenderInlineContext : public TZendraRenderBlock {
public:
    using TZendraRenderBlock::TZendraRenderBlock;

    void ApplyVerticalAlign() override;
    float GetFirstBaseline() override;
    float GetLastBaseline() override;
    std::unique_ptr<TZendraRenderBox> CreateSame() override;
    float LayoutContent(float x, float y, bool secondPass, const TZendraContainingBlock &constraints,
                        TZendraFormattingContext *context) override;
    void FloatPlaced(TZendraElementFloat side, const TZendraContainingBlock &constraints,
                     TZendraFormattingContext *context) override;

private:
    // Where a new item goes: the free band of the line it is measured on.
    struct TLineCursor {
        float Y = 0, Left = 0, Right = 0;

        float AvailableWidth() const { return Right - Left; }
    };

    void AddWalkedItem(TZendraRenderBox &box, uint8_t edge);
    // Places an item: a text run broken at its blanks where lines end, any other whole.
    void PlaceItem(std::unique_ptr<TZendraLineBoxItem> item, bool forceNewLine);
    void PlaceWhole(std::unique_ptr<TZendraLineBoxItem> item, bool forceNewLine);
    void PlaceRun(std::unique_ptr<TZendraLineBoxItem> item, bool forceNewLine);
    // Where the part [start, end) of the run box's painted text that fits on the open line ends
    // (cut) and where the rest begins (next); cut is start when not even its first word fits there.
    void FitRun(const TZendraRenderBox &box, std::string_view painted, size_t start, size_t end, size_t &cut,
                size_t &next);
    // Lays an atomic inline out at (x, y) within the width; answers the width it needs.
    float LayoutAtomic(TZendraRenderBox &box, float x, float y, float width);
    void Measure(TZendraLineBoxItem &item, const TLineCursor &cursor);
    bool NeedsNewLine(std::unique_ptr<TZendraLineBoxItem> &item, TZendraLineBox &line, const TLineCursor &cursor);
    void StartLine(const TZendraLineBoxItem &item, TLineCursor &cursor);
    TLineItems FinishLastLine(bool isLast);
    void SetCursor(TLineCursor &cursor, float y) const;
    // The first line's inside list marker and text-indent.
    float FirstLineIndent() const;

    // What only a layout under way needs: the lines while they are built, the band they fill and
    // how white space collapses there. Once laid out the lines are freed with their items, and what
    // is asked of them later is kept in LinesLeft: the baselines of the first and last line and the
    // last one's bottom.
    struct TLayoutState {
        std::vector<std::unique_ptr<TZendraLineBox>> Lines;
        float WidestLine = 0;
        bool CollapseWhiteSpace = false;
        bool AfterSpace = false;
        bool QuirksLineHeight = false;
        TZendraContainingBlock Constraints;
        TZendraFormattingContext *Context = nullptr;
    };
    TLayoutState *State = nullptr; // while LayoutContent runs
    struct TLinesLeft {
        bool Any = false;
        float FirstBaseline = 0, LastBaseline = 0, Bottom = 0;
    } LinesLeft;
    bool PlacedRuns = false; // the last layout cut text runs into boxes
};

// Takes the continuation boxes of text runs out of the box's inline content, down to the given
// number of levels, giving each run's box its whole text again.
void RejoinRuns(TZendraRenderBox &box, int32_t levels);
// A text run that may break at its blanks (white-space normal, pre-line or pre-wrap).
bool IsBreakableRun(const TZendraLineBoxItem &item);

// Moves every inline box below box (and their inline boxes, recursively) by dy.
void ShiftInlineBoxes(TZendraRenderBox &box, float dy);

} // namespace zendra
