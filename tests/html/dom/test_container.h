// A host for tests: deterministic answers with no fonts and no view. Text splits at blank, tab,
// CR, LF and FF as the view's own host splits it (runs of blanks and tabs stay one piece, every
// CR, LF or FF is a piece of its own); the media features are those of an 800 x 600 screen;
// captions, base URLs, links, clicks and imported sheets are recorded; image sizes are set by URL. Fonts are handles of
// a font list: a font of size s has height 1.25 s, x-height 0.5 s and ch width 0.6 s, and every byte of text is 0.5 s
// wide. Queries of the media features and the default font size are counted. Painting calls are recorded as text lines
// in Calls; text transforms upper- and lower-case ASCII.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "background_layer.h"
#include "css_gradient_layer.h"
#include "zendra_container.h"

namespace zendra::test {

// The answers are computed from public fields at the time of each call, so a test can change a
// size, a sheet or an image between two steps. The recording lists and counters only grow until a
// test clears them.
class TTestContainer : public TZendraContainer {
public:
    // Serves as the view size and also as the device size in the media features, so the two cannot
    // differ in a test.
    float ViewWidth = 800, ViewHeight = 600;
    float DefaultFontSize = 16;
    int MediaQueries = 0, DefaultSizeQueries = 0, FontsDeleted = 0;
    // Entries are never removed, because dropping one would shift the index behind every later
    // handle.
    std::vector<TZendraFontDescription> Fonts; // a handle is 1 + its index
    std::vector<std::string> ImagesLoaded;
    std::vector<std::string> Captions, BaseUrls, Clicks;
    int LinksAnnounced = 0;
    // The transparent comparison lets find take a string_view without building a std::string
    // first.
    std::map<std::string, std::string, std::less<>> Sheets; // url -> text, for ImportCss

    void GetMediaFeatures(TZendraMediaFeatures &features) override {
        ++MediaQueries;
        // Cleared before filling, so nothing the caller left in the structure survives in the
        // features that are not set below.
        features.Clear();
        features.MediaType = 3;
        features.Width = features.DeviceWidth = ViewWidth;
        features.Height = features.DeviceHeight = ViewHeight;
        features.Color = 8;
        features.Resolution = 96;
    }
    void GetClientRect(TZendraPosition &rectangle) override {
        rectangle = {};
        rectangle.Width = ViewWidth;
        rectangle.Height = ViewHeight;
    }
    float GetDefaultFontSize() override {
        ++DefaultSizeQueries;
        return DefaultFontSize;
    }
    // Every call adds an entry, even for a description already listed, so the size of Fonts tells
    // how many fonts were asked for. Size 16 gives height 20, ascent 16, descent 4, x-height 8 and
    // ch width 9.6; ascent and descent add up to the height.
    void *CreateFont(const TZendraFontDescription &description, TZendraDocument &, TZendraFontMetrics &m) override {
        Fonts.push_back(description);
        const float s = description.Size;
        m = {};
        m.Size = s;
        m.Height = s * 1.25f;
        m.Ascent = s;
        m.Descent = s * 0.25f;
        m.XHeight = s * 0.5f;
        m.ChWidth = s * 0.6f;
        m.Valid = true;
        // Taken after the push, so the first handle is 1 and a null pointer never stands for a
        // font.
        return reinterpret_cast<void *>(Fonts.size());
    }
    // Only counts. The description stays, and a deleted handle can still be looked up and measured
    // with.
    void DeleteFont(void *) override { ++FontsDeleted; }
    // Returns null for handle 0 and for those beyond the list. The pointer leads into the vector,
    // so the next CreateFont may invalidate it.
    const TZendraFontDescription *FontOf(void *font) const {
        const auto index = reinterpret_cast<uintptr_t>(font);
        return index >= 1 && index <= Fonts.size() ? &Fonts[index - 1] : nullptr;
    }
    float TextWidth(std::string_view text, void *font) override {
        const TZendraFontDescription *d = FontOf(font);
        // Bytes are counted, not characters: a letter that takes two bytes in UTF-8 is twice as
        // wide as an ASCII one. Three bytes at size 16 measure 24.
        return d ? static_cast<float>(text.size()) * d->Size * 0.5f : 0;
    }
    void LoadImage(std::string_view url, std::string_view, bool) override { ImagesLoaded.emplace_back(url); }
    // Value 2 raises and 3 lowers the case, by the distance of 32 between the two ASCII alphabets.
    // Other values, and bytes outside the letters, leave the text as it is.
    void TransformText(std::string &text, int32_t transform) override {
        for (char &c : text)
            if (transform == 2 && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
            else if (transform == 3 && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
    }

    std::vector<std::string> Calls;
    static std::string Rect(const TZendraPosition &r) {
        return Num(r.X) + "," + Num(r.Y) + "," + Num(r.Width) + "," + Num(r.Height);
    }
    // The digits end with alpha: rgb(0,0,9) reads #000009FF.
    static std::string Color(const TZendraWebColor &c) { return c.ToHex().insert(0, 1, '#'); }
    // The %g format drops trailing zeros and keeps six significant digits, so 50 prints as "50"
    // and small float rounding errors stay out of the expected strings. Values from a million up
    // switch to exponent form.
    static std::string Num(float v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
        return buffer;
    }
    void DrawText(TZendraCanvas *, std::string_view text, void *, const TZendraWebColor &color,
                  const TZendraPosition &r) override {
        Calls.push_back("text '" + std::string(text) + "' " + Color(color) + " " + Rect(r));
    }
    // A side reads as width/style, so "l2/4" is a left border 2 wide of style 4. The radii are the
    // horizontal ones, clockwise from the top left, and the word root is added only when the flag
    // is set.
    void DrawBorders(TZendraCanvas *, const TZendraBorders &b, const TZendraPosition &r, bool root) override {
        auto side = [](const TZendraBorderSide &s) { return Num(s.Width) + "/" + std::to_string(s.Style); };
        const TZendraBorderRadii &q = b.Radii;
        Calls.push_back("borders " + Rect(r) + " l" + side(b.Left) + " t" + side(b.Top) + " r" + side(b.Right) + " b" +
                        side(b.Bottom) + " radii " + Num(q.TopLeftX) + "," + Num(q.TopRightX) + "," +
                        Num(q.BottomRightX) + "," + Num(q.BottomLeftX) + (root ? " root" : ""));
    }
    void DrawSolidFill(TZendraCanvas *, const TZendraBackgroundLayer &layer, const TZendraWebColor &color) override {
        Calls.push_back("solid " + Rect(layer.BorderBox) + " clip " + Rect(layer.ClipBox) + " " + Color(color));
    }
    // The rectangle is the one the image layer is placed in, not the border box. Of the gradient
    // itself only the number of points is recorded, not their colours or offsets.
    void DrawLinearGradient(TZendraCanvas *, const TZendraBackgroundLayer &layer,
                            const TZendraLinearGradientLayer &g) override {
        Calls.push_back("linear " + Rect(layer.ImageRect) + " " + std::to_string(g.Points.size()) + " points");
    }
    void FillRect(TZendraCanvas *, const TZendraPosition &r, const TZendraWebColor &color) override {
        Calls.push_back("fill " + Rect(r) + " " + Color(color));
    }
    void DrawLine(TZendraCanvas *, float x1, float y1, float x2, float y2, const TZendraWebColor &color, float width,
                  int32_t style) override {
        Calls.push_back("line " + Num(x1) + "," + Num(y1) + "-" + Num(x2) + "," + Num(y2) + " " + Color(color) + " w" +
                        Num(width) + " s" + std::to_string(style));
    }
    // One radius stands for all four corners in the line.
    void SetClip(const TZendraPosition &r, const TZendraBorderRadii &radii) override {
        Calls.push_back("clip " + Rect(r) + " radii " + Num(radii.TopLeftX));
    }
    void DelClip() override { Calls.push_back("unclip"); }
    void DrawListMarker(TZendraCanvas *, const TZendraListMarker &m) override {
        Calls.push_back("marker " + std::to_string(m.MarkerType) + " " + Rect(m.Pos) + " " + Color(m.Color) +
                        " index " + std::to_string(m.Index) + (m.Image.empty() ? "" : " image " + m.Image));
    }
    std::map<std::string, std::pair<float, float>, std::less<>> ImageSizes; // url -> width, height
    // A URL without an entry gets 0 by 0, and both outputs are written either way.
    void GetImageSize(std::string_view url, std::string_view, float &width, float &height) override {
        auto it = ImageSizes.find(url);
        width = it != ImageSizes.end() ? it->second.first : 0;
        height = it != ImageSizes.end() ? it->second.second : 0;
    }
    std::string GetDefaultFontName() override { return "serif"; }
    // The pieces are views into the text, handed over in order, and together they cover every
    // byte. The text "a  b\r\nc" gives the word a, one space piece of two blanks, the word b, a
    // space piece for CR, another for LF, and the word c. Empty text makes no callback.
    void SplitText(std::string_view text, TZendraSplitCallback callback, void *context) override {
        size_t i = 0;
        while (i < text.size()) {
            char c = text[i];
            // The end starts one past the beginning, so each pass consumes at least one byte and
            // the loop ends.
            size_t j = i + 1;
            if (c == '\r' || c == '\n' || c == '\f') {
                callback(text.substr(i, 1), spSpace, context);
            } else if (c == ' ' || c == '\t') {
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
                    ++j;
                callback(text.substr(i, j - i), spSpace, context);
            } else {
                while (j < text.size() && std::string_view(" \t\r\n\f").find(text[j]) == std::string_view::npos)
                    ++j;
                callback(text.substr(i, j - i), spWord, context);
            }
            i = j;
        }
    }
    bool OnElementClick(TZendraElement &) override { return false; }
    void OnAnchorClick(std::string_view url, TZendraElement &) override { Clicks.emplace_back(url); }
    void SetCaption(std::string_view text) override { Captions.emplace_back(text); }
    void SetBaseUrl(std::string_view url) override { BaseUrls.emplace_back(url); }
    void AddLink(TZendraDocument &, TZendraElement &) override { ++LinksAnnounced; }
    // An unknown URL yields empty text, not an error. The base URL becomes the requested one in
    // both cases.
    void ImportCss(std::string &text, std::string_view url, std::string &baseUrl) override {
        auto it = Sheets.find(url);
        text = it != Sheets.end() ? it->second : std::string();
        baseUrl = url;
    }
};

} // namespace zendra::test
