// Mouse, wheel and focus input on a laid-out page: hover chains, presses and clicks, blur, Tab
// with and without wrap, wheel scrolling, and :focus-within following the focus.
#include "../layout/layout_test_support.h"

namespace zendra::test {
namespace {

// Logs hover notices, cursors, clicks, focus and blur in order.
class TEventHost : public TRecordingContainer {
public:
    std::vector<std::string> Log;
    void SetCursor(std::string_view name) override { Log.push_back("cursor " + std::string(name)); }
    void OnElementHover(TZendraElement &e, bool leaving) override {
        Log.push_back((leaving ? "leave " : "enter ") + e.GetAttribute("id", e.GetTagName()));
    }
    bool OnElementClick(TZendraElement &e) override {
        Log.push_back("click " + e.GetAttribute("id", e.GetTagName()));
        return true;
    }
    TZendraElement *CreateElement(std::string_view tag, const TZendraAttributeMap &, TZendraDocument &d) override;
};

// A focusable element; it sets the focus on itself when pressed, as fields do.
class TFocusable : public TZendraHtmlTag {
public:
    TFocusable(TZendraDocument *document, TEventHost &host) : TZendraHtmlTag(document), Host(host) {}
    TEventHost &Host;
    bool IsFocusable() const override { return true; }
    void OnFocus() override { Host.Log.push_back("focus " + Attr("id")); }
    void OnBlur() override { Host.Log.push_back("blur " + Attr("id")); }
    bool OnLButtonDown() override {
        Document->SetFocusedElement(this);
        return TZendraHtmlTag::OnLButtonDown();
    }
    bool OnKeyDown(uint16_t key, uint32_t shift) override {
        Host.Log.push_back("key " + std::to_string(key) + "/" + std::to_string(shift));
        return true;
    }
};

TZendraElement *TEventHost::CreateElement(std::string_view tag, const TZendraAttributeMap &, TZendraDocument &d) {
    return tag == "input" ? new TFocusable(&d, *this) : nullptr;
}

class DocumentEventsTest : public LayoutTest {
protected:
    void TearDown() override { Document.reset(); } // before its host goes
    // Each block is 100 x 20 at x 0 unless the page says otherwise.
    TZendraDocument &Page(std::string body) {
        Document = TZendraDocument::CreateFromString(
            "<!DOCTYPE html><style>div{height:20px;width:100px} input{display:block;height:20px}</style><body>" +
                std::move(body),
            &Events, std::string(kMasterSheet) + " body{margin:0}", {});
        RenderDocument(*Document, 800);
        Events.Log.clear();
        return *Document;
    }
    std::string States(std::string_view id) {
        auto *tag = AsHtmlTag(Element(id));
        std::string text;
        for (auto [pseudo, name] : {std::pair{zsid_hover, "hover"},
                                    {zsid_active, "active"},
                                    {zsid_focus, "focus"},
                                    {zsid_focus_within, "within"}})
            if (tag->HasPseudoClass(pseudo))
                text += (text.empty() ? "" : " ") + std::string(name);
        return text.empty() ? "-" : text;
    }
    TEventHost Events;
};

TEST_F(DocumentEventsTest, HoverFollowsTheChainOfTheElementUnderTheMouse) {
    TZendraDocument &d = Page("<style>#b:hover{color:rgb(1,2,3)}</style>"
                              "<div id=a><div id=c style='width:50px;height:10px'></div></div><div id=b></div>");
    struct TStep {
        float X, Y;
        bool Changed;
        const char *A, *C, *B;
        std::vector<std::string> Log;
    };
    const TStep steps[] = {
        {10, 5, true, "hover", "hover", "-", {"enter c", "cursor auto"}},
        {10, 5, false, "hover", "hover", "-", {"cursor auto"}}, // no change, the cursor again
        {70, 5, true, "hover", "-", "-", {"leave c", "enter a", "cursor auto"}},
        {10, 25, true, "-", "-", "hover", {"leave a", "enter b", "cursor auto"}},
        {500, 500, true, "-", "-", "-", {"leave b", "cursor auto"}}, // off the page
    };
    for (const TStep &s : steps) {
        Events.Log.clear();
        EXPECT_EQ(d.OnMouseMove(s.X, s.Y, s.X, s.Y), s.Changed) << s.X << "," << s.Y;
        EXPECT_EQ(States("a"), s.A) << s.X << "," << s.Y;
        EXPECT_EQ(States("c"), s.C) << s.X << "," << s.Y;
        EXPECT_EQ(States("b"), s.B) << s.X << "," << s.Y;
        EXPECT_EQ(Events.Log, s.Log) << s.X << "," << s.Y;
    }
    EXPECT_EQ(d.Hovered, nullptr);
    // A rule on :hover restyles the element and asks for a new layout.
    RenderDocument(d, 800);
    d.OnMouseMove(10, 25, 10, 25);
    EXPECT_EQ(Element("b")->Css().Color.R, 1);
    EXPECT_TRUE(d.Dirty);
}

TEST_F(DocumentEventsTest, LeavingTheViewClearsHoverAndReleasesThePress) {
    TZendraDocument &d = Page("<div id=a></div>");
    d.OnMouseMove(5, 5, 5, 5);
    d.OnLButtonDown(5, 5, 5, 5);
    EXPECT_EQ(States("a"), "hover active");
    Events.Log.clear();
    EXPECT_TRUE(d.OnMouseLeave());
    EXPECT_EQ(States("a"), "-");
    EXPECT_EQ(d.Pressed, nullptr);
    EXPECT_EQ(Events.Log, (std::vector<std::string>{"leave a", "cursor auto"})); // no click
}

TEST_F(DocumentEventsTest, ClickRules) {
    struct TCase {
        float DownY, UpY;
        std::vector<std::string> Log;
    };
    // a holds the field f; b is a's sibling.
    const TCase cases[] = {
        {5, 5, {"focus f", "click f"}},  // press and release on the field
        {5, 30, {"focus f", "click a"}}, // released on its ancestor: a click there
        {30, 5, {"click f"}},            // pressed on the ancestor, released on the field
        {5, 50, {"focus f"}},            // released on a sibling: no click on either
        {50, 50, {"click b"}},
    };
    for (const TCase &c : cases) {
        TZendraDocument &d = Page("<div id=a style='height:40px'><input id=f></div><div id=b></div>");
        EXPECT_TRUE(d.OnLButtonDown(10, c.DownY, 10, c.DownY));
        d.OnLButtonUp(10, c.UpY, 10, c.UpY);
        EXPECT_EQ(Events.Log, c.Log) << c.DownY << " -> " << c.UpY;
        EXPECT_EQ(d.Pressed, nullptr);
        EXPECT_EQ(States("a").find("active"), std::string::npos) << "no :active is left";
    }
}

TEST_F(DocumentEventsTest, APressOnSomethingElseBlursTheFocusedField) {
    TZendraDocument &d = Page("<form id=w><input id=f></form><div id=b></div>");
    d.OnLButtonDown(10, 5, 10, 5);
    EXPECT_EQ(d.GetFocusedElement(), Element("f"));
    EXPECT_EQ(States("f"), "active focus within");
    EXPECT_EQ(States("w"), "active within"); // :focus-within follows the focus up the tree
    EXPECT_TRUE(d.OnKeyDown(0x41, 4));       // keys reach the focused element
    d.OnLButtonUp(10, 5, 10, 5);
    d.OnLButtonDown(10, 25, 10, 25);
    EXPECT_EQ(d.GetFocusedElement(), nullptr);
    EXPECT_EQ(States("f"), "-");
    EXPECT_EQ(States("w"), "-");
    EXPECT_EQ(Events.Log, (std::vector<std::string>{"focus f", "key 65/4", "click f", "blur f"}));
    EXPECT_FALSE(d.OnKeyDown(0x41, 0)); // nothing focused
}

TEST_F(DocumentEventsTest, TabMovesTheFocusInDocumentOrder) {
    TZendraDocument &d =
        Page("<input id=f1><div style='display:none'><input id=hidden></div><input id=f2><input id=f3>");
    struct TStep {
        bool Forward, Wrap, Result;
        const char *Focused;
    };
    const TStep steps[] = {
        {true, false, true, "f1"},  {true, false, true, "f2"},
        {true, false, true, "f3"},  {true, false, false, "f3"}, // the last one without wrap: the page is left
        {true, true, true, "f1"},   {false, false, false, "f1"},
        {false, true, true, "f3"},  {false, false, true, "f2"}, // the hidden field in between is never taken
        {false, false, true, "f1"},
    };
    for (const TStep &s : steps) {
        EXPECT_EQ(s.Forward ? d.FocusNext(s.Wrap) : d.FocusPrevious(s.Wrap), s.Result) << s.Focused;
        ASSERT_NE(d.GetFocusedElement(), nullptr);
        EXPECT_EQ(d.GetFocusedElement()->GetAttribute("id", {}), s.Focused);
    }
    d.SetFocusedElement(nullptr);
    EXPECT_TRUE(d.FocusPrevious(false)); // from the end when nothing is focused
    EXPECT_EQ(d.GetFocusedElement(), Element("f3"));
}

TEST_F(DocumentEventsTest, TheWheelScrollsTheNearestBoxThatCan) {
    TZendraDocument &d = Page("<div id=v style='overflow:auto;height:50px'><div id=t style='height:200px'></div></div>"
                              "<div id=h style='overflow:auto;height:50px;width:100px'>"
                              "<div id=w style='width:300px;height:10px'></div></div>");
    RenderDocument(d, 800);
    ASSERT_NE(Box("v").ScrollView, nullptr);
    EXPECT_TRUE(d.OnMouseWheel(10, 10, -240));
    EXPECT_EQ(Box("v").ScrollView->GetScrollY(), 80);
    EXPECT_TRUE(d.OnMouseWheel(10, 10, 120));
    EXPECT_EQ(Box("v").ScrollView->GetScrollY(), 40);
    // Cannot scroll vertically either way: horizontally instead.
    EXPECT_TRUE(d.OnMouseWheel(10, 55, -240));
    EXPECT_EQ(Box("h").ScrollView->GetScrollX(), 80);
    EXPECT_FALSE(d.OnMouseWheel(10, 500, -120)); // nothing under the point
}

} // namespace
} // namespace zendra::test
