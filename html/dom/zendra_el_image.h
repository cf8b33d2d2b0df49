// Pictures: img, and video and audio, which show their poster and play nothing. The host loads,
// measures, animates and paints the picture; a missing one shows its alt text, wrapped to the
// box. Presentational attributes become declarations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zendra_html_tag.h"

namespace zendra {

class TZendraAnimationCursor;

class TZendraElImage : public TZendraHtmlTag {
public:
    explicit TZendraElImage(TZendraDocument *document);
    ~TZendraElImage() override;

    std::string Src, Alt;
    TZendraAnimationCursor *AnimCursor = nullptr; // the host's
    std::string AnimSrc;                          // the Src the cursor runs for

    void ComputeStyles(bool recursive) override;
    bool IsReplaced() const override { return true; }
    void ParseAttributes() override;
    void AddPresentationalHints() override;
    void GetContentSize(TZendraSizeF &size, float availableWidth) override;
    void Draw(TZendraCanvas *canvas, float x, float y, const TZendraPosition *clip,
              const TZendraRenderItem &item) override;
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *parent) override;
    std::string GetDescription() const override { return "img src=\"" + Src + "\""; }

    void StartAnimation();
    void StopAnimation();
    // The alt text set in lines of at most width pixels, joined by LF; long words stand alone.
    std::string WrapAltText(float width, int32_t &lines) const;

private:
    void ApplyAlign(std::string_view align);
};

class TZendraElVideo : public TZendraElImage {
public:
    using TZendraElImage::TZendraElImage;

    // The src, else the poster.
    void ParseAttributes() override;
    std::string GetDescription() const override;
};

} // namespace zendra
