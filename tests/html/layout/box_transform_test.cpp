#include "layout_test_support.h"

#include <cmath>

namespace zendra::test {
namespace {

class BoxTransform : public LayoutTest {
protected:
    // Where the box's matrix sends the point, as "x,y".
    std::string Map(std::string_view id, float x, float y) {
        TZendraMatrix m;
        if (!Box(id).ComputeTransform(0, 0, m))
            return "none";
        float mx, my;
        AffineTransformPoint(m, x, y, mx, my);
        char text[48];
        std::snprintf(text, sizeof text, "%.4g,%.4g", mx + 0.0f, my + 0.0f);
        return text;
    }
};

TEST_F(BoxTransform, Matrices) {
    Layout("<div id=none style='height:10px'></div>"
           "<div id=rot style='transform:rotate(90deg);width:100px;height:20px'></div>"
           "<div id=pct style='transform:translate(50%,50%);width:100px;height:20px;padding-left:10px'></div>"
           "<div id=order style='transform:matrix(1,0,0,1,30,40) scale(2);transform-origin:0 0;"
           "width:10px;height:10px'></div>");
    EXPECT_EQ(Map("none", 1, 1), "none");
    // About the border box's centre (50, 20) for a box whose content starts at (0, 10).
    EXPECT_EQ(Map("rot", 50, 20), "50,20");
    EXPECT_EQ(Map("rot", 100, 20), "50,70");
    // Percentages of the border box (110 x 20), not the content box.
    EXPECT_EQ(Map("pct", 0, 0), "55,10");
    // The last operation acts first on points: scale, then the matrix's shift.
    const float oy = Box("order").Y;
    EXPECT_EQ(Map("order", 1, 1 + oy), "32," + std::to_string(int(42 + oy)));
}

TEST_F(BoxTransform, DegenerateMatrices) {
    struct Row {
        TZendraMatrix M;
        bool Degenerate;
    } rows[] = {
        {{1, 0, 0, 1, 0, 0}, false},
        {{0, 0, 0, 0, 0, 0}, true},
        {{2e7f, 0, 0, 1, 0, 0}, true},
        {{1, 0, 0, 1, 2e7f, 0}, true},
        {{1, 2, 2, 4, 0, 0}, true},
        {{1e-6f, 0, 0, 1e-6f, 0, 0}, false},
        {{std::nanf(""), 0, 0, 1, 0, 0}, true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(IsDegenerateMatrix(r.M), r.Degenerate) << r.M.A << " " << r.M.B << " " << r.M.E;
}

TEST_F(BoxTransform, InverseMapping) {
    Layout("<div id=s style='transform:scale(2);transform-origin:0 0;width:10px;height:10px'></div>"
           "<div id=z style='transform:scale(0);width:10px;height:10px'></div>");
    float x = 8, y = 4;
    Box("s").InverseMapPoint(x, y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 2);
    EXPECT_TRUE(Box("z").HasDegenerateTransform());
    x = y = 5;
    Box("z").InverseMapPoint(x, y);
    EXPECT_EQ(x, -1e20f);
    EXPECT_EQ(y, -1e20f);
}

} // namespace
} // namespace zendra::test
