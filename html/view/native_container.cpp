// The host's plain operations: text and fonts on the canvas, drawing requests passed on, the
// document's reports, the view's rectangle, media features and language.
#include "native_container.h"

#include <glib.h>

#include <chrono>

#include "background_layer.h"
#include "text_split.h"
#include "zendra_unicode.h"

namespace zendra {

namespace {

// The engine passes fonts around as void pointers, but the value is a canvas handle in pointer
// form, as CreateFont returns it. It is a number to convert back and must not be dereferenced.
TZendraFontHandle FontOf(void *font) {
    return TZendraFontHandle(reinterpret_cast<uintptr_t>(font));
}

// The default Clock. Being steady, it does not jump when the system time is set, so the wait after
// a failed image keeps its length.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The characters after which TransformText starts a new word. A hyphen is not among them, so
// "well-known cat" capitalises to "Well-known Cat".
bool IsCaseBlank(int32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The result can differ in length from the input: upper-casing "straße" gives "STRASSE". GLib
// allocates the mapped text, so it is copied and then released with g_free; a null result becomes
// an empty string.
std::string CaseMapped(std::string_view text, gchar *(*map)(const gchar *, gssize)) {
    gchar *mapped = map(text.data(), gssize(text.size()));
    std::string out = mapped ? mapped : "";
    g_free(mapped);
    return out;
}

} // namespace

TZendraNativeContainer::TZendraNativeContainer(TZendraCanvas *canvas) : Clock(SteadySeconds), Canvas(canvas) {}

// The canvas must still be alive here, since the handles are given back to it. Retired animations
// are freed by force, without asking whether a cursor shows them. An animation's first image is
// not also in Images (see LoadImageByUrl), so no handle is freed twice.
TZendraNativeContainer::~TZendraNativeContainer() {
    PurgeRetiredAnimations(true);
    for (auto &[key, animation] : Animations)
        FreeAnimation(*animation);
    if (Canvas)
        for (auto &[key, image] : Images)
            Canvas->FreeImage(image);
}

void TZendraNativeContainer::DeleteFont(void *font) {
    if (Canvas)
        Canvas->ReleaseFont(FontOf(font));
}

void TZendraNativeContainer::UnloadFontFace(uint64_t webFont) {
    if (Canvas)
        Canvas->RemoveWebFont(webFont);
}

float TZendraNativeContainer::TextWidth(std::string_view text, void *font) {
    return Canvas ? Canvas->TextWidth(text, FontOf(font)) : 0;
}

// The values 1, 2 and 3 capitalise, upper-case and lower-case; with another value the text stays
// untouched. The text is repaired first because the GLib mappings expect valid UTF-8.
void TZendraNativeContainer::TransformText(std::string &text, int32_t transform) {
    if (transform == 2) {
        text = CaseMapped(Utf8Repair(text), g_utf8_strup);
    } else if (transform == 3) {
        text = CaseMapped(Utf8Repair(text), g_utf8_strdown);
    } else if (transform == 1) {
        const std::string source = Utf8Repair(text);
        std::string out;
        bool wordStart = true;
        for (size_t position = 0; position < source.size();) {
            // Decoding moves position past the character, which is the only thing that advances
            // this loop.
            int32_t c = Utf8DecodeChar(source, position);
            // Just the first character of a word changes: "the  cat" becomes "The  Cat". This maps
            // one character to one character, so unlike full upper-casing a leading "ß" stays as
            // it is.
            if (wordStart && c > ' ')
                c = int32_t(g_unichar_toupper(gunichar(c)));
            wordStart = IsCaseBlank(c);
            Utf8AppendChar(out, c);
        }
        text = std::move(out);
    }
}

void TZendraNativeContainer::SplitText(std::string_view text, TZendraSplitCallback callback, void *context) {
    SplitTextPieces(text, callback, context);
}

float TZendraNativeContainer::PtToPx(float points) {
    return Canvas ? Canvas->PointsToPixels(points) : 0;
}

void TZendraNativeContainer::DrawText(TZendraCanvas *, std::string_view text, void *font, const TZendraWebColor &color,
                                      const TZendraPosition &rect) {
    if (Canvas)
        Canvas->DrawText(text, FontOf(font), color, rect.X, rect.Y, rect.Width, rect.Height);
}

void TZendraNativeContainer::FillRect(TZendraCanvas *, const TZendraPosition &rect, const TZendraWebColor &color) {
    if (Canvas)
        Canvas->FillRect(rect.X, rect.Y, rect.Width, rect.Height, color);
}

void TZendraNativeContainer::DrawLine(TZendraCanvas *, float x1, float y1, float x2, float y2,
                                      const TZendraWebColor &color, float width, int32_t style) {
    if (Canvas)
        Canvas->DrawLine(x1, y1, x2, y2, color, width, uint8_t(style));
}

void TZendraNativeContainer::DrawBorders(TZendraCanvas *, const TZendraBorders &borders, const TZendraPosition &box,
                                         bool root) {
    if (Canvas)
        Canvas->DrawBorders(borders, box, root);
}

void TZendraNativeContainer::SetClip(const TZendraPosition &box, const TZendraBorderRadii &radii) {
    if (!Canvas)
        return;
    // The saved state is what DelClip restores, so each SetClip needs one DelClip. Both use the
    // same canvas stack as SaveState and RestoreState, so the pairs must nest and not cross.
    Canvas->SaveState();
    Canvas->PushClipBox(box, radii);
}

void TZendraNativeContainer::DelClip() {
    if (Canvas)
        Canvas->RestoreState();
}

void TZendraNativeContainer::PushLayer(float opacity) {
    if (Canvas)
        Canvas->BeginOpacity(opacity);
}

void TZendraNativeContainer::PopLayer() {
    if (Canvas)
        Canvas->EndOpacity();
}

void TZendraNativeContainer::SaveState() {
    if (Canvas)
        Canvas->SaveState();
}

void TZendraNativeContainer::RestoreState() {
    if (Canvas)
        Canvas->RestoreState();
}

void TZendraNativeContainer::ApplyTransform(float a, float b, float c, float d, float e, float f) {
    if (Canvas)
        Canvas->ConcatTransform(a, b, c, d, e, f);
}

bool TZendraNativeContainer::SupportsTransforms() {
    return Canvas && Canvas->SupportsTransforms();
}

void TZendraNativeContainer::SetCaption(std::string_view text) {
    // Stored before the hook runs, because the hook gets no argument and has to read Caption.
    Caption = text;
    if (OnCaptionChanged)
        OnCaptionChanged();
}

void TZendraNativeContainer::OnAnchorClick(std::string_view url, TZendraElement &element) {
    if (OnAnchorClicked)
        OnAnchorClicked(element, url);
}

// Without a hook the answer is false.
bool TZendraNativeContainer::OnElementClick(TZendraElement &element) {
    return OnElementClicked && OnElementClicked(element);
}

void TZendraNativeContainer::GetClientRect(TZendraPosition &rect) {
    rect = {};
    rect.Width = ViewportWidth;
    rect.Height = ViewportHeight;
}

void TZendraNativeContainer::GetMediaFeatures(TZendraMediaFeatures &features) {
    features.Clear();
    features.MediaType = MediaType;
    // The device is reported as large as the viewport, so device-width and width queries give the
    // same answer.
    features.Width = features.DeviceWidth = ViewportWidth;
    features.Height = features.DeviceHeight = ViewportHeight;
    features.Color = 8;
    features.ColorIndex = 0;
    features.Monochrome = 0;
    features.Resolution = 96;
    // An explicit scheme wins; only the automatic one asks the system, which answers false here,
    // so automatic means light.
    features.Dark = ColorScheme == zcsDark || (ColorScheme == zcsAuto && IsSystemDarkMode());
}

void TZendraNativeContainer::GetLanguage(std::string &language, std::string &culture) {
    language = "en";
    culture.clear();
}

bool IsSystemDarkMode() {
    return false; // no windowing system runs here
}

} // namespace zendra
