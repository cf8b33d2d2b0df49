// Helpers of the layout tests: documents built with the test host and laid out at a width, the
// computed values layout reads taken from each element's declared style (lengths in px and %,
// keywords, numbers, transforms), boxes found by element id, and a host that records every
// painting call in order. Text is measured as the host does without a canvas: bytes x 0.6 x the
// font size, with the font size 10 px and the line height 12 px unless a test says otherwise, so
// a word of n letters is 6n px wide.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../dom/test_container.h"
#include "css_transform.h"
#include <cstdlib>
#include <sstream>
#include "document_layout.h"
#include "dom_startup.h"
#include "layout_startup.h"
#include "render_box.h"
#include "string_id.h"
#include "zendra_html_tag.h"

namespace zendra::test {

// An image whose intrinsic size is its data-w and data-h attributes.
class TTestImage : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;

    bool IsReplaced() const override { return true; }
    void GetContentSize(TZendraSizeF &size, float) const override {
        size.Width = std::strtof(GetAttribute("data-w", "0").c_str(), nullptr);
        size.Height = std::strtof(GetAttribute("data-h", "0").c_str(), nullptr);
    }
};

// Records every painting call of the host, and the elements drawn, as lines of text.
class TRecordingContainer : public TTestContainer {
public:
    std::vector<std::string> Calls;
    bool Transforms = true;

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
    TZendraElement *CreateElement(std::string_view tag, const TZendraAttributeMap &, TZendraDocument &document) override {
        return tag == "img" ? new TTestImage(&document) : nullptr;
    }
    void DrawSolidFill(TZendraCanvas *, const TZendraPosition &r, const TZendraBorderRadii &,
                       const TZendraWebColor &) override {
        Calls.push_back("fill " + Rect(r));
    }
};

class LayoutTest : public ::testing::Test {
protected:
    static constexpr const char *kMasterSheet =
        "head{display:none} html,body,div,p,ul,ol,section{display:block} li{display:list-item}"
        " table{display:table} tbody{display:table-row-group} tr{display:table-row} td{display:table-cell}";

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

    // Builds the document, computes what layout reads and lays it out at the width.
    TZendraDocument &Layout(std::string html, float width = 800) {
        Document = TZendraDocument::CreateFromString(std::move(html), &Host, kMasterSheet, {});
        ApplyLayoutStyles(*Document);
        Document->RebuildRenderTree();
        ApplyLayoutStyles(*Document); // the anonymous blocks of normalisation too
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
        p.Inflate(b.Paddings);
        p.Inflate(b.Borders);
        return TRecordingContainer::Rect(p);
    }

    static void ApplyLayoutStyles(TZendraDocument &document) {
        for (const auto &element : document.Elements)
            if (TZendraHtmlTag *tag = AsHtmlTag(element.get()))
                ComputeLayoutStyle(*tag);
    }

    static void ComputeLayoutStyle(TZendraHtmlTag &tag) {
        TZendraCssProperties &css = tag.Css;
        using P = TZendraCssProperties;
        TZendraCssLength autoLength, zero;
        autoLength.SetPredefined(0);
        zero.SetValue(0, cssUnitsPx);
        struct LengthRow {
            int32_t Id;
            TZendraCssLength *Member;
            bool Auto;
        } lengths[] = {
            {zsid_width, &css.Width, true},
            {zsid_height, &css.Height, true},
            {zsid_min_width, &css.MinWidth, true},
            {zsid_min_height, &css.MinHeight, true},
            {zsid_max_width, &css.MaxWidth, true},
            {zsid_max_height, &css.MaxHeight, true},
            {zsid_margin_left, &css.Margin.Left, false},
            {zsid_margin_right, &css.Margin.Right, false},
            {zsid_margin_top, &css.Margin.Top, false},
            {zsid_margin_bottom, &css.Margin.Bottom, false},
            {zsid_padding_left, &css.Padding.Left, false},
            {zsid_padding_right, &css.Padding.Right, false},
            {zsid_padding_top, &css.Padding.Top, false},
            {zsid_padding_bottom, &css.Padding.Bottom, false},
            {zsid_border_left_width, &css.Border.Left.Width, false},
            {zsid_border_right_width, &css.Border.Right.Width, false},
            {zsid_border_top_width, &css.Border.Top.Width, false},
            {zsid_border_bottom_width, &css.Border.Bottom.Width, false},
            {zsid_left, &css.Inset.Left, true},
            {zsid_right, &css.Inset.Right, true},
            {zsid_top, &css.Inset.Top, true},
            {zsid_bottom, &css.Inset.Bottom, true},
            {zsid_z_index, &css.ZIndexValue, true},
            {zsid_flex_basis, &css.FlexBasis, true},
        };
        for (const LengthRow &row : lengths) {
            const TZendraPropertyValue &v = tag.DeclaredStyle.GetProperty(row.Id);
            *row.Member = v.Kind == pkLength ? v.Length : row.Auto ? autoLength : zero;
        }
        css.Clear = tag.GetEnumProperty(zsid_clear, false, 0, &P::Clear);
        css.OverflowX = tag.GetEnumProperty(zsid_overflow_x, false, css.Overflow, &P::OverflowX);
        css.Visibility = tag.GetEnumProperty(zsid_visibility, true, 0, &P::Visibility);
        css.BoxSizing = tag.GetEnumProperty(zsid_box_sizing, false, 0, &P::BoxSizing);
        css.TextAlign = tag.GetEnumProperty(zsid_text_align, true, 0, &P::TextAlign);
        css.VerticalAlign = tag.GetEnumProperty(zsid_vertical_align, false, 0, &P::VerticalAlign);
        css.ListStyleType = tag.GetEnumProperty(zsid_list_style_type, true, 2, &P::ListStyleType);
        css.FlexDirection = tag.GetEnumProperty(zsid_flex_direction, false, 0, &P::FlexDirection);
        css.Opacity = tag.GetNumberProperty(zsid_opacity, false, 1, &P::Opacity);
        css.AspectRatio = tag.GetNumberProperty(zsid_aspect_ratio, false, 0, &P::AspectRatio);
        css.SetFontSize(10);
        css.FontMetrics.Size = 10;
        css.FontMetrics.Height = 12;
        css.FontMetrics.Ascent = 9;
        css.FontMetrics.Descent = 3;
        css.LineHeightPx = 12;
        css.TransformOps = ParseTransforms(tag.GetAttribute("data-transform", {}));
        std::istringstream origin(tag.GetAttribute("data-origin", "50% 50%"));
        std::string ox, oy;
        origin >> ox >> oy;
        css.TransformOriginX = ParseLength(ox);
        css.TransformOriginY = ParseLength(oy);
    }

    // "12px" or "50%" (a bare number is px).
    static TZendraCssLength ParseLength(const std::string &text) {
        TZendraCssLength length;
        length.SetValue(std::strtof(text.c_str(), nullptr),
                        !text.empty() && text.back() == '%' ? cssUnitsPercentage : cssUnitsPx);
        return length;
    }

    // A list like "translate(10px,50%) scale(2,2) rotate(90) skew(10,0) matrix(1,0,0,1,30,40)".
    static TZendraTransformOps ParseTransforms(const std::string &text) {
        TZendraTransformOps ops;
        size_t at = 0;
        while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
            const size_t open = text.find('(', at), close = text.find(')', open);
            const std::string name = text.substr(at, open - at);
            std::vector<std::string> args;
            std::istringstream list(text.substr(open + 1, close - open - 1));
            for (std::string arg; std::getline(list, arg, ',');)
                args.push_back(arg);
            TZendraTransformOp op;
            op.Kind = name == "translate" ? tokTranslate
                      : name == "scale"   ? tokScale
                      : name == "rotate"  ? tokRotate
                      : name == "skew"    ? tokSkew
                                          : tokMatrix;
            if (op.Kind == tokTranslate) {
                op.TranslateX = ParseLength(args[0]);
                op.TranslateY = ParseLength(args.size() > 1 ? args[1] : "0");
            } else {
                for (size_t i = 0; i < args.size() && i < 6; ++i)
                    op.Values[i] = std::strtof(args[i].c_str(), nullptr);
                if (op.Kind == tokScale && args.size() == 1)
                    op.Values[1] = op.Values[0];
            }
            ops.push_back(op);
            at = close + 1;
        }
        return ops;
    }

    static inline TRecordingContainer *Recording = nullptr;
    TRecordingContainer Host;
    std::unique_ptr<TZendraDocument> Document;
};

} // namespace zendra::test
