// Progress bars and meters: a track with a filled part, painted from the attributes each time;
// a progress bar without a value shows motionless stripes. They take no focus and no input.
#pragma once

#include <memory>
#include <string>

#include "zendra_html_tag.h"

namespace zendra {

// What both share: the 160 x 16 box and the track.
class TZendraElBar : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;

    bool IsReplaced() const override { return true; }
    void GetContentSize(TZendraSizeF &size, float) override { size = {160, 16}; }
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *parent) override;
};

class TZendraElProgress : public TZendraElBar {
public:
    using TZendraElBar::TZendraElBar;

    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::string GetDescription() const override { return "progress"; }
};

class TZendraElMeter : public TZendraElBar {
public:
    using TZendraElBar::TZendraElBar;

    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::string GetDescription() const override { return "meter"; }
};

// Good, fair or poor by where the value and the optimum lie against low and high.
TZendraWebColor MeterColor(float value, float low, float high, float optimum);

} // namespace zendra
