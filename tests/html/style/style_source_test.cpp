// The style room on its own: a source and a host of a few lines, no document model, compute
// inherited and resolved values, ask the host for the pass's defaults once, for fonts by their
// description and for the pictures that values name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "css_style.h"
#include "zendra_css_properties.h"

namespace zendra::test {
namespace {

struct Host : TZendraStyleHost {
    int DefaultsAsked = 0;
    std::vector<std::string> Fonts, Images;
    void GetStyleDefaults(TZendraLengthContext &context) override {
        ++DefaultsAsked;
        context.Media.Width = 1000;
        context.DefaultFontSize = 20;
        context.DefaultFontName = "sans-serif";
    }
    void *GetFont(const TZendraFontDescription &d, TZendraFontMetrics &metrics) override {
        Fonts.push_back(d.Family + " " + std::to_string(static_cast<int>(d.Size)) + " " + std::to_string(d.Weight));
        metrics = {};
        metrics.Size = d.Size;
        metrics.Height = d.Size * 1.25f;
        metrics.XHeight = metrics.ChWidth = d.Size / 2;
        return this;
    }
    void LoadStyleImage(std::string_view url, std::string_view baseUrl) override {
        Images.push_back(std::string(baseUrl) + std::string(url));
    }
};

struct Node : TZendraStyleSource {
    Node(Host *host, Node *parent, std::string_view declarations) : StyleHost(host), Parent(parent) {
        Declared.ParseDeclarations(declarations, "base/");
    }
    TZendraStyle *GetDeclarations() override { return &Declared; }
    const TZendraStyleSource *GetStyleParent() const override { return Parent; }
    const TZendraCssProperties &GetComputedStyle() const override { return Computed; }
    bool HasReplacedContent() const override { return false; }
    TZendraStyleHost *GetStyleHost() const override { return StyleHost; }
    void Compute() {
        TZendraStylePassScope pass(*this);
        Computed.Compute(*this);
    }

    Host *StyleHost;
    Node *Parent;
    TZendraStyle Declared;
    TZendraCssProperties Computed;
};

TEST(StyleSource, ComputesFromTheSourceAndAsksTheHost) {
    Host host;
    Node root(&host, nullptr, "font-size:10px;color:red;display:inline");
    Node child(&host, &root, "font-weight:bolder;width:2em;height:3rem;margin-left:10vw;background-image:url(a.png)");
    root.Compute();
    {
        TZendraStylePassScope pass(root); // one pass over both
        root.Computed.Compute(root);
        child.Computed.Compute(child);
    }
    EXPECT_EQ(root.Computed.Display, cdBlock); // the root is blockified
    EXPECT_FLOAT_EQ(child.Computed.FontSize(), 10);
    EXPECT_EQ(child.Computed.Color.R, 255); // inherited
    EXPECT_FLOAT_EQ(child.Computed.FontWeight.Value, 700);
    EXPECT_FLOAT_EQ(child.Computed.Width.Value, 20);
    EXPECT_FLOAT_EQ(child.Computed.Height.Value, 30); // rem counts in the root's size
    EXPECT_FLOAT_EQ(child.Computed.Margin.Left.Value, 100);
    EXPECT_EQ(child.Computed.FontFamily, "sans-serif");
    EXPECT_EQ(child.Computed.FontHandle, &host);
    EXPECT_FLOAT_EQ(child.Computed.FontMetrics.Height, 12.5f);
    EXPECT_EQ(host.Fonts.back(), "sans-serif 10 700");
    ASSERT_EQ(host.Images.size(), 1u);
    EXPECT_EQ(host.Images[0], "base/a.png");
    // The root asks on its own each time it computes; the pass asks once for both.
    EXPECT_EQ(host.DefaultsAsked, 4);
}

TEST(StyleSource, WithoutAHostTheMetricsFollowTheSizeAndNothingIsAsked) {
    Node node(nullptr, nullptr, "font-size:20px;background-image:url(a.png)");
    node.Compute();
    EXPECT_EQ(node.Computed.FontHandle, nullptr);
    EXPECT_FLOAT_EQ(node.Computed.FontMetrics.Height, 20);
    EXPECT_FLOAT_EQ(node.Computed.FontMetrics.XHeight, 10);
}

} // namespace
} // namespace zendra::test
