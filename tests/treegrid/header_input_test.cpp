// The header's input: the splitter's hit band, width tracking, clicks with the sort toggle and
// hover; and its picture's sort glyph.
#include "picture_fixture.h"
#include "tree_fixture.h"
#include "treegrid/header.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace arbolix;
using namespace tvui;

namespace {

struct HeaderTree : arbolix_test::WindowedTree {
    HeaderTree() {
        for (int i = 0; i < 3; ++i)
            Header().Columns().Add().SetWidth(100);
        Header().SetOptions(Header().GetOptions() | hoVisible | hoHeaderClickAutoSort | hoShowSortGlyphs);
        ClientWidth = 400;
        ClientHeight = 200;
    }
};

TEST(HeaderInput, SplitterHitsStrictlyWithinFiveLeftAndThreeRight) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    const struct {
        int X;
        bool Hit;
    } cases[] = {{95, false}, {96, true}, {100, true}, {102, true}, {103, false}, {50, false}, {199, true}};
    for (auto c : cases)
        EXPECT_EQ(header.DetermineSplitterIndex({c.X, 5}), c.Hit) << c.X;
    header.Columns()[1].SetOptions(header.Columns()[1].Options() & ~coResizable);
    EXPECT_FALSE(header.DetermineSplitterIndex({199, 5}));
}

TEST(HeaderInput, DraggingASplitterChangesTheWidth) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    EXPECT_TRUE(header.HandleMouseDown(TMouseButton::mbLeft, 0, {99, 5}));
    EXPECT_EQ(header.TrackColumn(), 0);
    EXPECT_TRUE(header.HandleMouseMove(0, {120, 5}));
    EXPECT_TRUE(header.HandleMouseMove(0, {149, 40})); // below the header: still tracking
    EXPECT_EQ(header.Columns()[0].Width(), 150);
    EXPECT_EQ(header.Columns()[1].Left(), 150);
    EXPECT_TRUE(header.HandleMouseUp(TMouseButton::mbLeft, 0, {149, 40}));
    EXPECT_EQ(header.TrackColumn(), NoColumn);
    EXPECT_FALSE(header.States() & (hsColumnWidthTracking | hsColumnWidthTrackPending));
    EXPECT_FALSE(header.HandleMouseMove(0, {149, 60}));
}

TEST(HeaderInput, ClickingTheSortColumnAlternatesAndAnotherTakesItsDefault) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    header.Columns()[2].DefaultSortDirection = TSortDirection::sdDescending;
    int clicks = 0;
    tree.OnHeaderClick = [&](TATHeader &, TATHeaderHitInfo) { ++clicks; };
    auto click = [&](int x) {
        header.HandleMouseDown(TMouseButton::mbLeft, 0, {x, 5});
        header.HandleMouseUp(TMouseButton::mbLeft, 0, {x, 5});
    };
    click(50);
    EXPECT_EQ(header.SortColumn(), 0);
    EXPECT_EQ(header.SortDirection(), TSortDirection::sdAscending);
    click(50);
    EXPECT_EQ(header.SortDirection(), TSortDirection::sdDescending);
    click(50);
    EXPECT_EQ(header.SortDirection(), TSortDirection::sdAscending);
    click(250);
    EXPECT_EQ(header.SortColumn(), 2);
    EXPECT_EQ(header.SortDirection(), TSortDirection::sdDescending);
    // Pressed on one column and released on another: no click.
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 5});
    header.HandleMouseUp(TMouseButton::mbLeft, 0, {150, 5});
    EXPECT_EQ(header.SortColumn(), 2);
    EXPECT_EQ(clicks, 5);
    tree.OnHeaderClick = nullptr;
    // Below the header nothing is the header's.
    EXPECT_FALSE(header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 40}));
    header.HandleMouseMove(0, {150, 5});
    EXPECT_EQ(header.HoverColumn(), 1);
}

TEST(HeaderInput, TheSortColumnShowsItsGlyph) {
    HeaderTree tree;
    arbolix_test::TPicture plain(300, 25), sorted(300, 25);
    plain.Paint([&](zendra::TZendraDrawingCanvas &canvas) { tree.Header().PaintHeader(canvas, 300); });
    tree.Header().SetSortColumn(1);
    sorted.Paint([&](zendra::TZendraDrawingCanvas &canvas) { tree.Header().PaintHeader(canvas, 300); });
    int differing = 0, outside = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 300; ++x)
            if (std::memcmp(plain.At(x, y), sorted.At(x, y), 3) != 0) {
                ++differing;
                // The 29 x 9 glyph at the column's right, inside its margin.
                if (x < 200 - 4 - 29 || x >= 200 - 4 || y < 8 || y >= 17)
                    ++outside;
            }
    EXPECT_GT(differing, 10);
    EXPECT_EQ(outside, 0);
}

} // namespace
