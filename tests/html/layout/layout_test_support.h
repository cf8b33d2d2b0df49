// Helpers of the layout tests: documents built with the test host and laid out at a width, boxes
// found by element id, and a host that records every painting call in order. The layout values
// are the document's own computed style. The host's default font is 10 px with a height of 12 px
// (ascent 9, descent 3), so a normal line is 12 px high; the host measures text as bytes x 0.6 x
// the font size, so a word of n letters is 6n px wide.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../dom/test_container.h"
#include "background_layer.h"
#include "document_layout.h"
#include "dom_startup.h"
#include "layout_startup.h"
#include "render_box.h"
#include "string_id.h"
#include "zendra_el_text.h"
#include "zendra_html_tag.h"

namespace zendra::test {

// An image or control whose intrinsic size is its data-w and data-h attributes.
class TTestImage : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;

    bool IsReplaced() const override { return true; }
    void GetContentSize(TZendraSizeF &size, float) override {
        size.Width = std::strtof(GetAttribute("data-w", "0").c_str(), nullptr);
        size.Height = std::strtof(GetAttribute("data-h", "0").c_str(), nullptr);
    }
};

// Records every painting call of the host, and the elements drawn, as lines of text.
class TRecordingContainer : public TTestContainer {
public:
    bool Transforms = true;

    TRecordingContainer() { DefaultFontSize = 10; }
    // Fonts of size s are 1.2 s high: ascent 0.9 s, descent 0.3 s.
    void *CreateFont(const TZendraFontDescription &description, TZendraDocument &document,
                     TZendraFontMetrics &metrics) override {
        void *font = TTestContainer::CreateFont(description, document, metrics);
        metrics.Height = description.Size * 1.2f;
        metrics.Ascent = description.Size * 0.9f;
        metrics.Descent = description.Size * 0.3f;
        metrics.ComputeShifts();
        return font;
    }
    // Text is measured as 0.6 x the font size a byte.
    float TextWidth(std::string_view text, void *font) override {
        const TZendraFontDescription *d = FontOf(font);
        return d ? static_cast<float>(text.size()) * d->Size * 3 / 5 : 0;
    }

    static std::string Rect(const TZendraPosition &r) {
        char text[96];
        std::snprintf(text, sizeof text, "%.9g,%.9g %.9gx%.9g", r.X, r.Y, r.Width, r.Height);
        return text;
    }
    void SetClip(const TZendraPosition &r, const TZendraBorderRadii &radii) override {
        Calls.push_back("clip " + Rect(r) + (HasBorderRadius(radii) ? " rounded" : ""));
    }
    void DelClip() override { Calls.push_back("unclip"); }
    void PushLayer(float opacity) override {
        char text[32];
        std::snprintf(text, sizeof text, "layer %g", opacity);
        Calls.push_back(text);
    }
    void PopLayer() override { Calls.push_back("pop"); }
    void SaveState() override { Calls.push_back("save"); }
    void RestoreState() override { Calls.push_back("restore"); }
    void ApplyTransform(float a, float b, float c, float d, float e, float f) override {
        char text[128];
        std::snprintf(text, sizeof text, "transform %g %g %g %g %g %g", a, b, c, d, e, f);
        Calls.push_back(text);
    }
    bool SupportsTransforms() override { return Transforms; }
    TZendraElement *CreateElement(std::string_view tag, const TZendraAttributeMap &,
                                  TZendraDocument &document) override {
        return tag == "img" || tag == "input" ? new TTestImage(&document) : nullptr;
    }
    // "fill <border box>", then the clip box when it is another, and the top-left corner's radii.
    void DrawSolidFill(TZendraCanvas *, const TZendraBackgroundLayer &layer, const TZendraWebColor &) override {
        const std::string box = Rect(layer.BorderBox), clip = Rect(layer.ClipBox);
        char radii[48];
        std::snprintf(radii, sizeof radii, " r%g/%g", layer.Radii.TopLeftX, layer.Radii.TopLeftY);
        Calls.push_back("fill " + box + (clip == box ? "" : " clip " + clip) +
                        (HasBorderRadius(layer.Radii) ? radii : ""));
    }
};

class LayoutTest : public ::testing::Test {
protected:
    static constexpr const char *kMasterSheet =
        "head{display:none} html,body,div,p,ul,ol,section{display:block} li{display:list-item}"
        " br{display:inline-block} table{display:table} tbody{display:table-row-group} tr{display:table-row} "
        "td{display:table-cell}";

    static void SetUpTestSuite() {
        ZendraDomStartup();
        ZendraLayoutStartup();
    }
    void SetUp() override {
        ElementDrawer = [](TZendraElement &element, TZendraCanvas *, float x, float y, const TZendraPosition &,
                           TZendraRenderBox &box) {
            std::string id = element.GetAttribute("id", {});
            if (!Recording || id.empty())
                return;
            char text[64];
            std::snprintf(text, sizeof text, " at %g,%g", x + box.X, y + box.Y);
            Recording->Calls.push_back("draw " + id + text);
        };
        Recording = &Host;
    }
    void TearDown() override {
        ElementDrawer = nullptr;
        Recording = nullptr;
    }

    // Builds the document with its computed style and lays it out at the width.
    TZendraDocument &Layout(std::string html, float width = 800) {
        Document = TZendraDocument::CreateFromString(std::move(html), &Host, kMasterSheet, {});
        RenderDocument(*Document, width);
        return *Document;
    }

    // The calls of painting the document at (x, y).
    std::string PaintLog(float x = 0, float y = 0) {
        Host.Calls.clear();
        TZendraPosition clip;
        clip.Init(0, 0, 800, 600);
        DrawDocument(*Document, nullptr, x, y, clip);
        std::string log;
        for (const std::string &call : Host.Calls)
            log += (log.empty() ? "" : "; ") + call;
        return log;
    }
    // The id of the element at the document point (x, y), seen at (viewX, viewY) in the view.
    std::string HitAt(float x, float y, float viewX, float viewY) {
        auto &root = static_cast<TZendraRenderBox &>(*Document->RenderRoot);
        TZendraElement *found = root.HitTest(x, y, viewX, viewY, {});
        return found ? found->GetAttribute("id", found->GetTagName()) : "-";
    }
    std::string HitAt(float x, float y) { return HitAt(x, y, x, y); }

    TZendraRenderBox &Box(std::string_view id) {
        for (const auto &element : Document->Elements)
            if (element->GetAttribute("id", {}) == id && !element->RenderItems.empty())
                return static_cast<TZendraRenderBox &>(*element->RenderItems.back());
        ADD_FAILURE() << "no box for #" << id;
        static TZendraRenderBox none(nullptr, bkBlock);
        return none;
    }
    // The box of the first text node holding the text.
    TZendraRenderBox &TextBox(std::string_view text) {
        for (const auto &element : Document->Elements)
            if (auto *node = dynamic_cast<TZendraElText *>(element.get());
                node && node->Text == text && !node->RenderItems.empty())
                return static_cast<TZendraRenderBox &>(*node->RenderItems.back());
        ADD_FAILURE() << "no box for the text " << text;
        static TZendraRenderBox none(nullptr, bkBlock);
        return none;
    }
    // Where a word or blank was placed: the box of the text node holding just it, or its place in
    // the box of the text run holding it on its line. Not rendered when no box shows it.
    struct TPlacedText {
        float X = 0, Y = 0;
        bool NotRendered = true;
    };
    TPlacedText Placed(std::string_view text) {
        for (const auto &element : Document->Elements) {
            auto *node = dynamic_cast<TZendraElText *>(element.get());
            if (!node || node->RenderItems.empty())
                continue;
            if (node->Text == text) {
                const auto &box = static_cast<TZendraRenderBox &>(*node->RenderItems.back());
                return {box.X, box.Y, box.NotRendered};
            }
            if (!node->Run)
                continue;
            const std::string &painted = node->Text;
            for (size_t at = painted.find(text); at != std::string::npos; at = painted.find(text, at + 1)) {
                const size_t end = at + text.size();
                if (text != " " &&
                    ((at > 0 && painted[at - 1] != ' ') || (end < painted.size() && painted[end] != ' ')))
                    continue; // part of a longer word
                for (TZendraRenderItem *item : node->RenderItems) {
                    const auto &box = static_cast<TZendraRenderBox &>(*item);
                    if (!box.NotRendered && box.TextStart <= at && end <= std::min<size_t>(box.TextEnd, painted.size()))
                        return {box.X + node->RangeWidth(painted, box.TextStart, at), box.Y, false};
                }
                return {};
            }
        }
        ADD_FAILURE() << "no text " << text;
        return {};
    }
    TZendraElement *Element(std::string_view id) {
        for (const auto &element : Document->Elements)
            if (element->GetAttribute("id", {}) == id)
                return element.get();
        return nullptr;
    }
    // The border box in document coordinates, as "x,y wxh".
    std::string BorderRect(std::string_view id) {
        TZendraRenderBox &b = Box(id);
        TZendraPosition p = b.GetAbsolutePosition();
        p.Inflate(b.Paddings());
        p.Inflate(b.Borders());
        return TRecordingContainer::Rect(p);
    }

    static inline TRecordingContainer *Recording = nullptr;
    TRecordingContainer Host;
    std::unique_ptr<TZendraDocument> Document;
};

} // namespace zendra::test
