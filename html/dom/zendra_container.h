// The host interface: what a document asks of the view that owns it. A document reaches its host
// only through this interface, which it does not own and which may be absent. The bodies here are
// the base answers; the view's own host and the test host override what they serve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "css_media_query.h"
#include "zendra_types.h"

namespace zendra {

class TZendraDocument;
class TZendraElement;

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
};

} // namespace zendra
