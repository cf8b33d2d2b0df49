// The computed values layout reads, taken from each element's declared style, for the layout tests
// and the layout benchmark while the computed style fills only some of them: lengths (px and %,
// keywords), keywords and numbers; text at a font size of 10 px and a line height of 12 px; the
// transform from the data-transform attribute ("translate(10px,50%) scale(2) rotate(90) skew(10,0)
// matrix(1,0,0,1,30,40)") about the data-origin attribute ("50% 50%" by default).
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "css_transform.h"
#include "string_id.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra::test {

// Writes straight into each tag's Css, replacing what is there for the members it covers, so it
// has to run after the declared styles are in place and before the layout that should see the
// values.
struct TLayoutStyleBridge {
    static void ApplyLayoutStyles(TZendraDocument &document) {
        for (const auto &element : document.Elements)
            if (TZendraHtmlTag *tag = AsHtmlTag(element.get()))
                ComputeLayoutStyle(*tag);
    }

    // Lengths come from a table, keywords and numbers from the tag's property getters with the
    // default given here, font values are fixed, and transforms come from attributes.
    static void ComputeLayoutStyle(TZendraHtmlTag &tag) {
        TZendraCssProperties &css = tag.Css;
        using P = TZendraCssProperties;
        TZendraCssLength autoLength, zero;
        autoLength.SetPredefined(0);
        zero.SetValue(0, cssUnitsPx);
        // Each row points into this tag's own Css, so the table is built anew on each call and
        // cannot be shared between tags.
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
        // A value of any kind but pkLength counts as not set and gets the row's default: the
        // predefined length for sizes, insets, z-index and flex-basis, 0 px for margins, paddings
        // and border widths. The member is written either way, so no earlier value survives.
        for (const LengthRow &row : lengths) {
            const TZendraPropertyValue &v = tag.DeclaredStyle.GetProperty(row.Id);
            *row.Member = v.Kind == pkLength ? v.Length : row.Auto ? autoLength : zero;
        }
        css.Clear = tag.GetEnumProperty(zsid_clear, false, 0, &P::Clear);
        // The fallback is the tag's Overflow, which is not set here and must already be filled in.
        css.OverflowX = tag.GetEnumProperty(zsid_overflow_x, false, css.Overflow, &P::OverflowX);
        css.Visibility = tag.GetEnumProperty(zsid_visibility, true, 0, &P::Visibility);
        css.BoxSizing = tag.GetEnumProperty(zsid_box_sizing, false, 0, &P::BoxSizing);
        css.TextAlign = tag.GetEnumProperty(zsid_text_align, true, 0, &P::TextAlign);
        css.VerticalAlign = tag.GetEnumProperty(zsid_vertical_align, false, 0, &P::VerticalAlign);
        css.ListStyleType = tag.GetEnumProperty(zsid_list_style_type, true, 2, &P::ListStyleType);
        css.FlexDirection = tag.GetEnumProperty(zsid_flex_direction, false, 0, &P::FlexDirection);
        css.Opacity = tag.GetNumberProperty(zsid_opacity, false, 1, &P::Opacity);
        css.AspectRatio = tag.GetNumberProperty(zsid_aspect_ratio, false, 0, &P::AspectRatio);
        // Fixed for each tag whatever font its style declares. The ascent of 9 and descent of 3
        // add up to the line height of 12, so a line has no extra leading; change these numbers
        // together.
        css.SetFontSize(10);
        css.FontMetrics.Size = 10;
        css.FontMetrics.Height = 12;
        css.FontMetrics.Ascent = 9;
        css.FontMetrics.Descent = 3;
        css.LineHeightPx = 12;
        css.TransformOps = ParseTransforms(tag.GetAttribute("data-transform", {}));
        // The two parts are split at white space. With a single part oy stays empty and becomes 0
        // px, not 50%, so an attribute that is present should name both.
        std::istringstream origin(tag.GetAttribute("data-origin", "50% 50%"));
        std::string ox, oy;
        origin >> ox >> oy;
        css.TransformOriginX = ParseLength(ox);
        css.TransformOriginY = ParseLength(oy);
    }

    // "12px" or "50%" (a bare number is px).
    static TZendraCssLength ParseLength(const std::string &text) {
        TZendraCssLength length;
        // strtof stops at the first character that is not part of the number, so only the last
        // character picks the unit: "50%" gives 50 percent, "12px" gives 12 px, and empty text
        // gives 0 px.
        length.SetValue(std::strtof(text.c_str(), nullptr),
                        !text.empty() && text.back() == '%' ? cssUnitsPercentage : cssUnitsPx);
        return length;
    }

    // A list like "translate(10px,50%) scale(2,2) rotate(90) skew(10,0) matrix(1,0,0,1,30,40)".
    static TZendraTransformOps ParseTransforms(const std::string &text) {
        TZendraTransformOps ops;
        size_t at = 0;
        // Each round handles one function and leaves the position just behind its closing bracket;
        // blanks between functions are skipped here, and empty text ends the loop at once with no
        // operations.
        while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
            const size_t open = text.find('(', at), close = text.find(')', open);
            const std::string name = text.substr(at, open - at);
            std::vector<std::string> args;
            // Arguments are cut at commas with their blanks kept, which does no harm as strtof
            // skips leading white space: "10px, 50%" reads like "10px,50%".
            std::istringstream list(text.substr(open + 1, close - open - 1));
            for (std::string arg; std::getline(list, arg, ',');)
                args.push_back(arg);
            TZendraTransformOp op;
            // Matrix is the fallback, so a name that matches none of the four before it is also
            // read as a matrix.
            op.Kind = name == "translate" ? tokTranslate
                      : name == "scale"   ? tokScale
                      : name == "rotate"  ? tokRotate
                      : name == "skew"    ? tokSkew
                                          : tokMatrix;
            // Translations stay lengths because a percentage can be resolved only once the box has
            // its size; the other kinds take plain numbers. A missing second argument means no
            // vertical shift.
            if (op.Kind == tokTranslate) {
                op.TranslateX = ParseLength(args[0]);
                op.TranslateY = ParseLength(args.size() > 1 ? args[1] : "0");
            } else {
                // Arguments past the sixth, the number a 2D matrix takes, are ignored, and values
                // without an argument keep what a new operation starts with.
                for (size_t i = 0; i < args.size() && i < 6; ++i)
                    op.Values[i] = std::strtof(args[i].c_str(), nullptr);
                // One factor scales both axes, as in CSS: "scale(2)" gives the same values as
                // "scale(2,2)".
                if (op.Kind == tokScale && args.size() == 1)
                    op.Values[1] = op.Values[0];
            }
            // The written order is kept, as transforms do not commute: moving and then rotating
            // differs from rotating and then moving.
            ops.push_back(op);
            // In "scale(2) rotate(90)" the first closing bracket is at index 7, so the search goes
            // on at 8 and finds "rotate" at 9.
            at = close + 1;
        }
        return ops;
    }
};

} // namespace zendra::test
