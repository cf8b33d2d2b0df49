#include "canvas_records.h"

#include <cstdio>

namespace zendra {

bool HasBorderRadius(const TZendraBorderRadii &r) {
    return r.TopLeftX > 0 || r.TopLeftY > 0 || r.TopRightX > 0 || r.TopRightY > 0 || r.BottomRightX > 0 ||
           r.BottomRightY > 0 || r.BottomLeftX > 0 || r.BottomLeftY > 0;
}

void InitFontDescription(TZendraFontDescription &description) {
    description = TZendraFontDescription{};
}

std::string MakeFontKey(const TZendraFontDescription &d) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, ":sz=%.9g:st=%u:va=%u:w=%d:ephs=%u:ephc=%s:ephp=%u", double(d.Size),
                  unsigned(d.Style), unsigned(d.Variant), int(d.Weight), unsigned(d.EmphasisStyle),
                  d.EmphasisColorSet ? d.EmphasisColor.ToHex().c_str() : "", unsigned(d.EmphasisPosition));
    return d.Family + buffer;
}

} // namespace zendra
