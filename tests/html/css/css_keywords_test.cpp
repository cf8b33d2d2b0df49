/*
 * Checks the semicolon-separated keyword lists kept for each property and the lookup that turns a
 * word into its zero-based position. GetPropertyKeywords supplies the list for a property id and
 * KeywordPosition searches it, so a row in the first test depends on both. Adding or removing an
 * entry ahead of a listed keyword shifts its position and fails that row. The second test covers
 * list sizes, ids without a list and the matching rules.
 */
#include "css_keywords.h"

#include <gtest/gtest.h>

#include "string_id.h"

namespace zendra {
namespace {

// Keyword indices are stored by number, so every list is pinned position by position.
TEST(CssKeywords, EveryListByPosition) {
    struct Row {
        int32_t property;
        const char *keyword;
        int32_t index;
    } rows[] = {
        {zsid_display, "none", 0},
        {zsid_display, "inline", 2},
        {zsid_display, "list-item", 5},
        {zsid_display, "inline-text", 15},
        {zsid_display, "flex", 16},
        {zsid_display, "grid", 18},
        {zsid_display, "flow-root", 20},
        {zsid_visibility, "collapse", 2},
        {zsid_user_select, "all", 3},
        {zsid_position, "sticky", 4},
        {zsid_float, "right", 2},
        {zsid_clear, "both", 3},
        {zsid_overflow, "no-content", 5},
        {zsid_overflow_x, "auto", 3},
        {zsid_appearance, "textarea", 15},
        {zsid_appearance, "meter", 8},
        {zsid_box_sizing, "border-box", 1},
        {zsid_text_align, "-webkit-right", 6},
        {zsid_vertical_align, "text-bottom", 7},
        {zsid_text_transform, "lowercase", 3},
        {zsid_white_space, "pre-wrap", 4},
        {zsid_font_style, "italic", 1},
        {zsid_font_variant, "titling-caps", 6},
        {zsid_font_weight, "lighter", 3},
        {zsid_list_style_type, "disc", 2},
        {zsid_list_style_type, "upper-roman", 20},
        {zsid_list_style_position, "outside", 1},
        {zsid_border_left_style, "outset", 9},
        {zsid_border_right_style, "solid", 4},
        {zsid_border_top_style, "hidden", 1},
        {zsid_border_bottom_style, "double", 5},
        {zsid_border_collapse, "separate", 1},
        {zsid_table_layout, "fixed", 1},
        {zsid_background_attachment, "fixed", 1},
        {zsid_background_repeat, "no-repeat", 3},
        {zsid_background_clip, "content-box", 2},
        {zsid_background_origin, "padding-box", 1},
        {zsid_flex_direction, "column-reverse", 3},
        {zsid_flex_wrap, "wrap-reverse", 2},
        {zsid_justify_content, "stretch", 11},
        {zsid_justify_content, "space-evenly", 10},
        {zsid_align_content, "space-evenly", 8},
        {zsid_align_items, "flex-end", 10},
        {zsid_align_self, "baseline", 3},
        {zsid_justify_items, "self-start", 7},
        {zsid_justify_self, "center", 4},
        {zsid_caption_side, "bottom", 1},
        {zsid_overflow_wrap, "anywhere", 2},
        {zsid_text_decoration_style, "wavy", 4},
        {zsid_text_emphasis_position, "right", 3},
    };
    // A mismatch does not stop the loop, so one run shows every row that a changed list has
    // shifted.
    for (const Row &r : rows)
        EXPECT_EQ(KeywordPosition(r.keyword, GetPropertyKeywords(r.property)), r.index)
            << IdToString(r.property) << " " << r.keyword;
}

TEST(CssKeywords, ListsAndLookups) {
    // Separators are counted, so 20 of them mean 21 keywords. That makes flow-root at 20 the last
    // word of display, and stretch at 11 the last of justify-content.
    std::string_view lists[] = {GetPropertyKeywords(zsid_display), GetPropertyKeywords(zsid_justify_content)};
    EXPECT_EQ(std::count(lists[0].begin(), lists[0].end(), ';'), 20);
    EXPECT_EQ(std::count(lists[1].begin(), lists[1].end(), ';'), 11);
    // A property without keywords and an id outside the table both give an empty list, not an
    // error.
    EXPECT_TRUE(GetPropertyKeywords(zsid_width).empty());
    EXPECT_TRUE(GetPropertyKeywords(-1).empty());
    EXPECT_TRUE(GetPropertyKeywords(100000).empty());
    // Letter case is ignored, but the whole word must match, so fix does not find fixed.
    EXPECT_EQ(KeywordPosition("Fixed", "scroll;fixed"), 1);
    EXPECT_EQ(KeywordPosition("fix", "scroll;fixed"), -1);
    // An empty word is never found, even though the list has an empty entry at position 1.
    EXPECT_EQ(KeywordPosition("", "scroll;;fixed"), -1);
}

} // namespace
} // namespace zendra
