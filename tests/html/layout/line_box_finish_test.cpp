/*
 * Checks what closing a line does to its items: shifting them for the text alignment, spreading
 * them when justified, dropping trailing spaces and handing back edges that belong to the next
 * line. Each test fills a line with boxes taken from one laid-out document, calls Finish and then
 * reads the positions back from those boxes. The boxes outlive the lines and are used by several
 * of them in turn, so an expected position holds only for the line finished last.
 */
#include "layout_test_support.h"

#include "line_box.h"

namespace zendra::test {
namespace {

// Boxes of fixed widths (j0 to j7 45 px, j8 40 px), a word, a space node, a link and line breaks.
constexpr const char *kItems =
    "<div id=d><i id=a style='display:inline-block;width:100px'></i><i id=b style='display:inline-block;"
    "width:80px'></i><i id=j0 style='display:inline-block;width:45px'></i><i id=j1 style='display:inline-block;"
    "width:45px'></i><i id=j2 style='display:inline-block;width:45px'></i><i id=j3 style='display:inline-block;"
    "width:45px'></i><i id=j4 style='display:inline-block;width:45px'></i><i id=j5 style='display:inline-block;"
    "width:45px'></i><i id=j6 style='display:inline-block;width:45px'></i><i id=j7 style='display:inline-block;"
    "width:45px'></i><i id=j8 style='display:inline-block;width:40px'></i><b>aa</b> <a id=l>x</a><br id=br "
    "style='line-height:20px'></div>";

// These numbers go straight into the line box as its text alignment, so they have to agree with
// the values it tests for.
enum : uint8_t { kLeft = 0, kRight = 1, kCenter = 2, kJustify = 3 };

class LineFinish : public LayoutTest {
protected:
    // The document has to be laid out before a test asks for a box or element by id, and Cb needs
    // Init before it is passed to Finish.
    void SetUp() override {
        LayoutTest::SetUp();
        Layout(kItems);
        Cb.Init();
    }
    // Line height and font metrics come from the div, so a line has a height of its own even when
    // its items add none.
    TZendraLineBox MakeLine(float right, uint8_t textAlign, bool quirks = false) {
        const TZendraCssProperties &css = Element("d")->Css();
        return TZendraLineBox(0, 0, right, {css.LineHeightValue, css.LineHeightPx}, css.FontMetrics, textAlign, quirks);
    }
    void Add(TZendraLineBox &line, std::initializer_list<const char *> ids) {
        for (const char *id : ids) {
            auto item = std::make_unique<TZendraLineBoxItem>(Box(id));
            // An item's measured width is 0 until it is set, and it has to be set here because the
            // next statement moves the item into the line.
            item->SetMeasuredWidth(Box(id).OuterWidth());
            line.AddItem(std::move(item));
        }
    }
    // The x of every box, in order.
    std::string Xs(std::initializer_list<const char *> ids) {
        std::string xs;
        for (const char *id : ids) {
            if (!xs.empty())
                xs += ' ';
            xs += std::to_string(int(Box(id).X));
        }
        return xs;
    }
    TZendraContainingBlock Cb;
};

// The two boxes use 100 + 80 = 180. Right alignment in 300 leaves 120 to shift by, centring in 280
// leaves 100 and shifts by half. In 150 the free space is negative and the items stay at 0. The
// natural width remains 180 whatever the shift.
TEST_F(LineFinish, TextAlign) {
    struct Row {
        const char *Name;
        float Right;
        uint8_t Align;
        bool Last;
        const char *Expected;
    } rows[] = {
        {"right: every item moves by the free 120", 300, kRight, true, "120 220"},
        {"right, items wider than the line: nothing moves", 150, kRight, true, "0 100"},
        {"centre: half of the free 100", 280, kCenter, true, "50 150"},
        {"left", 280, kLeft, false, "0 100"},
    };
    for (const Row &r : rows) {
        TZendraLineBox line = MakeLine(r.Right, r.Align);
        Add(line, {"a", "b"});
        EXPECT_TRUE(line.Finish(r.Last, Cb).empty()) << r.Name;
        EXPECT_EQ(Xs({"a", "b"}), r.Expected) << r.Name;
        EXPECT_EQ(line.GetNaturalWidth(), 180) << r.Name;
    }
}

TEST_F(LineFinish, JustifySpreadsTheFreeSpaceOverEveryBoundary) {
    const std::initializer_list<const char *> nine = {"j0", "j1", "j2", "j3", "j4", "j5", "j6", "j7", "j8"};
    TZendraLineBox line = MakeLine(480, kJustify);
    Add(line, nine);
    // Nine boxes have eight boundaries, so each gets 80 / 8 = 10: the second box moves from 45 to
    // 55 and the last from 360 to 440, ending exactly at 480.
    line.Finish(false, Cb); // 80 free, at most a quarter of the 400 used
    EXPECT_EQ(Xs(nine), "0 55 110 165 220 275 330 385 440");
    EXPECT_EQ(Box("j8").X + Box("j8").Width, 480);
    struct Row {
        const char *Name;
        float Right;
        bool Last;
        bool Break;
    } plain[] = {
        {"stretching by more than a quarter of the content", 580, false, false},
        {"the last line", 480, true, false},
        {"a line a plain br ends", 480, false, true},
    };
    // At 580 the free space is 180, above the limit of 400 / 4 = 100, so nothing stretches. The
    // other two rows have the same 80 free as before and stay packed because of how the line ends.
    for (const Row &r : plain) {
        TZendraLineBox left = MakeLine(r.Right, kJustify);
        Add(left, nine);
        if (r.Break)
            Add(left, {"br"});
        left.Finish(r.Last, Cb);
        EXPECT_EQ(Xs(nine), "0 45 90 135 180 225 270 315 360") << r.Name;
    }
}

TEST_F(LineFinish, TrimmingCarriesAnOpeningEdgeOver) {
    TZendraLineBox line = MakeLine(400, kLeft);
    line.AddItem(std::make_unique<TZendraLineBoxItem>(TextBox("aa")));
    line.AddItem(std::make_unique<TZendraLineBoxItem>(TextBox(" ")));
    line.AddItem(std::make_unique<TZendraLbiStart>(Box("l")));
    // The opening edge of the link comes back to be put on the next line, and the space before it,
    // now trailing, is dropped. Only "aa" remains, 2 x 6 = 12 wide.
    TLineItems carry = line.Finish(false, Cb);
    ASSERT_EQ(carry.size(), 1u);
    EXPECT_EQ(carry[0]->GetKind(), lbiStart);
    EXPECT_EQ(line.GetItems().size(), 1u);
    EXPECT_TRUE(TextBox(" ").NotRendered);
    EXPECT_EQ(line.GetUsedWidth(), 12);
}

TEST_F(LineFinish, TheLastLineLosesTrailingSpacesBeforeAClosingEdge) {
    TZendraLineBox line = MakeLine(400, kLeft);
    line.AddItem(std::make_unique<TZendraLbiStart>(Box("l")));
    line.AddItem(std::make_unique<TZendraLineBoxItem>(TextBox("aa")));
    line.AddItem(std::make_unique<TZendraLineBoxItem>(TextBox(" ")));
    auto end = std::make_unique<TZendraLbiEnd>(Box("l"));
    // The reference stays valid after the move, since only the owning pointer changes hands and
    // the item itself stays where it is.
    TZendraLineBoxItem &closing = *end;
    line.AddItem(std::move(end));
    EXPECT_EQ(closing.GetLeft(), 18);
    // Dropping the space pulls the closing edge back from 18 to 12, so the link's fragment is only
    // as wide as "aa". Nothing is carried over.
    EXPECT_TRUE(line.Finish(true, Cb).empty());
    EXPECT_EQ(closing.GetLeft(), 12);
    EXPECT_EQ(line.GetItems().size(), 3u);
    std::vector<TZendraPosition> fragments;
    Box("l").GetInlineBoxes(fragments);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(TRecordingContainer::Rect(fragments[0]), "0,0 12x12");
}

TEST_F(LineFinish, ALineOfABreakAloneIsEmpty) {
    for (bool quirks : {false, true}) {
        TZendraLineBox line = MakeLine(400, kLeft, quirks);
        Add(line, {"br"});
        // The break counts as no content, yet the line keeps a height: 12 from the div's font, or
        // 20 in quirks mode. The descent is 3 either way.
        line.Finish(true, Cb);
        EXPECT_TRUE(line.IsEmpty());
        EXPECT_EQ(line.GetHeight(), quirks ? 20 : 12) << "quirks " << quirks; // the br's own line height
        EXPECT_EQ(line.GetDescent(), 3);
    }
}

} // namespace
} // namespace zendra::test
