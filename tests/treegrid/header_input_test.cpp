// The header's input: the splitter's hit band, width and height tracking with their events, column
// drags past the threshold, Escape, clicks with the sort toggle, hover and the popup menu; and its
// picture's sort glyph, drop mark and group captions.
#include "picture_fixture.h"
#include "tree_fixture.h"
#include "treegrid/header.h"
#include "treegrid/painting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace arbolix;
using namespace tvui;

namespace {

// Three columns of 100 pixels lie at 0, 100 and 200 in a client area of 400, which leaves 100
// empty pixels on the right. The header is 25 high, so a y of 5 is inside it and a y of 40 is
// among the rows.
struct HeaderTree : arbolix_test::WindowedTree {
    HeaderTree() {
        for (int i = 0; i < 3; ++i)
            Header().Columns().Add().SetWidth(100);
        // The options are added to the defaults, which already include dragging, column resizing
        // and hot tracking.
        Header().SetOptions(Header().GetOptions() | hoVisible | hoHeaderClickAutoSort | hoShowSortGlyphs);
        ClientWidth = 400;
        ClientHeight = 200;
    }
};

TEST(HeaderInput, SplitterHitsStrictlyWithinFiveLeftAndThreeRight) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    // The edge in question is at 100: 95 is exactly five away and 103 exactly three, and both
    // miss, because the limits themselves don't count. 199 tries the next edge, at 200.
    const struct {
        int X;
        bool Hit;
    } cases[] = {{95, false}, {96, true}, {100, true}, {102, true}, {103, false}, {50, false}, {199, true}};
    for (auto c : cases)
        EXPECT_EQ(header.DetermineSplitterIndex({c.X, 5}), c.Hit) << c.X;
    // Column 1 ends at 200, so without coResizable the hit at 199 from the table above is gone.
    header.Columns()[1].SetOptions(header.Columns()[1].Options() & ~coResizable);
    EXPECT_FALSE(header.DetermineSplitterIndex({199, 5}));
    // Right to left the left edge is the splitter, 3 pixels out and 5 in.
    tree.RightToLeft = true;
    // Column 2 starts at 200, so 198 to 204 hit and 197 and 205 just miss. 102 is near the left
    // edge of column 1, which is still not resizable from the step before.
    const struct {
        int X;
        TColumnIndex Track;
    } mirrored[] = {{197, NoColumn}, {198, 2}, {204, 2}, {205, NoColumn}, {102, NoColumn}, {2, 0}};
    for (auto c : mirrored) {
        // The call is made for its side effect: it leaves the column it found in TrackColumn, or
        // NoColumn on a miss.
        header.DetermineSplitterIndex({c.X, 5});
        EXPECT_EQ(header.TrackColumn(), c.Track) << c.X;
    }
    // Tracking it leftwards widens the column.
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {200, 5});
    // Twenty pixels to the left make 100 + (200 - 180) = 120, the opposite sign of left-to-right
    // tracking.
    header.HandleMouseMove(0, {180, 5});
    header.HandleMouseUp(TMouseButton::mbLeft, 0, {180, 5});
    EXPECT_EQ(header.Columns()[2].Width(), 120);
}

TEST(HeaderInput, DraggingASplitterChangesTheWidth) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    // 99 is one pixel short of the edge, so this press takes hold of column 0 and not of column 1.
    EXPECT_TRUE(header.HandleMouseDown(TMouseButton::mbLeft, 0, {99, 5}));
    EXPECT_EQ(header.TrackColumn(), 0);
    EXPECT_TRUE(header.HandleMouseMove(0, {120, 5}));
    EXPECT_TRUE(header.HandleMouseMove(0, {149, 40})); // below the header: still tracking
    // The width grows by the way from the press: 100 + (149 - 99) = 150. The one-pixel offset at
    // the press is kept, so the edge doesn't jump to the pointer.
    EXPECT_EQ(header.Columns()[0].Width(), 150);
    // The neighbour keeps its width and is pushed along.
    EXPECT_EQ(header.Columns()[1].Left(), 150);
    EXPECT_TRUE(header.HandleMouseUp(TMouseButton::mbLeft, 0, {149, 40}));
    EXPECT_EQ(header.TrackColumn(), NoColumn);
    EXPECT_FALSE(header.States() & (hsColumnWidthTracking | hsColumnWidthTrackPending));
    // While tracking, a move below the header was handled; after the release the same place
    // belongs to the rows again.
    EXPECT_FALSE(header.HandleMouseMove(0, {149, 60}));
}

TEST(HeaderInput, ClickingTheSortColumnAlternatesAndAnotherTakesItsDefault) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    // Set before any click, since it is read when the column becomes the sort column.
    header.Columns()[2].DefaultSortDirection = TSortDirection::sdDescending;
    int clicks = 0;
    tree.OnHeaderClick = [&](TATHeader &, TATHeaderHitInfo) { ++clicks; };
    auto click = [&](int x) {
        header.HandleMouseDown(TMouseButton::mbLeft, 0, {x, 5});
        header.HandleMouseUp(TMouseButton::mbLeft, 0, {x, 5});
    };
    // The first click selects column 0 with its default direction; the next two on the same column
    // flip it.
    click(50);
    EXPECT_EQ(header.SortColumn(), 0);
    EXPECT_EQ(header.SortDirection(), TSortDirection::sdAscending);
    click(50);
    EXPECT_EQ(header.SortDirection(), TSortDirection::sdDescending);
    click(50);
    EXPECT_EQ(header.SortDirection(), TSortDirection::sdAscending);
    // Column 2 doesn't inherit the ascending order of column 0, nor is its own default flipped on
    // the first click.
    click(250);
    EXPECT_EQ(header.SortColumn(), 2);
    EXPECT_EQ(header.SortDirection(), TSortDirection::sdDescending);
    // Pressed on one column and released on another: no click.
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 5});
    header.HandleMouseUp(TMouseButton::mbLeft, 0, {150, 5});
    EXPECT_EQ(header.SortColumn(), 2);
    // Four full clicks and this split one make five: OnHeaderClick is called for the last release
    // as well, while the sort column stays.
    EXPECT_EQ(clicks, 5);
    tree.OnHeaderClick = nullptr;
    // Below the header nothing is the header's.
    EXPECT_FALSE(header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 40}));
    // The hover column follows a move without any button held.
    header.HandleMouseMove(0, {150, 5});
    EXPECT_EQ(header.HoverColumn(), 1);
}

TEST(HeaderInput, TheSortColumnShowsItsGlyph) {
    HeaderTree tree;
    // Two pictures of the same header that differ in the sort column alone, so whatever differs
    // between them is the glyph.
    arbolix_test::TPicture plain(300, 25), sorted(300, 25);
    plain.Paint([&](zendra::TZendraDrawingCanvas &canvas) { tree.Header().PaintHeader(canvas, 300); });
    tree.Header().SetSortColumn(1);
    sorted.Paint([&](zendra::TZendraDrawingCanvas &canvas) { tree.Header().PaintHeader(canvas, 300); });
    int differing = 0, outside = 0;
    // Compares blue, green and red and leaves alpha out. The permitted area runs from x 167 to 195
    // and y 8 to 16: the column ends at 200, less a margin of 4 and a glyph width of 29, and nine
    // rows are centred in 25.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 300; ++x)
            if (std::memcmp(plain.At(x, y), sorted.At(x, y), 3) != 0) {
                ++differing;
                // The 29 x 9 glyph at the column's right, inside its margin.
                if (x < 200 - 4 - 29 || x >= 200 - 4 || y < 8 || y >= 17)
                    ++outside;
            }
    // A low bound, so the test doesn't depend on the glyph's exact shape; it merely rules out that
    // nothing was drawn.
    EXPECT_GT(differing, 10);
    EXPECT_EQ(outside, 0);
}

// A column drag from the press at one client x to the release at another, with a move on the way.
struct Drag {
    // Client x values; the y of the press is fixed at 5.
    int From, Over, To;
};

// The move to Over carries the pointer past the threshold and starts the drag, and the move to To
// picks the target. A toY below the header's 25 pixels turns the release into a drag out.
void DragColumn(TATHeader &header, const Drag &d, int toY = 5) {
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {d.From, 5});
    header.HandleMouseMove(0, {d.Over, 5});
    header.HandleMouseMove(0, {d.To, toY});
    header.HandleMouseUp(TMouseButton::mbLeft, 0, {d.To, toY});
}

// Reads from left to right: {1, 2, 0} means that column 0 is now the last one.
std::vector<TColumnIndex> Order(TATHeader &header) {
    return header.Columns().PositionToIndex();
}

TEST(HeaderInput, DraggingAColumnMovesItToTheSideOfTheTarget) {
    // Columns 0, 1, 2 at 0..100, 100..200, 200..300.
    const struct {
        // Over lies more than 4 pixels from From wherever a drag is meant to reach another column.
        // The half decides by the middle of the target: for column 2 that is 250, so 280 is behind
        // it and 220 before it.
        Drag Gesture;
        std::vector<TColumnIndex> Order;
    } cases[] = {
        {{50, 120, 280}, {1, 2, 0}}, // onto the right half of the last: its place
        {{50, 120, 220}, {1, 0, 2}}, // onto its left half: just before it
        {{250, 180, 20}, {2, 0, 1}}, // from the right onto the first's left half
        {{250, 180, 80}, {0, 2, 1}}, // onto its right half: just after it
        {{50, 60, 90}, {0, 1, 2}},   // over itself: nothing
    };
    // A fresh tree for each case, because a successful drag leaves the columns in a new order.
    for (const auto &c : cases) {
        HeaderTree tree;
        TATHeader &header = tree.Header();
        std::vector<std::pair<TColumnIndex, int32_t>> dragged;
        tree.OnHeaderDragged = [&](TATHeader &, TColumnIndex column, int32_t oldPosition) {
            dragged.emplace_back(column, oldPosition);
        };
        DragColumn(header, c.Gesture);
        EXPECT_EQ(Order(header), c.Order) << c.Gesture.From << " to " << c.Gesture.To;
        // Dropping a column on its own place still counts as a drag, but since nothing moved the
        // event must stay silent.
        const bool moved = c.Order != std::vector<TColumnIndex>{0, 1, 2};
        EXPECT_EQ(dragged.size(), moved ? 1u : 0u);
        EXPECT_FALSE(header.DragsOrTracks());
        // The release ends over the header just as a click does, so sorting has to be held back
        // explicitly.
        EXPECT_EQ(header.SortColumn(), NoColumn) << "a drag is no click";
        tree.OnHeaderDragged = nullptr;
    }
}

TEST(HeaderInput, ADragNeedsTheThresholdTheOwnersLeaveAndEndsOnEscape) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    // Within the threshold (4 pixels) the press stays a click.
    DragColumn(header, {50, 52, 53});
    EXPECT_EQ(Order(header), (std::vector<TColumnIndex>{0, 1, 2}));
    // The sort column is the proof that three pixels of movement were taken as a click.
    EXPECT_EQ(header.SortColumn(), 0);
    // Refused by OnHeaderDragging: no drag, and the release elsewhere is no click either.
    tree.OnHeaderDragging = [](TATHeader &, TColumnIndex column, bool &allowed) { allowed = column != 1; };
    DragColumn(header, {150, 170, 280});
    EXPECT_EQ(Order(header), (std::vector<TColumnIndex>{0, 1, 2}));
    tree.OnHeaderDragging = nullptr;
    // Escape while dragging: the drag is dropped where it stands.
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 5});
    // A single move from 50 to 250 is enough both to start the drag and to set column 2 as its
    // target.
    header.HandleMouseMove(0, {250, 5});
    EXPECT_TRUE(header.States() & hsDragging);
    EXPECT_EQ(header.DropTarget(), 2);
    header.CancelTracking();
    EXPECT_FALSE(header.DragsOrTracks());
    EXPECT_EQ(header.DropTarget(), NoColumn);
    // The button is still down after Escape; its release must not complete the move that was
    // cancelled.
    header.HandleMouseUp(TMouseButton::mbLeft, 0, {250, 5});
    EXPECT_EQ(Order(header), (std::vector<TColumnIndex>{0, 1, 2}));
    // Released below the header: dragged out.
    std::vector<TColumnIndex> out;
    // This handler collects into a local that dies before the tree, which is why it is removed
    // again below.
    tree.OnHeaderDraggedOut = [&](TATHeader &, TColumnIndex column, TPoint) { out.push_back(column); };
    DragColumn(header, {150, 170, 180}, 80);
    EXPECT_EQ(out, std::vector<TColumnIndex>{1});
    // The header reports the column and leaves it in place; what a drag out means is up to the
    // owner.
    EXPECT_EQ(Order(header), (std::vector<TColumnIndex>{0, 1, 2}));
    tree.OnHeaderDraggedOut = nullptr;
    // Without hoDrag nothing drags.
    header.SetOptions(header.GetOptions() & ~hoDrag);
    // The gesture is the one that moved column 0 to the end in the table of the earlier test, so
    // the missing option alone explains the unchanged order.
    DragColumn(header, {50, 120, 280});
    EXPECT_EQ(Order(header), (std::vector<TColumnIndex>{0, 1, 2}));
}

TEST(HeaderInput, WidthTrackingFiresItsEventsAndEscapeEndsIt) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    std::vector<std::string> events;
    header.OnBeforeColumnWidthTracking = [&](TATHeader &, TColumnIndex c, TShiftState) {
        events.push_back("before " + std::to_string(c));
    };
    // Asked on the moves, with the pointer passed by value and the answer in allowed. A refusal
    // skips that move and leaves the tracking running.
    header.OnColumnWidthTracking = [&](TATHeader &, TColumnIndex, TShiftState, TPoint &, TPoint p, bool &allowed) {
        allowed = p.X < 180; // no wider than 180
    };
    header.OnAfterColumnWidthTracking = [&](TATHeader &, TColumnIndex c) {
        events.push_back("after " + std::to_string(c));
    };
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {100, 5});
    // 150 is below the limit and sets the width; 190 is refused, so the column keeps the last
    // permitted width and isn't clamped to 180.
    header.HandleMouseMove(0, {150, 5});
    header.HandleMouseMove(0, {190, 5}); // refused
    EXPECT_EQ(header.Columns()[0].Width(), 150);
    // Tracking applies widths as it goes, so cancelling keeps 150 and doesn't return to 100. The
    // closing event still comes, which keeps before and after in pairs.
    header.CancelTracking(); // Escape: ends as a release would
    EXPECT_EQ(events, (std::vector<std::string>{"before 0", "after 0"}));
    EXPECT_FALSE(header.DragsOrTracks());
    // A move below the header is no longer handled, since nothing is being tracked.
    EXPECT_FALSE(header.HandleMouseMove(0, {170, 60}));
    EXPECT_EQ(header.Columns()[0].Width(), 150);
}

TEST(HeaderInput, TheBottomEdgeTracksTheHeightWithinItsLimits) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    header.SetMaxHeight(60);
    // Without hoHeightResize the edge is the rows'.
    EXPECT_FALSE(header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 26}));
    // From here on the same press at y 26, one pixel below the header, starts height tracking.
    header.SetOptions(header.GetOptions() | hoHeightResize | hoHeightDblClickResize);
    int after = 0;
    header.OnAfterHeaderHeightTracking = [&](TATHeader &) { ++after; };
    // The height is the pointer's y itself, not the way from the press at 26, and is then limited:
    // 100 becomes the maximum of 60 and 2 the minimum of 10. The last step shows that hitting a
    // limit leaves no offset behind.
    const struct { int Y, Height; } steps[] = {{40, 40}, {100, 60}, {2, 10}, {30, 30}};
    // The header is 25 high, so 27 is two pixels below its edge and 28 is three, which is already
    // too far.
    EXPECT_TRUE(header.InHeaderSplitterArea({50, 27}));
    EXPECT_FALSE(header.InHeaderSplitterArea({50, 28}));
    EXPECT_TRUE(header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 26}));
    for (auto step : steps) {
        EXPECT_TRUE(header.HandleMouseMove(0, {50, step.Y}));
        EXPECT_EQ(header.Height(), step.Height) << step.Y;
    }
    EXPECT_TRUE(header.HandleMouseUp(TMouseButton::mbLeft, 0, {50, 30}));
    // Four moves make up one tracking, so the closing event comes once, at the release.
    EXPECT_EQ(after, 1);
    EXPECT_EQ(tree.ClientHeight, 200) << "the rows' area is the tree's window's to recompute";
    // A double click on the edge: the least height, only with a default height above 0.
    EXPECT_TRUE(header.HandleDblClick(TMouseButton::mbLeft, 0, {50, 29}));
    EXPECT_EQ(header.Height(), header.MinHeight());
}

TEST(HeaderInput, ARightClickShowsTheHeadersMenu) {
    struct MenuTree : HeaderTree {
        // Records the request in place of opening a menu, so no window is needed and the point can
        // be checked.
        void ShowPopupMenu(tvui::TPopupMenu &menu, TPoint point) override { Shown.emplace_back(&menu, point); }
        std::vector<std::pair<tvui::TPopupMenu *, TPoint>> Shown;
    } tree;
    TATHeader &header = tree.Header();
    // The address merely serves as an identity to compare; there is no menu behind it.
    tvui::TPopupMenu *const columnMenu = reinterpret_cast<tvui::TPopupMenu *>(0x1000);
    std::vector<TColumnIndex> asked;
    tree.OnGetPopupMenu = [&](TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, TPoint, bool &,
                              tvui::TPopupMenu *&menu) {
        // The event is shared with the rows; a null node tells the owner that the header is
        // asking.
        EXPECT_EQ(node, nullptr);
        asked.push_back(column);
        menu = column == 1 ? columnMenu : nullptr;
    };
    EXPECT_TRUE(header.HandleMouseUp(TMouseButton::mbRight, 0, {150, 5}));
    EXPECT_TRUE(header.HandleMouseUp(TMouseButton::mbRight, 0, {50, 5}));
    // Both columns were asked about, in the order of the clicks, but column 0 got no menu and so
    // nothing was shown for it. The click counts as handled either way.
    EXPECT_EQ(asked, (std::vector<TColumnIndex>{1, 0}));
    ASSERT_EQ(tree.Shown.size(), 1u);
    EXPECT_EQ(tree.Shown[0].first, columnMenu);
    EXPECT_EQ(tree.Shown[0].second.X, 150);
    // The header's own menu goes first.
    header.PopupMenu = reinterpret_cast<tvui::TPopupMenu *>(0x2000);
    header.HandleMouseUp(TMouseButton::mbRight, 0, {50, 5});
    // Column 0 had no menu a moment ago, so the menu shown here can only come from the header
    // itself.
    EXPECT_EQ(tree.Shown.back().first, header.PopupMenu);
    EXPECT_FALSE(header.HandleMouseUp(TMouseButton::mbRight, 0, {50, 60})); // the rows'
    tree.OnGetPopupMenu = nullptr;
}

TEST(HeaderInput, TheDropMarkAndTheGroupCaptionsPaint) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    auto paint = [&](arbolix_test::TPicture &picture) {
        picture.Paint([&](zendra::TZendraDrawingCanvas &canvas) { header.PaintHeader(canvas, 300); });
    };
    // Counts the pixels whose colour differs in a rectangle; right and bottom are exclusive and
    // alpha is ignored.
    auto differs = [](arbolix_test::TPicture &a, arbolix_test::TPicture &b, int left, int right, int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                count += std::memcmp(a.At(x, y), b.At(x, y), 3) != 0;
        return count;
    };
    arbolix_test::TPicture still(300, 25), dragging(300, 25);
    paint(still);
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 5});
    // 220 is left of the middle of column 2 at 250, so the mark belongs at x 200, where the column
    // begins.
    header.HandleMouseMove(0, {220, 5}); // over the left half of column 2
    paint(dragging);
    // The drag has to end before the next part, or its mark and state would reach the grouped
    // picture and the presses below.
    header.CancelTracking();
    EXPECT_GT(differs(still, dragging, 200, 230, 0, 25), 20) << "the mark at the target's left";
    // The mark stays near the left edge and leaves the rest of the target as it was. The area left
    // of 200 isn't compared.
    EXPECT_EQ(differs(still, dragging, 230, 300, 0, 25), 0);
    // Two columns of one group share a caption over the upper half.
    header.Columns()[0].GroupText = header.Columns()[1].GroupText = "Group";
    header.SetOptions(header.GetOptions() | hoGroupView);
    // The group view doubles the 25 pixels: the captions get y 0 to 24 and the cells 25 to 49.
    EXPECT_EQ(header.Height(), 50);
    arbolix_test::TPicture grouped(300, 50);
    paint(grouped);
    int separators = 0;
    // Row 12 is the middle of the caption band and the pixel at (150, 2) serves as its background
    // colour. A pixel that differs from it shows that something was drawn across the band.
    for (int x = 0; x < 300; ++x)
        separators += std::memcmp(grouped.At(x, 12), grouped.At(150, 2), 3) != 0 && x != 150;
    EXPECT_GT(separators, 0);
    // Only the lower half holds the cells: a press in the upper half clicks no column.
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 5});
    EXPECT_EQ(header.DownColumn(), NoColumn);
    header.HandleMouseUp(TMouseButton::mbLeft, 0, {50, 5});
    // The same x with y 30 falls into the lower half and finds column 0, so the height alone made
    // the difference.
    header.HandleMouseDown(TMouseButton::mbLeft, 0, {50, 30});
    EXPECT_EQ(header.DownColumn(), 0);
    header.HandleMouseUp(TMouseButton::mbLeft, 0, {50, 30});
}

TEST(HeaderInput, AClickOnAColumnsCheckBoxTogglesItAndSortsNothing) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    header.SetOptions(header.GetOptions() | hoShowImages);
    header.Columns()[1].CheckBox = true;
    arbolix_test::TPicture picture(300, 25);
    // The picture isn't looked at. Painting comes before GlyphRect is read, and the assertion
    // below makes sure that the box has an area to click.
    picture.Paint([&](zendra::TZendraDrawingCanvas &canvas) { header.PaintHeader(canvas, 300); });
    const TRect glyph = header.Columns()[1].GlyphRect;
    ASSERT_FALSE(glyph.IsEmpty());
    // GlyphRect counts from the left of the header, not of the column, so its middle can be used
    // as a click point unchanged.
    EXPECT_GE(glyph.Left, 100);
    uint32_t positions = 0;
    // Keeps the hit flags of the latest click, which tell the box and the caption apart.
    tree.OnHeaderClick = [&](TATHeader &, TATHeaderHitInfo hit) { positions = hit.HitPosition; };
    const TPoint onBox{(glyph.Left + glyph.Right) / 2, (glyph.Top + glyph.Bottom) / 2};
    auto click = [&](TPoint p) {
        header.HandleMouseDown(TMouseButton::mbLeft, 0, p);
        header.HandleMouseUp(TMouseButton::mbLeft, 0, p);
    };
    click(onBox);
    EXPECT_EQ(header.Columns()[1].CheckState, csCheckedNormal);
    // A click on the box reports the column, the icon and the check box together; the caption
    // reports the column alone.
    EXPECT_EQ(positions, hhiOnColumn | hhiOnIcon | hhiOnCheckbox);
    // The click event has fired, yet with hoHeaderClickAutoSort set the column isn't sorted, as
    // the box has used up the click.
    EXPECT_EQ(header.SortColumn(), NoColumn);
    click({180, 12}); // the caption: a sort click
    EXPECT_EQ(header.Columns()[1].CheckState, csCheckedNormal);
    EXPECT_EQ(positions, hhiOnColumn);
    EXPECT_EQ(header.SortColumn(), 1);
    click(onBox);
    // The second click on the box flips it back; the sort click in between left it checked.
    EXPECT_EQ(header.Columns()[1].CheckState, csUncheckedNormal);
    tree.OnHeaderClick = nullptr;
}

TEST(HeaderInput, TheOwnerDrawsWhatItTakes) {
    HeaderTree tree;
    TATHeader &header = tree.Header();
    header.SetOptions(header.GetOptions() | hoOwnerDraw);
    const zendra::TZendraWebColor red = zendra::TZendraWebColor::Init(255, 0, 0, 255);
    std::vector<TArbolixTreeColumn *> asked;
    // Column 1's background is the owner's; the band behind the cells and the others are not.
    tree.OnHeaderDrawQueryElements = [&](TATHeader &, THeaderPaintInfo &info, THeaderPaintElements &elements) {
        asked.push_back(info.Column);
        // For the other calls elements stays as it came, which leaves their drawing to the header.
        if (info.Column == &header.Columns()[1])
            elements = hpeBackground;
    };
    tree.OnAdvancedHeaderDraw = [&](TATHeader &, THeaderPaintInfo &info, THeaderPaintElements elements) {
        // What the query handler claimed comes back here as the part to draw, and nothing else
        // does.
        EXPECT_EQ(elements, hpeBackground);
        info.TargetCanvas->SetFill(red);
        FillRectColor(*info.TargetCanvas, info.PaintRectangle);
    };
    arbolix_test::TPicture picture(300, 25);
    picture.Paint([&](zendra::TZendraDrawingCanvas &canvas) { header.PaintHeader(canvas, 300); });
    EXPECT_EQ(asked.size(), 4u); // the band, then the three cells
    // Pixels are stored blue, green, red, so red is at index 2.
    auto isRed = [&](int x, int y) {
        const uint8_t *p = picture.At(x, y);
        return p[2] == 255 && p[1] == 0 && p[0] == 0;
    };
    // Both points are near the corners of column 1, away from its caption, and so show the whole
    // background as the owner's.
    EXPECT_TRUE(isRed(102, 2));
    EXPECT_TRUE(isRed(190, 20));
    EXPECT_FALSE(isRed(50, 2));
    EXPECT_FALSE(isRed(250, 2));
    // A vsOwnerDraw column is all the owner's without hoOwnerDraw.
    header.SetOptions(header.GetOptions() & ~hoOwnerDraw);
    // The style belongs to the single column and takes effect without the header's option.
    header.Columns()[2].Style = TArbolixTreeColumnStyle::vsOwnerDraw;
    int drawn = 0;
    tree.OnHeaderDraw = [&](TATHeader &, zendra::TZendraDrawingCanvas &canvas, TArbolixTreeColumn *column,
                            const TRect &r, bool, bool, TATDropMarkMode) {
        // The handler must be called for column 2 alone; the counter below adds that this happens
        // once in a paint.
        EXPECT_EQ(column, &header.Columns()[2]);
        ++drawn;
        canvas.SetFill(red);
        FillRectColor(canvas, r);
    };
    picture.Paint([&](zendra::TZendraDrawingCanvas &canvas) { header.PaintHeader(canvas, 300); });
    EXPECT_EQ(drawn, 1);
    EXPECT_TRUE(isRed(250, 12));
    // The handlers of the first part are still assigned, but without hoOwnerDraw column 1 gets its
    // normal background back.
    EXPECT_FALSE(isRed(150, 2));
    tree.OnHeaderDrawQueryElements = nullptr;
    tree.OnAdvancedHeaderDraw = nullptr;
    tree.OnHeaderDraw = nullptr;
}

} // namespace
