// Text on the canvas: one cached font, baselines, letter spacing, paint order and decorations.
#include <algorithm>
#include <cmath>

#include "svg_canvas_renderer.h"
#include "zendra_unicode.h"

namespace zendra {

namespace {

// The text cut at code points.
std::vector<std::string_view> CodePoints(std::string_view text) {
    // The pieces are views into the text, so they are valid only as long as its bytes are.
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        Utf8DecodeChar(text, at);
        // If the decoder has not moved on, one byte is taken as a piece, so the loop comes to an
        // end on input that cannot be decoded.
        if (at <= start)
            at = start + 1;
        pieces.push_back(text.substr(start, at - start));
    }
    return pieces;
}

} // namespace

void TZendraSvgCanvasRenderer::ReleaseFont() {
    if (Font && Canvas)
        Canvas->ReleaseFont(Font);
    // Zeroing the handle makes a second release harmless and makes EnsureFont create a new font.
    Font = 0;
}

// Keeps one font, keyed by family, size, weight and italic, so runs in the same style share it and
// a change of style replaces it. Sizes within 0.01 count as equal.
bool TZendraSvgCanvasRenderer::EnsureFont(const TZendraSvgState &state) {
    if (!Canvas)
        return false;
    if (Font && state.FontFamily == FontFamily && std::fabs(state.FontSize - FontSize) <= 0.01f &&
        state.FontWeight == FontWeight && state.Italic == FontItalic)
        return true;
    ReleaseFont();
    TZendraFontDescription description;
    InitFontDescription(description);
    description.Family = state.FontFamily;
    description.Size = state.FontSize;
    description.Weight = state.FontWeight;
    description.Italic = state.Italic ? 1 : 0;
    // This call also fills FontMetrics, which DrawText uses for baselines and decorations. The key
    // is stored even on failure, but a zero Font makes the next call try again.
    Font = Canvas->CreateFont(description, FontMetrics);
    FontFamily = state.FontFamily;
    FontSize = state.FontSize;
    FontWeight = state.FontWeight;
    FontItalic = state.Italic;
    return Font != 0;
}

float TZendraSvgCanvasRenderer::MeasureText(std::string_view text, const TZendraSvgState &state) {
    if (!EnsureFont(state))
        return 0;
    float width = Canvas->TextWidth(text, Font);
    if (state.LetterSpacing != 0) {
        // Spacing goes between code points and not after the last one: four code points with a
        // spacing of 2 add 6.
        size_t n = CodePoints(text).size();
        if (n >= 2)
            width += float(n - 1) * state.LetterSpacing;
    }
    return width;
}

void TZendraSvgCanvasRenderer::DrawText(std::string_view text, float x, float y, const TZendraSvgState &state) {
    if (!EnsureFont(state))
        return;
    const TZendraFontMetrics &m = FontMetrics;
    // The numbers are those of DominantBaselineNumber. Adding to y moves the text down. For 3, an
    // ascent of 8 and a height of 10 add 3, which puts the text's top 5 above the given y and its
    // bottom 5 below.
    switch (state.DominantBaseline) {
    case 1:
        y += 0.8f * m.Ascent;
        break;
    case 2:
        y += 0.5f * m.XHeight;
        break;
    case 3:
        y += m.Ascent - 0.5f * m.Height;
        break;
    case 4:
        y += 0.5f * m.Ascent;
        break;
    case 5:
    case 7:
        y -= m.Descent;
        break;
    case 6:
        y += m.Ascent;
        break;
    default:
        break;
    }
    const bool fill = state.HasFill, stroke = state.HasStroke && state.StrokeWidth > 0;
    if (!fill && !stroke)
        return;
    TZendraWebColor fillColor = state.FillColor;
    if (!state.FillServer.empty()) {
        // Text is filled with a plain colour: a gradient lends its first stop's, unless that stop
        // is fully transparent. Otherwise FillColor stays.
        const TZendraSvgGradient *gradient = ResolveGradient(state.FillServer);
        if (gradient && !gradient->Stops.empty() && gradient->Stops[0].Color.A != 0)
            fillColor = gradient->Stops[0].Color;
    }
    fillColor = ScaleAlpha(fillColor, state.FillOpacity);
    const TZendraWebColor strokeColor = ScaleAlpha(state.StrokeColor, state.StrokeOpacity);
    auto paint = [&](std::string_view piece, float at) {
        auto strokePiece = [&] { Canvas->StrokeText(piece, Font, m, strokeColor, state.StrokeWidth, at, y); };
        auto fillPiece = [&] { Canvas->DrawTextBaseline(piece, Font, m, fillColor, at, y); };
        if (fill && stroke && state.StrokeFirst) {
            strokePiece();
            fillPiece();
        } else {
            if (fill)
                fillPiece();
            if (stroke)
                strokePiece();
        }
    };
    float runWidth = 0;
    // Without spacing the run is drawn in one call; with spacing each code point is placed on its
    // own.
    if (state.LetterSpacing == 0) {
        runWidth = Canvas->TextWidth(text, Font);
        paint(text, x);
    } else {
        float advance = 0;
        for (std::string_view piece : CodePoints(text)) {
            paint(piece, x + advance);
            advance += Canvas->TextWidth(piece, Font) + state.LetterSpacing;
        }
        // The loop adds spacing after the last piece too, so it is taken off for the decoration's
        // width. Three pieces 10 wide with a spacing of 2 start at 0, 12 and 24, advance to 36 and
        // give a run of 34.
        runWidth = advance > 0 ? advance - state.LetterSpacing : 0;
    }
    if (state.TextDecoration == 0)
        return;
    const TZendraWebColor lineColor = fill ? fillColor : strokeColor;
    // Decorations scale with the font size: at size 20 a line is 1 thick and the underline lies 3
    // below the baseline. The bits are tested separately, so several lines can be drawn for one
    // run.
    const float thickness = 0.05f * state.FontSize;
    auto line = [&](float yd) { Canvas->DrawLine(x, yd, x + runWidth, yd, lineColor, thickness, 0); };
    if (state.TextDecoration & 1)
        line(y + 0.15f * state.FontSize);
    if (state.TextDecoration & 2)
        line(y - m.Ascent);
    if (state.TextDecoration & 4)
        line(y - 0.5f * m.XHeight);
}

} // namespace zendra
