/*
 * Checks the sizes and positions of grid tracks, and how items are laid out in the areas those
 * tracks form. Most cases lay out a small HTML grid and compare a text form of the tracks or of a
 * border box with the expected one. The last two tests use Layout just to build the boxes, then
 * call the grid's own layout methods with a hand-made containing block to check a return value and
 * the memo of item layouts.
 */
#include "layout_test_support.h"

#include "formatting_context.h"
#include "grid_container.h"

namespace zendra::test {
namespace {

class GridTracks : public LayoutTest {
protected:
    // Records a failure and returns a static empty grid when #g is something else, so that callers
    // always get a reference that stays valid.
    TZendraRenderGrid &GridBox() {
        auto *grid = dynamic_cast<TZendraRenderGrid *>(&Box("g"));
        if (!grid) {
            ADD_FAILURE() << "#g is no grid box";
            static TZendraRenderGrid none(nullptr, bkGrid);
            return none;
        }
        return *grid;
    }
    // "position+size" of every track of the axis.
    std::string TrackList(bool columns) {
        std::string text;
        char part[48];
        for (const TZendraGridTrack &t : columns ? *GridBox().Columns : *GridBox().Rows) {
            std::snprintf(part, sizeof part, "%s%.5g+%.5g", text.empty() ? "" : " ", t.Position, t.BaseSize);
            text += part;
        }
        return text;
    }
};

std::string Grid(const std::string &style, const std::string &children) {
    return "<div id=g style='display:grid;" + style + "'>" + children + "</div>";
}

// A letter is 6 px wide and a line 12 px high.
TEST_F(GridTracks, Sizes) {
    struct Row {
        const char *Name;
        std::string Html;
        bool Columns;
        // With two 10 px gaps, 400 - 100 - 20 leaves 280 for three fr: 93.333 and 186.67. A word
        // of 25 letters is 150 px, more than the 100 px share of its 1fr column, so that column
        // stays at 150 and the other gets 50. Auto columns of 24 and 48 px in 200 leave 128, which
        // adds 64 to each.
        const char *Expected;
    } rows[] = {
        {"100px 1fr 2fr in 400px", Grid("width:400px;grid-template-columns:100px 1fr 2fr", ""), true,
         "0+100 100+100 200+200"},
        {"100px 1fr 2fr with a 10px gap", Grid("width:400px;grid-template-columns:100px 1fr 2fr;column-gap:10px", ""),
         true, "0+100 110+93.333 213.33+186.67"},
        {"an item wider than its 1fr column makes it inflexible",
         Grid("width:200px;grid-template-columns:1fr 1fr", "<div>aaaaaaaaaaaaaaaaaaaaaaaaa</div>"), true,
         "0+150 150+50"},
        {"0.5fr takes half of the free space", Grid("width:200px;grid-template-columns:0.5fr", ""), true, "0+100"},
        {"auto columns grow to max-content, then share the rest",
         Grid("width:200px;grid-template-columns:auto auto", "<div>aaaa</div><div>aaaaaaaa</div>"), true,
         "0+88 88+112"},
        {"centred auto columns stop at max-content",
         Grid("width:200px;grid-template-columns:auto auto;justify-content:center",
              "<div>aaaa</div><div>aaaaaaaa</div>"),
         true, "64+24 88+48"},
        {"space-between columns", Grid("width:200px;grid-template-columns:50px 50px;justify-content:space-between", ""),
         true, "0+50 150+50"},
        {"minmax(100px, 1fr) overflows a 50px container",
         Grid("width:50px;grid-template-columns:minmax(100px, 1fr)", ""), true, "0+100"},
        {"a percentage column of a definite width", Grid("width:200px;grid-template-columns:25% 1fr", ""), true,
         "0+50 50+150"},
        {"auto rows take their tallest single-row item",
         Grid("grid-template-columns:50px 50px",
              "<div style='height:20px'></div><div style='height:30px'></div><div style='height:5px'></div>"),
         false, "0+30 30+5"},
        {"a spanning item adds its excess equally to its auto rows",
         Grid("grid-template-columns:50px 50px",
              "<div style='height:10px'></div><div style='grid-row:span 2;height:50px'></div>"
              "<div style='height:10px'></div>"),
         false, "0+25 25+25"},
        {"fr rows in a definite height", Grid("height:100px;grid-template-rows:1fr 3fr", ""), false, "0+25 25+75"},
        {"fr rows without a height take their content",
         Grid("grid-template-rows:1fr 2fr", "<div style='height:30px'></div><div style='height:10px'></div>"), false,
         "0+30 30+60"},
        {"row gaps", Grid("grid-template-rows:10px 10px;row-gap:5px", ""), false, "0+10 15+10"},
        {"fr rows against min-height of a border-box grid",
         Grid("box-sizing:border-box;min-height:100px;padding:10px;grid-template-rows:1fr", ""), false, "0+80"},
    };
    // In the row with the spanning item, both rows start at 10 from their single-row items; the
    // span needs 50, so the excess of 30 adds 15 to each. Without a height, 1fr is the largest
    // content per fr, here 30 / 1 against 10 / 2, giving 30 and 60. The border-box grid has 100 -
    // 2 * 10 = 80 px inside its padding.
    for (const Row &row : rows) {
        Layout(row.Html);
        EXPECT_EQ(TrackList(row.Columns), row.Expected) << row.Name;
    }
}

TEST_F(GridTracks, ItemsInTheirAreas) {
    struct Row {
        const char *Name;
        std::string Html;
        // Border box as "x,y widthxheight". Where no width is given, the grid is 800 px wide. Auto
        // margins halve the free space, (40 - 10) / 2 = 15, but a 60 px item in a 40 px row has
        // none and stays at 0 instead of moving up by 10. Two letters are 12 px, so centring puts
        // them at (50 - 12) / 2 = 19.
        const char *Id, *Expected;
    } rows[] = {
        {"an item stretches to its area",
         Grid("grid-template-columns:50px 100px;grid-template-rows:40px", "<div></div><div id=a></div>"), "a",
         "50,0 100x40"},
        {"vertical auto margins centre in the area",
         Grid("grid-template-columns:50px;grid-template-rows:40px",
              "<div id=a style='margin:auto 0;height:10px'></div>"),
         "a", "0,15 50x10"},
        {"an item taller than its area with auto margins starts at the top",
         Grid("grid-template-columns:50px;grid-template-rows:40px",
              "<div id=a style='margin:auto 0;height:60px'></div>"),
         "a", "0,0 50x60"},
        {"justify-self center", Grid("grid-template-columns:50px", "<div id=a style='justify-self:center'>aa</div>"),
         "a", "19,0 12x12"},
        {"align-self end", Grid("grid-template-rows:40px", "<div id=a style='align-self:end;height:10px'></div>"), "a",
         "0,30 800x10"},
        {"a percentage height resolves against the row area",
         Grid("grid-template-rows:100px", "<div id=a style='height:50%'></div>"), "a", "0,0 800x50"},
        {"the grid is as tall as its rows", Grid("grid-template-rows:30px 40px", ""), "g", "0,0 800x70"},
        {"a text run becomes an item", Grid("grid-template-columns:50px 50px", "<div id=a>x</div> y "), "a",
         "0,0 50x12"},
    };
    for (const Row &row : rows) {
        Layout(row.Html);
        EXPECT_EQ(BorderRect(row.Id), row.Expected) << row.Name;
    }
}

TEST_F(GridTracks, ReturnsTheColumnsWidth) {
    Layout(Grid("width:50px;grid-template-columns:minmax(100px, 1fr)", ""));
    TZendraContainingBlock cb;
    cb.Init();
    // The same definite 50 px as in the style. The result must be the 100 px of the column, which
    // overflows that width, and not the width passed in.
    cb.Width.Init(50, kTypedDefinite);
    cb.InnerWidth = cb.Width;
    TZendraFormattingContext ctx;
    EXPECT_FLOAT_EQ(GridBox().LayoutContent(0, 0, false, cb, &ctx), 100);
}

// The same constraints give the memo's result without a layout; others lay the box out again.
TEST_F(GridTracks, ItemLayoutsAreMemoized) {
    Layout(Grid("grid-template-columns:50px", "<div>aa</div>"));
    TZendraRenderGrid &grid = GridBox();
    TZendraGridItem &item = *grid.GridItems->front();
    TZendraContainingBlock cb;
    cb.Init();
    TZendraFormattingContext ctx;
    // Fills the memo for a width of 40; the calls below are compared with this entry.
    const float first = grid.LayoutItemCached(item, 40, 0, kCbWidthImposed, false, cb, &ctx);
    // A marker no layout would leave behind: if it survives the next call, the result came from
    // the memo.
    item.Box->Height = -1;
    EXPECT_FLOAT_EQ(grid.LayoutItemCached(item, 40, 5, kCbWidthImposed, false, cb, &ctx), first);
    EXPECT_FLOAT_EQ(item.Box->Height, -1); // the height is not part of the key without withHeight
    // Other flags make a different key, so the item is laid out again and the marker gives way to
    // the 12 px of one text line.
    grid.LayoutItemCached(item, 40, 0, kCbMeasuring, false, cb, &ctx);
    EXPECT_FLOAT_EQ(item.Box->Height, 12);
}

} // namespace
} // namespace zendra::test
