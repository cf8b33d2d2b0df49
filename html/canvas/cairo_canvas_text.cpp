// Fonts and text: metrics, measuring, drawing, line breaking, small caps, web fonts and glyph
// outlines, on pango.
#include "cairo_canvas.h"
#include "cairo_font.h"

#include <algorithm>
#include <cmath>

namespace zendra {

namespace {

// Pango needs valid UTF-8; malformed sequences (lone surrogates included) become U+FFFD.
std::string ValidText(std::string_view text) {
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return std::string(text);
    gchar *valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// Each code point upper-cased on its own (no length-changing mappings such as ß to SS), with the
// byte ranges of the upper-cased copy whose letters changed.
std::string UpperCaseRuns(const std::string &text, std::vector<std::pair<guint, guint>> &changed) {
    std::string upper;
    upper.reserve(text.size());
    for (const char *p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p), u = g_unichar_toupper(c);
        char bytes[6];
        int n = g_unichar_to_utf8(u, bytes);
        guint start = guint(upper.size());
        upper.append(bytes, size_t(n));
        if (u == c)
            continue;
        if (!changed.empty() && changed.back().second == start)
            changed.back().second = guint(upper.size());
        else
            changed.emplace_back(start, guint(upper.size()));
    }
    return upper;
}

// The bytes of one measured piece: at most about 2 em a character, its width stays below 10^6 px.
size_t TextPieceBytes(float size) {
    return size_t(std::clamp(500000.0f / std::max(size, 1.0f), 64.0f, 65536.0f));
}

// Where the piece of the text ends: after the last blank near the limit, else at a character
// boundary, so that shaping is cut where it matters least.
size_t PieceEnd(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return text.size();
    for (size_t i = limit; i > limit - std::min<size_t>(limit / 2, 256); --i)
        if (text[i - 1] == ' ')
            return i;
    size_t end = limit;
    while (end > 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

TZendraCairoFont *TZendraCairoCanvas::FindFont(TZendraFontHandle font) const {
    auto found = FontRecords.find(font);
    return found == FontRecords.end() ? nullptr : found->second.get();
}

TZendraFontHandle TZendraCairoCanvas::CreateFont(const TZendraFontDescription &description,
                                                 TZendraFontMetrics &metrics) {
    metrics = {};
    if (!std::isfinite(description.Size) || description.Size < 0 || description.Size > kLargestFontSize)
        return 0;
    TZendraFloatScope guard(FloatGuard);
    auto record = std::make_unique<TZendraCairoFont>();
    record->Decorations = description.DecorationLine;
    record->SmallCaps = description.Variant == 1;
    int weight = std::clamp(description.Weight, 1, 950);
    std::string family = Fonts.ResolveFamily(description.Family);

    record->Description = pango_font_description_new();
    pango_font_description_set_family(record->Description, family.c_str());
    pango_font_description_set_weight(record->Description, PangoWeight(std::max(weight, 100)));
    pango_font_description_set_style(record->Description,
                                     description.Italic == 1 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(record->Description, double(description.Size) * PANGO_SCALE);

    TZendraFontMetrics m;
    TZendraDesignMetrics design;
    PangoFont *loaded = pango_context_load_font(Fonts.Context(false), record->Description);
    float size = description.Size;
    if (TZendraFontSystem::QueryDesignMetrics(loaded, design)) {
        float k = size / float(design.UnitsPerEm);
        m.Ascent = float(design.Ascent) * k;
        m.Descent = float(design.Descent) * k;
        m.Height = float(design.Ascent + design.Descent + design.LineGap) * k;
        m.XHeight = float(design.XHeight) * k;
    } else {
        m.Height = 1.2f * size;
        m.Ascent = 0.8f * size;
        m.Descent = m.Height - m.Ascent;
        m.XHeight = 0.5f * size;
    }
    if (loaded)
        g_object_unref(loaded);
    m.Size = size;
    m.ChWidth = 0.6f * size;
    m.Valid = true;
    m.ComputeShifts();
    record->Metrics = m;
    metrics = m;
    uint64_t handle = ++LastHandle;
    FontRecords.emplace(handle, std::move(record));
    return handle;
}

void TZendraCairoCanvas::DeleteFont(TZendraFontHandle font) {
    FontRecords.erase(font);
}

bool TZendraCairoCanvas::AddWebFont(const void *data, int32_t size, uint64_t &handle) {
    handle = size > 0 ? TZendraFontSystem::AddWebFont(data, size_t(size)) : 0;
    return handle != 0;
}

void TZendraCairoCanvas::RemoveWebFont(uint64_t handle) {
    if (handle != 0)
        TZendraFontSystem::RemoveWebFont(handle);
}

// A one-line layout of the text; small caps draw the letters that upper-casing changed at 0.8 of
// the size, which leaves the line's height to the full-size font.
PangoLayout *TZendraCairoCanvas::MakeLayout(TZendraCairoFont &font, std::string_view text, bool rightToLeft,
                                            bool smallCaps) {
    PangoLayout *layout = pango_layout_new(Fonts.Context(rightToLeft));
    pango_layout_set_font_description(layout, font.Description);
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_width(layout, -1);
    std::string valid = ValidText(text);
    if (!smallCaps) {
        pango_layout_set_text(layout, valid.data(), int(valid.size()));
        return layout;
    }
    std::vector<std::pair<guint, guint>> changed;
    std::string upper = UpperCaseRuns(valid, changed);
    pango_layout_set_text(layout, upper.data(), int(upper.size()));
    PangoAttrList *attributes = pango_attr_list_new();
    for (auto [start, end] : changed) {
        PangoAttribute *small = pango_attr_size_new_absolute(int(0.8 * font.Metrics.Size * PANGO_SCALE));
        small->start_index = start;
        small->end_index = end;
        pango_attr_list_insert(attributes, small);
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

float TZendraCairoCanvas::MeasureText(std::string_view text, TZendraFontHandle font) {
    TZendraCairoFont *record = FindFont(font);
    if (!record)
        return 0;
    TZendraFloatScope guard(FloatGuard);
    // Pango's extents are 32-bit counts of 1/1024 px, which overflow past 2,097,152 px: a long
    // run is measured in pieces that each stay far below that.
    const size_t piece = TextPieceBytes(record->Metrics.Size);
    double width = 0;
    while (!text.empty()) {
        const size_t cut = PieceEnd(text, piece);
        PangoLayout *layout = MakeLayout(*record, text.substr(0, cut), false, record->SmallCaps);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        width += double(logical.width) / PANGO_SCALE; // trailing spaces included, not rounded
        text.remove_prefix(cut);
    }
    return float(width);
}

void TZendraCairoCanvas::ShowLayout(PangoLayout *layout, const TZendraWebColor &color, float x, float y) {
    SetColor(color);
    cairo_move_to(Cr, x, y);
    pango_cairo_show_layout(Cr, layout);
    cairo_new_path(Cr);
}

void TZendraCairoCanvas::DrawText(std::string_view text, TZendraFontHandle font, const TZendraWebColor &color, float x,
                                  float y, float width, float height) {
    TZendraCairoFont *record = FindFont(font);
    if (!record || !Drawable())
        return;
    PangoLayout *layout = MakeLayout(*record, text, false, record->SmallCaps);
    ShowLayout(layout, color, x, y);
    g_object_unref(layout);
}

void TZendraCairoCanvas::DrawTextAt(std::string_view text, TZendraFontHandle font, const TZendraWebColor &color,
                                    float x, float y, bool rightToLeft) {
    TZendraCairoFont *record = FindFont(font);
    if (record && record->SmallCaps) {
        TZendraCanvas::DrawTextAt(text, font, color, x, y, rightToLeft);
        return;
    }
    if (!record || !Drawable())
        return;
    PangoLayout *layout = MakeLayout(*record, text, rightToLeft, false); // its left edge stays at x
    ShowLayout(layout, color, x, y);
    g_object_unref(layout);
}

void TZendraCairoCanvas::DrawTextBaseline(std::string_view text, TZendraFontHandle font,
                                          const TZendraFontMetrics &metrics, const TZendraWebColor &color, float x,
                                          float baselineY) {
    TZendraCairoFont *record = FindFont(font);
    if (!record || !Drawable())
        return;
    PangoLayout *layout = MakeLayout(*record, text, false, false);
    float baseline = float(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    ShowLayout(layout, color, x, baselineY - baseline);
    g_object_unref(layout);
}

bool TZendraCairoCanvas::BreakTextLines(std::string_view text, TZendraFontHandle font, float maxWidth, bool rightToLeft,
                                        TZendraTextEnds &ends) {
    ends.clear();
    TZendraCairoFont *record = FindFont(font);
    // Offsets must be the caller's bytes: malformed text is left to the caller's own breaking.
    if (!record || record->SmallCaps || text.empty() || !std::isfinite(maxWidth) ||
        !g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return false;
    TZendraFloatScope guard(FloatGuard);
    PangoLayout *layout = MakeLayout(*record, text, rightToLeft, false);
    pango_layout_set_width(layout, int(std::clamp(double(maxWidth), 0.0, 1e6) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Each line ends where the next begins: its trailing spaces and line break belong to it.
    for (GSList *line = pango_layout_get_lines_readonly(layout); line; line = line->next)
        ends.push_back(line->next ? static_cast<PangoLayoutLine *>(line->next->data)->start_index
                                  : int32_t(text.size()));
    g_object_unref(layout);
    return !ends.empty();
}

void TZendraCairoCanvas::StrokeText(std::string_view text, TZendraFontHandle font, const TZendraFontMetrics &metrics,
                                    const TZendraWebColor &color, float strokeWidth, float x, float baselineY) {
    TZendraCairoFont *record = FindFont(font);
    // Code points come from UTF-8 decoding: a surrogate is malformed there and becomes U+FFFD, so
    // no unit is ever paired with one that does not complete it.
    if (!record || !Drawable() || text.empty() || !(strokeWidth > 0) || !std::isfinite(strokeWidth))
        return;
    PangoLayout *layout = MakeLayout(*record, text, false, false);
    float baseline = float(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    cairo_new_path(Cr);
    cairo_move_to(Cr, x, baselineY - baseline);
    pango_cairo_layout_path(Cr, layout);
    g_object_unref(layout);
    SetColor(color);
    cairo_set_line_width(Cr, strokeWidth);
    cairo_set_dash(Cr, nullptr, 0, 0);
    cairo_set_line_cap(Cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(Cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(Cr, 10);
    cairo_stroke(Cr);
}

float TZendraCairoCanvas::PointsToPixels(float points) {
    return std::trunc(points * 96 / 72);
}

} // namespace zendra
