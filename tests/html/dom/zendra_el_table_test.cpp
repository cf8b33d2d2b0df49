/*
 * Checks tables from markup to boxes: which children get a box, how table attributes turn into
 * declarations on the table and its cells, and how stray table parts are wrapped in anonymous
 * elements. Attribute tests read declared values as strings; layout tests walk the render items
 * down from an element. The last test repeats hover, refresh and rebuild, since anonymous elements
 * live only until the next rebuild.
 */
#include "css_keywords.h"
#include "dom_test_support.h"
#include "zendra_el_table.h"
#include "zendra_render_item.h"

namespace zendra::test {
namespace {

class TableTest : public DomTest {
protected:
    // Gives a keyword as Declared prints it: the letter k and the word's position in the
    // property's keyword list, so position 3 reads k3.
    static std::string Keyword(int32_t propertyId, std::string_view word) {
        return std::to_string(KeywordPosition(word, GetPropertyKeywords(propertyId))).insert(0, 1, 'k');
    }
};

TEST_F(TableTest, ChildrenTheParserPutsIntoATableStayOutOfItsLayout) {
    // The parser leaves these elements directly inside the table and adds a tbody around the bare
    // tr, which is why tbody ends the list below.
    auto document = Build("<!DOCTYPE html><table id=tb><style>p{color:red}</style><script>x</script>"
                          "<template>t</template><form></form><input type=hidden><!-- c --><tr><td>x</table>"
                          "<p id=t>p</p>");
    TZendraHtmlTag *table = Find(*document, "tb");
    std::vector<std::string> kept;
    for (TZendraElement *child : table->Children) {
        EXPECT_EQ(child->Parent, table);
        if (child->IsNonElement())
            continue;
        kept.push_back(child->GetTagName());
        // Everything but the tbody must compute to display none, or it would get a box and the
        // table box more than one child.
        if (child->GetTagId() != zsid_tbody) {
            EXPECT_EQ(child->Css().Display, cdNone) << child->GetTagName();
        }
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"style", "script", "template", "form", "input", "tbody"}));
    EXPECT_EQ(Declared(*Find(*document, "t"), zsid_color), "rgb(255,0,0)"); // the style element still counts
    TZendraRenderItem *box = table->GetRenderItem();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->Children.size(), 1u);
    EXPECT_EQ(box->Children[0]->Element->GetTagId(), zsid_tbody);
    EXPECT_FALSE(box->Children[0]->Element->Anonymous);
}

TEST_F(TableTest, AttributesBecomeHintsOfTheTableAndItsCells) {
    const std::string none = Keyword(zsid_border_top_style, "none"), inset = Keyword(zsid_border_top_style, "inset"),
                      solid = Keyword(zsid_border_top_style, "solid");
    // A border value that is not a number counts as 1 and gives the cells inset borders, while 0
    // gives them none. With rules=rows a cell gets top borders but no left ones, and rules=groups
    // leaves cells alone. A dash means nothing is declared.
    struct Row {
        const char *Table;
        const char *Id;
        int32_t Property;
        std::string Expected;
    } rows[] = {
        {"border=0", "tb", zsid_border_top_width, "0"},
        {"border=0", "c", zsid_border_top_style, none},
        {"border=x", "tb", zsid_border_top_width, "1"},
        {"border=x", "c", zsid_border_top_style, inset},
        {"", "c", zsid_border_top_style, "-"},
        {"rules=rows", "tb", zsid_border_collapse, Keyword(zsid_border_collapse, "collapse")},
        {"rules=rows", "c", zsid_border_top_style, solid},
        {"rules=rows", "c", zsid_border_left_style, "-"},
        {"rules=groups", "c", zsid_border_top_style, "-"},
        {"cellpadding=6", "c", zsid_padding_left, "6"},
        {"cellspacing=5", "tb", zsid__zendra_border_spacing_x, "5"},
        {"", "h", zsid_text_align, Keyword(zsid_text_align, "center")},
        {"", "c", zsid_text_align, Keyword(zsid_text_align, "left")},
    };
    for (const Row &row : rows) {
        auto document =
            Build(std::string("<!DOCTYPE html><table id=tb ") + row.Table + "><tr><th id=h>h<td id=c>c</table>");
        EXPECT_EQ(Declared(*Find(*document, row.Id), row.Property), row.Expected) << row.Table << " " << row.Id;
    }
}

TEST_F(TableTest, HintsStillBeatTheMasterSheetAfterARestyle) {
    auto document = Build("<!DOCTYPE html><table id=tb cellpadding=6><tr><td id=c>c</table>",
                          "td{padding:1px} td:hover{color:red}");
    TZendraHtmlTag *cell = Find(*document, "c");
    EXPECT_EQ(Declared(*cell, zsid_padding_left), "6");
    ASSERT_TRUE(cell->OnMouseOver());
    ASSERT_TRUE(document->Root->RefreshStyles());
    EXPECT_EQ(Declared(*cell, zsid_color), "rgb(255,0,0)");
    // The restyle applies the td rule with its 1px again, so the cellpadding hint has to be
    // applied after it once more.
    EXPECT_EQ(Declared(*cell, zsid_padding_left), "6");
}

TEST_F(TableTest, StrayTablePartsGetAnonymousBoxes) {
    auto document = Build("<!DOCTYPE html><div id=d><span id=r style='display:table-row'>text</span></div>"
                          "<table id=tb><caption id=cap>c</caption><tr><td>x</table>");
    // A row needs a table and a row group above it and a cell below. The walk goes down through
    // the anonymous table and its group to the span, which is the row itself, and ends at the
    // anonymous cell around the text.
    TZendraRenderItem *div = Find(*document, "d")->GetRenderItem();
    ASSERT_EQ(div->Children.size(), 1u);
    TZendraRenderItem *table = div->Children[0].get();
    EXPECT_TRUE(table->Element->Anonymous);
    EXPECT_EQ(table->Element->Css().Display, cdTable);
    ASSERT_EQ(table->Children.size(), 1u);
    TZendraRenderItem *group = table->Children[0].get();
    EXPECT_EQ(group->Element->Css().Display, cdTableRowGroup);
    ASSERT_EQ(group->Children.size(), 1u);
    TZendraRenderItem *row = group->Children[0].get();
    EXPECT_EQ(row->Element, Find(*document, "r"));
    ASSERT_EQ(row->Children.size(), 1u);
    TZendraRenderItem *cell = row->Children[0].get();
    EXPECT_TRUE(cell->Element->Anonymous);
    EXPECT_EQ(cell->Element->Css().Display, cdTableCell);
    EXPECT_EQ(cell->Element->GetDescription(), "table_cell [html_tag]");
    // The real table needs no wrapper: the caption's own element is its first box.
    TZendraRenderItem *realTable = Find(*document, "tb")->GetRenderItem();
    EXPECT_EQ(realTable->Children[0]->Element, Find(*document, "cap"));
}

// Hover and focus on an anonymous cell inside an anonymous row, then rebuild, again and again:
// every anonymous element goes at each rebuild (the list does not grow) and nothing keeps
// pointing at one, so the hover walk up from the cell never meets a freed row.
TEST_F(TableTest, RebuildsDeleteEveryAnonymousElement) {
    auto document = Build("<!DOCTYPE html><div><span style='display:table-row'>a b</span>"
                          "<span style='display:table-cell'>c</span><span style='display:table-row-group'>d</span>"
                          "</div>",
                          "span:hover{color:red}");
    const size_t elements = document->Elements.size();
    for (int round = 0; round < 50; ++round) {
        TZendraElement *anonymousCell = nullptr;
        // Both the cell and its parent must be anonymous. The table-row-group span provides that,
        // as its text needs a row and a cell; the cell made inside the table-row span has a real
        // parent.
        for (const auto &element : document->Elements)
            if (element->Anonymous && element->Css().Display == cdTableCell && element->Parent->Anonymous)
                anonymousCell = element.get();
        ASSERT_NE(anonymousCell, nullptr);
        document->Hovered = document->Focused = anonymousCell;
        anonymousCell->OnMouseOver();
        document->Root->RefreshStyles();
        document->RebuildRenderTree();
        EXPECT_EQ(document->Hovered, nullptr);
        EXPECT_EQ(document->Focused, nullptr);
        EXPECT_EQ(document->Elements.size(), elements);
        // The rebuild has deleted the old cell, so the pointer is dropped and the new tree
        // searched for its successor.
        anonymousCell = nullptr;
        for (const auto &element : document->Elements)
            if (element->Anonymous && element->Css().Display == cdTableCell && element->Parent->Anonymous)
                anonymousCell = element.get();
        ASSERT_NE(anonymousCell, nullptr);
        // Leaving through the new cell takes the hover off the real span above it, so the next
        // round starts without hover.
        anonymousCell->OnMouseLeave();
        document->Root->RefreshStyles();
    }
}

} // namespace
} // namespace zendra::test
