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
#include "zendra_types.h"

namespace zendra {

class TZendraDocument;
class TZendraElement;
class TZendraCanvas;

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
    virtual std::string GetDefaultFontName() = 0;
    // Calls back for each piece of the text in order: words and runs of white space.
    virtual void SplitText(std::string_view text, TZendraSplitCallback callback, void *context) = 0;
    virtual bool OnElementClick(TZendraElement &) { return false; }
    virtual void OnAnchorClick(std::string_view, TZendraElement &) {}
    virtual void OnElementHover(TZendraElement &, bool) {}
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

    // Painting the render tree: clips, opacity groups, saved states and transforms of the canvas,
    // and solid fills. The base draws nothing and applies nothing.
    // SetClip saves the canvas state and clips to the rounded rectangle; DelClip restores it.
    virtual void SetClip(const TZendraPosition &, const TZendraBorderRadii &) {}
    virtual void DelClip() {}
    virtual void PushLayer(float) {}
    virtual void PopLayer() {}
    virtual void SaveState() {}
    virtual void RestoreState() {}
    // Multiplies the canvas transform by (a, b, c, d, e, f).
    virtual void ApplyTransform(float, float, float, float, float, float) {}
    virtual bool SupportsTransforms() { return false; }
    // Fills the rectangle with its rounded corners in one colour; nothing for alpha 0.
    virtual void DrawSolidFill(TZendraCanvas *, const TZendraPosition &, const TZendraBorderRadii &,
                               const TZendraWebColor &) {}
    // The intrinsic size of the image at url resolved against baseUrl; 0 x 0 when not available.
    virtual void GetImageSize(std::string_view, std::string_view, TZendraSizeF &size) { size = {}; }
};

} // namespace zendra
