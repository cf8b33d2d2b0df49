#include "layout_test_support.h"

namespace zendra::test {
namespace {

class InlineContext : public LayoutTest {};

TEST_F(InlineContext, LinesBreakAtTheFreeBandBesideFloats) {
    // Words of 24 px and spaces of 6 px in 100 px with a 40 px float: two words a line beside it
    // (the space at each break is trimmed), the rest below the float.
    Layout("<div id=d style='width:100px'><div style='float:left;width:40px;height:24px'></div>"
           "<span id=s>aaaa bbbb cccc dddd eeee</span></div>");
    std::vector<TZendraPosition> fragments;
    Box("s").GetInlineBoxes(fragments);
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(TRecordingContainer::Rect(fragments[0]), "40,0 54x12");
    EXPECT_EQ(TRecordingContainer::Rect(fragments[1]), "40,12 54x12");
    EXPECT_EQ(TRecordingContainer::Rect(fragments[2]), "0,24 24x12");
    EXPECT_EQ(Box("d").Height, 36);
}

TEST_F(InlineContext, WhiteSpaceCollapsesAtLineStartsAndInRuns) {
    Layout("<div id=d style='width:30px'>aaaa bbbb</div>");
    // "aaaa" fills the line with its space; the space before "bbbb" is the line's end, not its start.
    EXPECT_EQ(Box("d").Height, 24);
    Layout("<div id=d><span id=s>  aa</span></div>");
    std::vector<TZendraPosition> fragments;
    Box("s").GetInlineBoxes(fragments);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(TRecordingContainer::Rect(fragments[0]), "0,0 12x12"); // the leading space vanished
}

} // namespace
} // namespace zendra::test
