// The document's font cache and its length conversion for layout.
#include <cmath>

#include "zendra_css_properties.h"
#include "zendra_document.h"

namespace zendra {

void *TZendraDocument::GetFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics) {
    // A zero size yields no font and default metrics, without using the cache or asking the host.
    if (description.Size == 0) {
        metrics = {};
        return nullptr;
    }
    auto it = FontCache.find(MakeFontKey(description));
    if (it != FontCache.end()) {
        metrics = it->second.Metrics;
        return it->second.Font;
    }
    return CreateFont(description, metrics);
}

void *TZendraDocument::CreateFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics) {
    TZendraFontItem item;
    // Without a container the item keeps its default values and is cached like that.
    if (Container)
        item.Font = Container->CreateFont(description, *this, item.Metrics);
    // A failed font is cached too, so it is not asked for again.
    FontCache.emplace(MakeFontKey(description), item);
    metrics = item.Metrics;
    return item.Font;
}

float TZendraDocument::LengthToPixels(const TZendraCssLength &length, const TZendraFontMetrics &metrics,
                                      float base) const {
    // A predefined value is a keyword and has no number to convert.
    if (length.IsPredefined)
        return 0;
    const float v = length.Value;
    const double w = Media.Width, h = Media.Height;
    double px;
    switch (length.Units) {
    case cssUnitsPercentage:
        // Percentages are the only unit that uses base.
        px = length.CalcPercent(base);
        break;
    case cssUnitsIn:
        px = v * 96.0f;
        break;
    case cssUnitsCm:
        // An inch is 96 pixels and 2.54 centimetres.
        px = static_cast<float>(v * 96.0f / 2.54);
        break;
    case cssUnitsMm:
        px = static_cast<float>(v * 96.0f / 25.4);
        break;
    case cssUnitsPt:
        // An inch has 72 points, so 12pt gives 16 pixels.
        px = v * 96.0f / 72.0f;
        break;
    case cssUnitsPc:
        // A pica is 12 points, a sixth of an inch.
        px = v * 16.0f;
        break;
    case cssUnitsEm:
        // em, ex and ch go by the metrics passed in, so the caller decides which font they refer
        // to.
        px = static_cast<double>(v) * metrics.Size;
        break;
    case cssUnitsEx:
        px = static_cast<double>(v) * metrics.XHeight;
        break;
    case cssUnitsCh:
        px = static_cast<double>(v) * metrics.ChWidth;
        break;
    case cssUnitsRem:
        // While there is no root element, 16 pixels serve as its font size.
        px = static_cast<double>(v) * (Root ? Root->Css().FontSize() : 16.0f);
        break;
    default: // viewport units; none, px, fr, calc
        // When the unit is not converted as a viewport unit, the number itself is taken as pixels.
        if (!ViewportUnitToPixels(v, length.Units, w, h, px))
            px = v;
        break;
    }
    // Every unit passes through this clamp; only the predefined case returns earlier.
    return ClampLengthValue(static_cast<float>(px));
}

} // namespace zendra
