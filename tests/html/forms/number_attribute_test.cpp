// The numbers of progress, meter and range attributes.
#include <gtest/gtest.h>

#include <string>

#include "number_attribute.h"

namespace zendra {
namespace {

TEST(NumberAttributeTest, LeadingDigitsAndStopsOnly) {
    struct TCase {
        std::string Text;
        bool Read;
        float Value;
    };
    const TCase cases[] = {
        {" 50% ", true, 50},
        {"1e3", true, 1},
        {"\t.5\n", true, 0.5f},
        {"7.", true, 7},
        {"-1", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"1.2.3", false, 0},
        {".", false, 0},
        {"+3", false, 0},
        // A digit run too long for a number is no number: no infinite geometry comes of it.
        {std::string(400, '9'), false, 0},
        {std::string(40, '9'), false, 0},
    };
    for (const TCase &c : cases) {
        float value = 0;
        EXPECT_EQ(ParseAttributeNumber(c.Text, value), c.Read) << c.Text;
        if (c.Read) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
}

} // namespace
} // namespace zendra
