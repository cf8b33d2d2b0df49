// Finding the element a fragment names: by id, with the quirks-mode case folding, or by name.
#include "dom_test_support.h"

namespace zendra::test {
namespace {

class AnchorsTest : public DomTest {};

TEST_F(AnchorsTest, FragmentsFindIdsThenNames) {
    struct TCase {
        bool Quirks;
        const char *Name;
        const char *Found; // the element's "data-k" attribute, or "-"
    };
    const TCase cases[] = {
        {false, "Top", "id"},   {false, "top", "lower"}, {false, "TOP", "-"}, // exact in standards mode
        {true, "TOP", "id"},    {true, "top", "id"},                          // quirks mode folds both
        {false, "n", "name"},   {false, "N", "-"},                            // a name attribute matches exactly
        {false, "both", "id2"},                                               // an id before a name of the same text
        {false, "", "-"},
    };
    for (const TCase &c : cases) {
        auto d = Build(std::string(c.Quirks ? "" : "<!DOCTYPE html>") +
                       "<a name=both data-k=name2></a><p id=Top data-k=id></p><p id=top data-k=lower></p>"
                       "<a name=n data-k=name></a><p id=both data-k=id2></p>");
        TZendraElement *e = d->FindAnchor(c.Name);
        EXPECT_EQ(e ? e->GetAttribute("data-k", {}) : "-", c.Found) << c.Quirks << " " << c.Name;
    }
}

} // namespace
} // namespace zendra::test
