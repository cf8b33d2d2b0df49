// The host interface: what a document asks of the view that owns it. A document reaches its host
// only through this interface, which it does not own and which may be absent. The bodies here are
// the base answers; the view's own host and the test host override what they serve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "border_geometry.h"
#include "css_media_query.h"
#include "web_color.h"
#include "zendra_font.h"
#include "zendra_types.h"

namespace zendra {

class TZendraAnimatedImage;
class TZendraAnimationCursor;
class TZendraCanvas;
class TZendraDocument;
class TZendraElement;
class TZendraLinearGradientLayer;
class TZendraRadialGradientLayer;
class TZendraConicGradientLayer;
struct TZendraBackgroundLayer;

// A list marker as painting asks the host for it.
struct TZendraListMarker {
    std::string Image;      // URL, empty for none
    std::string BaseUrl;    // the image's base URL
    int32_t MarkerType = 0; // the list-style-type keyword
    TZendraWebColor Color;
    TZendraPosition Pos;
    int64_t Index = 0; // numbers run as far as the list's own start and values do
    void *Font = nullptr;
};

using TZendraAttributeMap = std::unordered_map<std::string, std::string>;

// Kinds of the pieces SplitText hands back.
enum : int32_t { spWord = 0, spSpace = 1 };
using TZendraSplitCallback = void (*)(std::string_view piece, int32_t kind, void *context);

class TZendraContainer {
public:
    virtual ~TZendraContainer() = default;

    // An element for the tag, or none to let the document's own factory decide.
    virtual TZendraElement *CreateElement(std::string_view, const TZendraAttributeMap &, TZendraDocument &) {
        return nullptr;
    }
    virtual void GetMediaFeatures(TZendraMediaFeatures &features) = 0;
    virtual void GetClientRect(TZendraPosition &rectangle) = 0;
    virtual float GetDefaultFontSize() = 0;
    // The memory a document may take while it is built and laid out, 0 for no bound.
    virtual uint64_t GetMemoryBudget() { return 0; }
    virtual std::string GetDefaultFontName() = 0;
    // Calls back for each piece of the text in order: words and runs of white space.
    virtual void SplitText(std::string_view text, TZendraSplitCallback callback, void *context) = 0;

    // Fonts: a handle (none on failure) with its metrics; released with DeleteFont.
    virtual void *CreateFont(const TZendraFontDescription &, TZendraDocument &, TZendraFontMetrics &metrics) {
        metrics = {};
        return nullptr;
    }
    virtual void DeleteFont(void *) {}
    virtual float TextWidth(std::string_view, void *) { return 0; }
    // 1 capitalize, 2 upper case, 3 lower case; in place.
    virtual void TransformText(std::string &, int32_t) {}

    // Painting; the canvas is the one handed to the document's Draw.
    virtual void DrawText(TZendraCanvas *, std::string_view, void *, const TZendraWebColor &, const TZendraPosition &) {
    }
    virtual void FillRect(TZendraCanvas *, const TZendraPosition &, const TZendraWebColor &) {}
    virtual void DrawLine(TZendraCanvas *, float, float, float, float, const TZendraWebColor &, float, int32_t) {}
    virtual void DrawBorders(TZendraCanvas *, const TZendraBorders &, const TZendraPosition &, bool) {}
    virtual void SetClip(const TZendraPosition &, const TZendraBorderRadii &) {}
    virtual void DelClip() {}
    virtual void DrawListMarker(TZendraCanvas *, const TZendraListMarker &) {}
    virtual void DrawSolidFill(TZendraCanvas *, const TZendraBackgroundLayer &, const TZendraWebColor &) {}
    virtual void DrawBackground(TZendraCanvas *, const TZendraBackgroundLayer &, std::string_view, std::string_view,
                                uintptr_t, double) {}
    virtual void DrawLinearGradient(TZendraCanvas *, const TZendraBackgroundLayer &,
                                    const TZendraLinearGradientLayer &) {}
    virtual void DrawRadialGradient(TZendraCanvas *, const TZendraBackgroundLayer &,
                                    const TZendraRadialGradientLayer &) {}
    virtual void DrawConicGradient(TZendraCanvas *, const TZendraBackgroundLayer &, const TZendraConicGradientLayer &) {
    }

    // Images by URL, resolved against the base URL.
    virtual void LoadImage(std::string_view, std::string_view, bool) {}
    virtual void GetImageSize(std::string_view, std::string_view, float &width, float &height) { width = height = 0; }
    virtual void GetImageIntrinsics(std::string_view, std::string_view, TZendraSizeF &size, bool &ratioOnly,
                                    float &ratio) {
        size = {};
        ratioOnly = false;
        ratio = 0;
    }
    // Frame animations (GIF, APNG, animated WebP): the picture of a URL when it is animated, a
    // cursor the view advances and repaints for an element, handed back when it is no longer
    // needed. The host owns pictures and cursors.
    virtual TZendraAnimatedImage *GetAnimatedImage(std::string_view, std::string_view) { return nullptr; }
    virtual TZendraAnimationCursor *StartFrameAnimation(TZendraElement &, TZendraAnimatedImage &) { return nullptr; }
    virtual void ReleaseAnimation(TZendraAnimationCursor *) {}
    virtual bool OnElementClick(TZendraElement &) { return false; }
    virtual void OnAnchorClick(std::string_view, TZendraElement &) {}
    virtual void OnElementHover(TZendraElement &, bool) {}
    // The view's mouse cursor from a CSS cursor name ("auto" for none).
    virtual void SetCursor(std::string_view) {}
    virtual void SetCaption(std::string_view) {}
    virtual void SetBaseUrl(std::string_view) {}
    // A link element that is not a loaded style sheet.
    virtual void AddLink(TZendraDocument &, TZendraElement &) {}
    // The text of the style sheet at url (empty when it cannot be had) and the URL its own
    // relative URLs resolve against.
    virtual void ImportCss(std::string &text, std::string_view url, std::string &baseUrl) {
        text.clear();
        baseUrl = url;
    }

    // The canvas of the view's own host, on which form controls and inline SVG paint and measure
    // directly; none from any other host. Its font handles are the host's (CreateFont).
    virtual TZendraCanvas *GetNativeCanvas() { return nullptr; }
    // The blink phase of the text caret that the view's own host flips; false from any other.
    virtual bool GetCaretVisible() { return false; }

    // Painting the render tree: opacity groups, saved states and transforms of the canvas. The
    // base applies nothing.
    virtual void PushLayer(float) {}
    virtual void PopLayer() {}
    virtual void SaveState() {}
    virtual void RestoreState() {}
    // Multiplies the canvas transform by (a, b, c, d, e, f).
    virtual void ApplyTransform(float, float, float, float, float, float) {}
    virtual bool SupportsTransforms() { return false; }
};

} // namespace zendra
