// Multi-line text blocks of the drawing canvas: paragraphs at line breaks, wrapping through the
// canvas's line breaker or greedily at word starts, a line limit from the box height, ellipses and
// alignment in the box.
#include "drawing_canvas.h"
#include "zendra_unicode.h"

#include <algorithm>
#include <cmath>

namespace zendra {

namespace {

// The first bounds the lines of one block, the second the length of one piece from NextWordBreak,
// so a long text without blanks is still handed out in pieces.
constexpr size_t kMaxLines = 10000, kMaxGraphemesPerScan = 4096;
constexpr float kLimit = 10'000'000;

bool IsSpaceOrTab(int32_t c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimRightSpaces(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// NaN turns into 0, which the layout reads as "no limit", and an infinite size into ten million,
// so the later arithmetic works on finite numbers.
float ClampLimit(float v) {
    return std::isnan(v) ? 0 : std::clamp(v, -kLimit, kLimit);
}

size_t SkipSpaces(std::string_view text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return i;
}

} // namespace

void InitTextFormat(TZendraTextFormat &format) {
    format = TZendraTextFormat{};
}

// Blanks stay with the word before them: in "ab  cd" the scan from 0 passes both blanks and
// returns 4, the start of "cd". Without a break the result is the end of the text or the point
// where the scan limit stopped it.
size_t NextWordBreak(std::string_view text, size_t index) {
    if (index >= text.size())
        return text.size();
    size_t at = index;
    int32_t previous = Utf8DecodeChar(text, at);
    size_t p = NextGraphemeBoundary(text, index);
    for (size_t graphemes = 1; p < text.size() && graphemes < kMaxGraphemesPerScan; ++graphemes) {
        size_t q = p;
        int32_t c = Utf8DecodeChar(text, q);
        if (IsSpaceOrTab(previous) && !IsSpaceOrTab(c))
            return p;
        // A break is allowed on either side of a class 1 character, but not between it and a
        // following blank, which stays on its line.
        if (!IsSpaceOrTab(previous) && !IsSpaceOrTab(c) && (GetBreakClass(previous) == 1 || GetBreakClass(c) == 1))
            return p;
        previous = c;
        p = NextGraphemeBoundary(text, p);
    }
    return p;
}

// The stored width leaves out trailing blanks too, so they do not shift a right-aligned or centred
// line.
void TZendraDrawingCanvas::AddTextLine(std::vector<TZendraTextLine> &lines, std::string_view text) {
    std::string_view trimmed = TrimRightSpaces(text);
    lines.push_back({std::string(trimmed), TextWidth(trimmed)});
}

// Greedy wrapping: each line takes pieces for as long as they fit. The loop runs while the count
// is at most maxLines, so it can add one line too many; LayoutTextBlock recognises dropped text by
// that surplus line.
void TZendraDrawingCanvas::WrapWords(std::string_view paragraph, float maxWidth, std::vector<TZendraTextLine> &lines,
                                     size_t maxLines) {
    size_t i = 0;
    while (i < paragraph.size() && lines.size() <= maxLines) {
        size_t j = i;
        while (j < paragraph.size()) {
            // The candidate is measured as one string from the line start, without its trailing
            // blanks, so a blank past the limit does not push its word to the next line.
            size_t k = NextWordBreak(paragraph, j);
            if (k <= j || TextWidth(TrimRightSpaces(paragraph.substr(i, k - i))) > maxWidth)
                break;
            j = k;
        }
        if (j == i) {
            // Not even the first piece fits, so it is cut inside. Should FitPrefix return i as
            // well, one grapheme is taken regardless of its width, or the loop would stay at the
            // same place.
            j = FitPrefix(paragraph, i, NextWordBreak(paragraph, i), maxWidth, "");
            if (j == i)
                j = NextGraphemeBoundary(paragraph, i); // at least one grapheme a line
        }
        AddTextLine(lines, paragraph.substr(i, j - i));
        // A cut can end just before blanks; skipping them lets the next line start with text.
        i = SkipSpaces(paragraph, j);
    }
}

void TZendraDrawingCanvas::WrapParagraph(std::string_view paragraph, float maxWidth, bool rightToLeft,
                                         std::vector<TZendraTextLine> &lines, size_t maxLines) {
    if (TextWidth(TrimRightSpaces(paragraph)) <= maxWidth) {
        AddTextLine(lines, paragraph);
        return;
    }
    TZendraTextEnds ends;
    // The breaker's result is used only if its last end reaches the end of the paragraph;
    // otherwise the whole paragraph is wrapped greedily.
    if (!Canvas->BreakTextLines(paragraph, FontHandle, maxWidth, rightToLeft, ends) || ends.empty() ||
        size_t(ends.back()) < paragraph.size()) {
        WrapWords(paragraph, maxWidth, lines, maxLines);
        return;
    }
    size_t lineStart = 0;
    for (int32_t end : ends) {
        if (lines.size() > maxLines || lineStart >= paragraph.size())
            break;
        // The grapheme boundary at or after the break.
        size_t stop = lineStart;
        while (stop < paragraph.size() && stop < size_t(std::max(end, 0)))
            stop = NextGraphemeBoundary(paragraph, stop);
        // An end that does not move past the line start adds no line.
        if (stop <= lineStart)
            continue;
        std::string_view segment = paragraph.substr(lineStart, stop - lineStart);
        // The canvas's own measure has the last word. With ends 5 and 12, if the bytes from 5 to
        // 12 measure too wide, the loop stops with lineStart at 5 and WrapWords below takes the
        // rest from there.
        if (TextWidth(TrimRightSpaces(segment)) > maxWidth + 0.01f)
            break;
        AddTextLine(lines, segment);
        lineStart = stop;
    }
    if (lineStart < paragraph.size() && lines.size() <= maxLines)
        WrapWords(paragraph.substr(lineStart), maxWidth, lines, maxLines);
}

// Measuring and drawing share this layout, so their metrics agree. Without a font everything stays
// zero; an empty text still reports line height and ascent but gives no lines.
void TZendraDrawingCanvas::LayoutTextBlock(TZendraTextBlockMetrics &metrics, std::string_view text, float maxWidth,
                                           float maxHeight, const TZendraTextFormat &format,
                                           std::vector<TZendraTextLine> &lines) {
    lines.clear();
    metrics = TZendraTextBlockMetrics{};
    if (!EnsureFont())
        return;
    metrics.LineHeight = FontMetrics.Height;
    metrics.Ascent = FontMetrics.Ascent;
    if (text.empty())
        return;
    float maxW = ClampLimit(maxWidth), maxH = ClampLimit(maxHeight);
    bool hasW = maxW > 0, hasH = maxH > 0;
    size_t maxLines = kMaxLines;
    // A height of 50 with lines of 16 gives 50.01 / 16, cut to 3 lines. The added 0.01 keeps a box
    // of exactly three lines from losing one to rounding, and a box lower than one line still gets
    // one.
    if (hasH && metrics.LineHeight > 0)
        maxLines = std::clamp<size_t>(size_t(std::trunc((maxH + 0.01f) / metrics.LineHeight)), 1, kMaxLines);
    // Paragraphs end at CR, LF or CR LF; a break at the very end starts no empty paragraph.
    size_t start = 0;
    while (start < text.size() && lines.size() <= maxLines) {
        size_t end = text.find_first_of("\r\n", start);
        std::string_view paragraph = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (format.WordWrap && hasW && !paragraph.empty())
            WrapParagraph(paragraph, maxW, format.RightToLeft, lines, maxLines);
        else
            AddTextLine(lines, paragraph);
        if (end == std::string_view::npos)
            break;
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    if (lines.size() > maxLines) {
        // Removes the surplus line that the loops let through to show that text was left over.
        lines.resize(maxLines);
        metrics.Truncated = true;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        TZendraTextLine &line = lines[i];
        bool lastOfTruncated = metrics.Truncated && i + 1 == lines.size();
        bool tooWide = hasW && !format.WordWrap && line.Width > maxW + 0.01f;
        if (format.Ellipsis && (lastOfTruncated || tooWide)) {
            std::string shortened;
            if (hasW)
                EllipsizeTextEx(shortened, line.Text, maxW, lastOfTruncated);
            else
                shortened = line.Text + "\xE2\x80\xA6";
            line.Text = std::move(shortened);
            // The width is measured again because the block width below and the alignment in
            // DrawText depend on the shortened text.
            line.Width = TextWidth(line.Text);
            metrics.Truncated = true;
        }
        metrics.Width = std::max(metrics.Width, line.Width);
    }
    metrics.LineCount = int32_t(lines.size());
    metrics.Height = float(lines.size()) * metrics.LineHeight;
    metrics.Overflows = !hasW || !hasH || metrics.Width > maxW + 0.01f || metrics.Height > maxH + 0.01f;
}

void TZendraDrawingCanvas::MeasureText(TZendraTextBlockMetrics &metrics, std::string_view text, float maxWidth,
                                       float maxHeight, const TZendraTextFormat &format) {
    std::vector<TZendraTextLine> lines;
    LayoutTextBlock(metrics, text, maxWidth, maxHeight, format, lines);
}

void TZendraDrawingCanvas::DrawText(TZendraTextBlockMetrics &metrics, float x, float y, float maxWidth, float maxHeight,
                                    std::string_view text, const TZendraTextFormat &format) {
    std::vector<TZendraTextLine> lines;
    LayoutTextBlock(metrics, text, maxWidth, maxHeight, format, lines);
    if (lines.empty())
        return;
    float w = std::max(0.0f, ClampLimit(maxWidth)), h = std::max(0.0f, ClampLimit(maxHeight));
    // A limit of zero, below zero or NaN has become 0 by now. With clipping that means an empty
    // box; without it the text is drawn from x and y with no alignment on that axis.
    if (format.Clip && (w == 0 || h == 0))
        return;
    if (format.Clip) {
        SaveState();
        ClipRect(x, y, w, h);
    }
    if (h > 0) {
        // The offset can be negative: one line of 16 in a box of 10 moves up by 3 when centred and
        // by 6 at the bottom.
        if (format.VertAlign == 5)
            y += (h - metrics.Height) * 0.5f;
        else if (format.VertAlign == 6)
            y += h - metrics.Height;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const TZendraTextLine &line = lines[i];
        float lineX = x;
        // In a box of 100, a line of 60 starts 40 to the right when right-aligned and 20 when
        // centred. A line wider than the box ignores HorzAlign and, unless it runs right to left,
        // starts at x.
        if (line.Width <= w) {
            if (format.HorzAlign == 1)
                lineX = x + w - line.Width;
            else if (format.HorzAlign == 2)
                lineX = x + (w - line.Width) * 0.5f;
        } else if (format.RightToLeft && w > 0) {
            // The right edge stays on the box edge and the excess runs out on the left, so the
            // beginning of the right-to-left text remains in the box.
            lineX = x + w - line.Width;
        }
        float lineY = y + float(i) * metrics.LineHeight;
        Canvas->DrawTextAt(line.Text, FontHandle, Font.Color, lineX, lineY, format.RightToLeft);
        DrawDecorations(lineX, lineY, line.Width);
    }
    if (format.Clip)
        RestoreState();
}

} // namespace zendra
