// The string tree: texts from the owner, the cached widths, shortening with "…", static text,
// auto span, hints and tooltips, the prefix search and restoring the selection.
#include "picture_fixture.h"
#include "tree_fixture.h"
#include "treegrid/header.h"
#include "treegrid/string_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace arbolix;

namespace {

// A string tree over a table of texts: row i, column c shows Rows[i][c].
struct TableTree : TCustomArbolixStringTree {
    // The true given to the base makes the default text empty rather than "Node", so cells missing
    // from the table stay empty.
    explicit TableTree(std::vector<std::vector<std::string>> rows, int columns = 0)
        : TCustomArbolixStringTree(true), Rows(std::move(rows)) {
        for (int i = 0; i < columns; ++i)
            Header().Columns().Add().SetWidth(100);
        // The handler is in place before the nodes are made. It leaves the text alone for a column
        // past the end of the row, and a negative column, meaning none, reads the first text.
        OnGetText = [this](TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, TASTTextType type,
                           std::string &text) {
            ++TextCalls;
            const auto &row = Rows[node->Index];
            const size_t c = column < 0 ? 0 : static_cast<size_t>(column);
            if (type == TASTTextType::ttNormal && c < row.size())
                text = row[c];
            if (type == TASTTextType::ttStatic)
                text = Static;
        };
        SetRootNodeCount(static_cast<uint32_t>(Rows.size()));
    }
    // The handler captures this and reads Rows, which is destroyed before the base destructor
    // runs. It is detached here so that the base cannot call it while it frees its nodes.
    ~TableTree() override { OnGetText = nullptr; }
    // Searches the top-level siblings by Index without initialising them, so looking a row up does
    // not change what a test measures. Returns null when there is no such row.
    PArbolixNode Row(uint32_t index) {
        for (PArbolixNode node = GetFirstNoInit(); node; node = node->NextSibling)
            if (node->Index == index)
                return node;
        return nullptr;
    }
    // What painting drew, with the format's alignment.
    struct Drawn {
        std::string Text;
        tvui::TRect Rect;
        uint8_t HorzAlign;
    };
    std::vector<Drawn> Draws;
    void DoDrawText(TCanvas &canvas, PArbolixNode node, TColumnIndex column, const std::string &text,
                    const tvui::TRect &rect, const zendra::TZendraTextFormat &format) override {
        // Notes the text as it is finally drawn, after any shortening, and then lets the base
        // paint it so that the picture has pixels to count.
        Draws.push_back({text, rect, format.HorzAlign});
        TCustomArbolixStringTree::DoDrawText(canvas, node, column, text, rect, format);
    }
    // No real timer is started or stopped. A test plays the timeout by calling HandleTimer itself.
    void SetTreeTimer(uintptr_t, uint32_t) override {}
    void KillTreeTimer(uintptr_t) override {}
    void MessageBeep() override { ++Beeps; }
    std::vector<std::vector<std::string>> Rows;
    std::string Static;
    int TextCalls = 0, Beeps = 0;
};

TEST(StringTree, DefaultTextDependsOnWhereTheTreeIsMade) {
    TCustomArbolixStringTree alone;
    alone.SetRootNodeCount(1);
    EXPECT_EQ(alone.GetText(alone.GetFirst(), -1), "Node");
    // The constructor argument decides the default text: without it a node shows "Node", with true
    // it shows nothing and its cell counts as empty.
    TCustomArbolixStringTree placed(true);
    placed.SetRootNodeCount(1);
    EXPECT_EQ(placed.GetText(placed.GetFirst(), -1), "");
    EXPECT_TRUE(placed.DoGetCellIsEmpty(placed.GetFirst(), -1));
}

TEST(StringTree, MainColumnWidthIsCachedUntilTheNodeChanges) {
    TableTree tree({{"alpha", "b"}, {"a much longer text", "c"}}, 2);
    PArbolixNode first = tree.Row(0), second = tree.Row(1);
    // Reset here so that requests made while the tree was set up do not count.
    tree.TextCalls = 0;
    const int32_t width = tree.DoGetNodeWidth(first, 0);
    // The width includes the margins on both sides of the text.
    EXPECT_GT(width, 2 * tree.TextMargin());
    EXPECT_EQ(tree.CachedTextWidth(first), static_cast<uint32_t>(width));
    EXPECT_GT(tree.DoGetNodeWidth(second, 0), width);
    const int calls = tree.TextCalls;
    EXPECT_EQ(tree.DoGetNodeWidth(first, 0), width);
    EXPECT_EQ(tree.TextCalls, calls); // from the cache
    tree.DoGetNodeWidth(first, 1);
    tree.DoGetNodeWidth(first, 1);
    EXPECT_EQ(tree.TextCalls, calls + 2); // other columns are measured each time
    // A cached width is returned without asking for the text, so a changed text alone would go
    // unnoticed. Invalidating the node sets its entry to 0, which stands for not measured.
    tree.InvalidateNode(first);
    EXPECT_EQ(tree.CachedTextWidth(first), 0u);
    tree.Rows[0][0] = "a";
    EXPECT_LT(tree.DoGetNodeWidth(first, 0), width);
    tree.ClearTextWidths();
    EXPECT_EQ(tree.CachedTextWidth(second), 0u);
}

TEST(StringTree, NarrowCellsShortenWithAnEllipsisKeepingRightAlignment) {
    TableTree tree({{"Tellvane memory disk number one", "Right aligned text that is long"}}, 2);
    tree.Header().Columns()[1].Alignment = TAlignment::taRightJustify;
    arbolix_test::TPicture picture(200, 30);
    picture.Paint([&](zendra::TZendraDrawingCanvas &canvas) {
        // The first two cells are too narrow for their texts. The third call paints column 0 again
        // in a cell wide enough to show it whole.
        tree.PaintCell(canvas, tree.Row(0), 0, {0, 0, 80, 25}, false);
        tree.PaintCell(canvas, tree.Row(0), 1, {100, 0, 180, 25}, false);
        tree.PaintCell(canvas, tree.Row(0), 0, {0, 0, 1000, 25}, false);
    });
    ASSERT_EQ(tree.Draws.size(), 3u);
    // The three UTF-8 bytes of "…", so the comparisons below cut by bytes and not by characters.
    const std::string ellipsis = "\xE2\x80\xA6";
    // Draw i belongs to column i, so one index serves both the drawn and the full text.
    for (int i = 0; i < 2; ++i) {
        const std::string &shown = tree.Draws[static_cast<size_t>(i)].Text;
        const std::string &full = tree.Rows[0][static_cast<size_t>(i)];
        // Must hold before the prefix is cut: it ensures at least one byte before the ellipsis,
        // which prefix.back() needs.
        ASSERT_GT(shown.size(), ellipsis.size());
        EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
        const std::string prefix = shown.substr(0, shown.size() - ellipsis.size());
        EXPECT_EQ(full.compare(0, prefix.size(), prefix), 0) << shown;
        // Blanks before the cut are dropped, so the ellipsis follows a visible character.
        EXPECT_NE(prefix.back(), ' ');
    }
    EXPECT_EQ(tree.Draws[0].HorzAlign, 0);
    // Shortening must not lose the column's alignment: 1 is right, 0 is left.
    EXPECT_EQ(tree.Draws[1].HorzAlign, 1);
    EXPECT_EQ(tree.Draws[2].Text, tree.Rows[0][0]); // wide enough: unchanged
    EXPECT_EQ(tree.Draws[0].Rect.Left, tree.TextMargin());
    EXPECT_GT(picture.CountNot(255, 255, 255), 0);
    EXPECT_TRUE(tree.TextShortened(tree.Row(0), 0, 80));
    EXPECT_FALSE(tree.TextShortened(tree.Row(0), 0, 1000));
}

TEST(StringTree, StaticTextFollowsTheMainText) {
    TableTree tree({{"main"}}, 1);
    tree.Static = "(static)";
    arbolix_test::TPicture picture(300, 30);
    // Clears the record first, so each paint is judged by its own draws.
    auto paint = [&] {
        tree.Draws.clear();
        picture.Paint([&](zendra::TZendraDrawingCanvas &canvas) {
            tree.PaintCell(canvas, tree.Row(0), 0, {0, 0, 300, 25}, false);
        });
    };
    paint();
    ASSERT_EQ(tree.Draws.size(), 1u); // shown only with the option
    EXPECT_EQ(tree.DoGetNodeExtraWidth(tree.Row(0), 0), 0);
    tree.SetStringOptions(tree.StringOptions() | toShowStaticText);
    paint();
    ASSERT_EQ(tree.Draws.size(), 2u);
    EXPECT_EQ(tree.Draws[1].Text, "(static)");
    const int32_t mainWidth = tree.DoGetNodeWidth(tree.Row(0), 0);
    // The static text starts where the main text's measured width ends, moved in by the margin.
    EXPECT_EQ(tree.Draws[1].Rect.Left, tree.TextMargin() + mainWidth);
    EXPECT_GT(tree.DoGetNodeExtraWidth(tree.Row(0), 0), tree.TextMargin());
}

TEST(StringTree, AutoSpanRunsIntoEmptyCellsUpToTheFirstFilledOne) {
    TableTree tree({{"long text", "", "", "x", ""}}, 5);
    const tvui::TRect cell{0, 0, 100, 25};
    EXPECT_EQ(tree.SpanCellRect(tree.Row(0), 0, cell).Right, 100); // the option is off
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoSpanColumns);
    // The cell starts at 100 wide and takes in the empty columns 1 and 2. The "x" in column 3
    // stops it at 300.
    EXPECT_EQ(tree.SpanCellRect(tree.Row(0), 0, cell).Right, 300);
    EXPECT_EQ(tree.SpanCellRect(tree.Row(0), 3, {300, 0, 400, 25}).Right, 500);
    // A fixed column ends the span even when its cell is empty, so only column 1 is added and the
    // right edge is 200.
    tree.Header().Columns()[2].SetOptions(tree.Header().Columns()[2].Options() | coFixed);
    EXPECT_EQ(tree.SpanCellRect(tree.Row(0), 0, cell).Right, 200);
}

TEST(StringTree, HintsAndTooltipsComeFromTheText) {
    TableTree tree({{"first"}, {"second"}}, 1);
    TATHintLineBreakStyle style;
    EXPECT_EQ(tree.DoGetNodeTooltip(tree.Row(1), 0, style), "second");
    // Without a handler the tooltip falls back to the cell's text, while the hint stays empty.
    // Once OnGetHint is set, its text is used for both.
    EXPECT_EQ(tree.DoGetNodeHint(tree.Row(1), 0, style), "");
    tree.OnGetHint = [](TBaseArbolixTree &, PArbolixNode node, TColumnIndex, TATHintLineBreakStyle &,
                        std::string &text) { text = "hint " + std::to_string(node->Index); };
    EXPECT_EQ(tree.DoGetNodeTooltip(tree.Row(1), 0, style), "hint 1");
    EXPECT_EQ(tree.DoGetNodeHint(tree.Row(0), 0, style), "hint 0");
}

TEST(StringTree, TypingFindsTheFirstNodeBeginningWithTheTextExactly) {
    TableTree tree({{"Abacus"}, {"abc"}, {"abd"}, {"Жёлудь"}, {"жук"}}, 1);
    tree.SetIncrementalSearch(TATIncrementalSearch::isAll);
    tree.FocusedColumn = 0;
    // Feeds the search one character at a time, as typing does. Bytes of the form 10xxxxxx
    // continue a UTF-8 character, so "ж" goes in as one call with two bytes.
    auto type = [&](const std::string &characters) {
        for (size_t i = 0; i < characters.size();) {
            size_t length = 1;
            while (i + length < characters.size() && (characters[i + length] & 0xC0) == 0x80)
                ++length;
            tree.HandleIncrementalSearch(characters.substr(i, length));
            i += length;
        }
    };
    type("ab");
    // "Abacus" in row 0 is passed over because of its capital, so the first match is "abc".
    EXPECT_EQ(tree.FocusedNode, tree.Row(1));
    EXPECT_EQ(tree.SearchText(), "ab");
    type("d");
    EXPECT_EQ(tree.FocusedNode, tree.Row(2));
    // The selection moves along with the focus: "abc" is no longer selected once "abd" is found.
    EXPECT_EQ(tree.SelectedCount(), 1u);
    EXPECT_TRUE(tree.Selected(tree.Row(2)));
    tree.HandleTimer(7); // the search times out
    EXPECT_EQ(tree.SearchText(), "");
    type("ж");
    EXPECT_EQ(tree.FocusedNode, tree.Row(4)); // case-sensitive: not "Жёлудь"
    tree.HandleTimer(7);
    type("Жё");
    EXPECT_EQ(tree.FocusedNode, tree.Row(3));
    EXPECT_EQ(tree.Beeps, 0);
    // No text begins with "Жёq", so the character is refused: the focus and the search text stay
    // as they were and the tree beeps once.
    type("q");
    EXPECT_EQ(tree.FocusedNode, tree.Row(3));
    EXPECT_EQ(tree.SearchText(), "Жё");
    EXPECT_EQ(tree.Beeps, 1);
    // Backspace takes away a whole character, both bytes of "ё", and not just the last byte.
    type("\b");
    EXPECT_EQ(tree.SearchText(), "Ж");
}

TEST(StringTree, RemembersSelectedTextsAndSelectsThemAgain) {
    TableTree tree({{"Alpha"}, {"beta"}, {"Gamma"}}, 1);
    tree.TreeOptions().SetSelectionOptions(toMultiSelect | toRestoreSelection);
    tree.SetSelected(tree.Row(0), true);
    tree.SetSelected(tree.Row(2), true);
    EXPECT_EQ(tree.RememberedTexts(), (std::vector<std::string>{"Alpha", "Gamma"}));
    // Deselecting a row forgets its text, unlike deleting the row, which leaves the remembered
    // texts alone.
    tree.SetSelected(tree.Row(0), false);
    EXPECT_EQ(tree.RememberedTexts(), (std::vector<std::string>{"Gamma"}));
    tree.SetSelected(tree.Row(0), true);
    // The rows are rebuilt with the same texts in another order: deleting nodes forgets
    // nothing, and the remembered ones come back selected as the new nodes are reached.
    tree.DeleteChildren(tree.RootNode());
    EXPECT_EQ(tree.SelectedCount(), 0u);
    EXPECT_EQ(tree.RememberedTexts(), (std::vector<std::string>{"Alpha", "Gamma"}));
    // The table is replaced before the nodes are made, because the text handler looks rows up by
    // node index and needs four of them.
    tree.Rows = {{"gamma"}, {"beta"}, {"alpha"}, {"delta"}};
    tree.SetRootNodeCount(4);
    // GetFirst and GetNext initialise each node, and that is when a remembered text selects it
    // again.
    for (PArbolixNode node = tree.GetFirst(); node; node = tree.GetNext(node))
        EXPECT_TRUE(HasNodeState(node, vsInitialized));
    // "gamma" is matched with the remembered "Gamma", so restoring ignores case, unlike the typed
    // search.
    EXPECT_TRUE(tree.Selected(tree.Row(0)));
    EXPECT_FALSE(tree.Selected(tree.Row(1)));
    EXPECT_TRUE(tree.Selected(tree.Row(2)));
    EXPECT_FALSE(tree.Selected(tree.Row(3)));
}

} // namespace
