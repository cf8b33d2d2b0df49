#include "user_agent_sheet.h"

#include <gtest/gtest.h>

#include <set>

#include "css_stylesheet.h"
#include "css_tokenizer.h"
#include "dom_startup.h"
#include "string_id.h"

namespace zendra {
namespace {

class UserAgentSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZendraDomStartup(); }
};

TEST_F(UserAgentSheet, EverySelectorIsKept) {
    TZendraStylesheet sheet;
    sheet.ParseText(UserAgentStyleSheet(), "", 0, nullptr, true);
    // The sheet's 89 rules name 139 selectors between them.
    EXPECT_EQ(sheet.Styles.size(), 89u);
    EXPECT_EQ(sheet.Selectors.size(), 139u);
    sheet.SortSelectors();
    EXPECT_EQ(sheet.SelectorsByTag(zsid_p).size(), 1u);
    const TZendraStyle &p = *sheet.SelectorsByTag(zsid_p).front().Selector->Style;
    EXPECT_EQ(p.GetProperty(zsid_margin_top).Kind, pkLength);
    EXPECT_EQ(p.GetProperty(zsid_margin_top).Length.Units, cssUnitsEm);
    EXPECT_EQ(p.GetProperty(zsid_margin_top).Length.Value, 1);
}

// Three declarations of the sheet hold values the declared style cannot store, so they are
// dropped as any value that does not fit its property is; every other declaration is stored.
TEST_F(UserAgentSheet, ExactlyThreeDeclarationsAreDropped) {
    std::set<std::string> dropped;
    size_t declarations = 0;
    for (const auto &rule : ParseRawRules(TokenizeCss(UserAgentStyleSheet()), true)) {
        TZendraCssRawDeclarationList list;
        TZendraCssRawRuleList nested;
        ParseRawDeclarations(rule->Block->Children, list, nested);
        for (const TZendraCssRawDeclaration &d : list) {
            ++declarations;
            std::string text = d.Name + ": " + TokensToText(d.Value, 0, -1, false);
            TZendraStyle style;
            style.ParseDeclarations(text, "");
            if (style.Properties.empty())
                dropped.insert(text);
        }
    }
    EXPECT_EQ(declarations, 197u);
    EXPECT_EQ(dropped, (std::set<std::string>{"vertical-align: -0.2em", "color: initial", "text-shadow: none"}));
}

} // namespace
} // namespace zendra
