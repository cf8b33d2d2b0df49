// The document as its elements' style host: the host's defaults, the font cache, the pictures
// that computed values name, and lengths in pixels for layout.
#include "zendra_css_properties.h"
#include "zendra_document.h"

namespace zendra {

void TZendraDocument::GetStyleDefaults(TZendraLengthContext &context) {
    if (!Container)
        return;
    Container->GetMediaFeatures(context.Media);
    context.DefaultFontSize = Container->GetDefaultFontSize();
    context.DefaultFontName = Container->GetDefaultFontName();
}

void *TZendraDocument::GetFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics) {
    return FontCache.Get(description, metrics, [this](const TZendraFontDescription &d, TZendraFontMetrics &m) {
        m = {};
        return Container ? Container->CreateFont(d, *this, m) : nullptr;
    });
}

void TZendraDocument::LoadStyleImage(std::string_view url, std::string_view baseUrl) {
    if (Container)
        Container->LoadImage(url, baseUrl, true);
}

float TZendraDocument::LengthToPixels(const TZendraCssLength &length, const TZendraFontMetrics &metrics,
                                      float base) const {
    TZendraLengthContext context;
    context.Media = Media;
    context.RootFontSize = Root ? Root->Css().FontSize() : 16.0f;
    return zendra::LengthToPixels(length, metrics, base, context);
}

} // namespace zendra
