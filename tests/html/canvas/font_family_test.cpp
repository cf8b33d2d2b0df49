// Family resolution against a fixed set of installed families, with the generic and legacy tables.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "font_family.h"

namespace zendra {
namespace {

// Checks how a comma-separated family list is turned into one family name, without asking the
// system which fonts it has. TInstalled holds a fixed set of families and hands ResolveFontFamily
// a callback that answers from it and notes each question. The generic and legacy name tables are
// also checked directly.
struct TInstalled {
    std::set<std::string> Families;
    std::vector<std::string> Asked;
    // The callback captures this, so it must not be used after its TInstalled is gone.
    TZendraFamilyInstalled Test() {
        return [this](const std::string &family) {
            Asked.push_back(family);
            return Families.count(family) != 0;
        };
    }
};

TEST(FontFamily, ResolvesTheFirstInstalledEntryThroughTheGenericAndLegacyTables) {
    const std::set<std::string> windows = {"Segoe UI", "Arial", "Times New Roman", "Consolas", "Courier New"};
    const struct {
        const char *List;
        std::set<std::string> Installed;
        const char *Expected;
    } cases[] = {
        {"'Segoe UI', serif", windows, "Segoe UI"},
        {"helvetica", {"Arial"}, "Arial"},
        {"sans-serif", windows, "Segoe UI"},
        {"monospace", windows, "Consolas"},
        {"serif", windows, "Times New Roman"},
        {"Courier, monospace", windows, "Courier New"},
        {"\"No Such\" , times", windows, "Times New Roman"},
        {"No Such Family", {}, "Arial"},
        {"No Such Family", {"Segoe UI"}, "Segoe UI"},
        {"  \t\"Consolas\"  ", windows, "Consolas"},
        {"SANS-SERIF", windows, "Segoe UI"},
        {"x, , Arial", windows, "Arial"},
    };
    // "Courier, monospace" gives Courier New: the legacy name of the first entry is installed, so
    // the generic second entry never gets its turn.
    for (const auto &c : cases) {
        TInstalled installed{c.Installed, {}};
        EXPECT_EQ(ResolveFontFamily(c.List, installed.Test()), c.Expected) << c.List;
    }
}

TEST(FontFamily, AnEmptyListAsksAboutNoEntryAndFallsBack) {
    TInstalled installed{{}, {}};
    EXPECT_EQ(ResolveFontFamily("", installed.Test()), "Arial");
    // Segoe UI is asked about and is not installed; Arial is then returned without being asked
    // about.
    EXPECT_EQ(installed.Asked, std::vector<std::string>{"Segoe UI"}) << "only the fallback is asked about";
}

TEST(FontFamily, MapsOnlyTheNamesOfItsTables) {
    EXPECT_EQ(MapGenericFontFamily("Cursive"), "Comic Sans MS");
    EXPECT_EQ(MapGenericFontFamily("fantasy"), "Impact");
    EXPECT_EQ(MapGenericFontFamily("system-ui"), "Segoe UI");
    // The two tables differ on unknown names: this one returns its input, the legacy one an empty
    // string.
    EXPECT_EQ(MapGenericFontFamily("DejaVu Sans"), "DejaVu Sans") << "others unchanged, in their own case";
    EXPECT_EQ(MapLegacyFontName("MS Sans Serif"), "Microsoft Sans Serif");
    EXPECT_EQ(MapLegacyFontName("ms serif"), "Times New Roman");
    EXPECT_EQ(MapLegacyFontName("Arial"), "") << "not a legacy name";
}

} // namespace
} // namespace zendra
