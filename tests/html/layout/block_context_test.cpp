#include "layout_test_support.h"

namespace zendra::test {
namespace {

class BlockContext : public LayoutTest {};

TEST_F(BlockContext, Smoke) {
    Layout(R"(<body style="margin:0"><div id=a style="margin-bottom:30px;height:10px"></div><div id=b style="margin-top:20px;height:10px"></div></body>)");
    EXPECT_EQ(BorderRect("a"), "0,0 800x10");
    EXPECT_EQ(BorderRect("b"), "0,40 800x10");
}

} // namespace
} // namespace zendra::test
