// The computed background of one element: its image layers in declaration order, the base URL
// of their url images, the colour, and the per-layer lists. Layer i takes entry i mod the list's
// length; an empty list gives the field's default. The layer geometry and the painting through
// the host are element painting's (html/paint/background_paint.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "css_gradient.h"
#include "css_gradient_layer.h"
#include "css_length.h"
#include "web_color.h"

namespace zendra {

enum : uint8_t { baScroll = 0, baFixed = 1 };
enum : uint8_t { brRepeat = 0, brRepeatX = 1, brRepeatY = 2, brNoRepeat = 3 };
enum : uint8_t { bbBorderBox = 0, bbPaddingBox = 1, bbContentBox = 2 };
enum : int32_t { bzAuto = 0, bzCover = 1, bzContain = 2 }; // keywords of a size length

// What one layer paints.
enum : uint8_t { lkNothing = 0, lkColor = 1, lkUrl = 2, lkLinear = 3, lkRadial = 4, lkConic = 5 };

class TZendraBackground {
public:
    std::vector<std::unique_ptr<TZendraImage>> Images;
    std::string BaseUrl;
    TZendraWebColor Color = TZendraWebColor::Transparent();
    std::vector<int32_t> Attachment;
    std::vector<TZendraCssLength> PositionX, PositionY;
    std::vector<TZendraCssSize> Size;
    std::vector<int32_t> Repeat;
    std::vector<int32_t> Clip;
    std::vector<int32_t> Origin;

    // The images, plus one for a colour that is not transparent black.
    int32_t LayerCount() const;
    int32_t LayerKind(int32_t index) const;
    // No visible colour and every image empty.
    bool IsEmpty() const;

    // The drawable layer of a gradient image in the tile, or none when the index is no gradient
    // of that kind or no point could be made. The layer stays the background's: it is kept until
    // the next computation, and its points are built again only when the line length or the
    // current colour changes.
    const TZendraLinearGradientLayer *GetLinearGradient(int32_t index, const TZendraTileRect &tile,
                                                        const TZendraWebColor &current) const;
    const TZendraRadialGradientLayer *GetRadialGradient(int32_t index, const TZendraTileRect &tile,
                                                        const TZendraWebColor &current) const;
    const TZendraConicGradientLayer *GetConicGradient(int32_t index, const TZendraTileRect &tile,
                                                      const TZendraWebColor &current) const;
    // Drops the built layers; the computation calls it when it fills the background anew.
    void ForgetBuiltLayers() { Built.clear(); }
    // How many times colour points were built since the background was made (for tests).
    int32_t PointBuilds() const { return Builds; }

private:
    struct TBuiltGradient {
        bool Valid = false; // Points were built for Length and Current
        float Length = 0;
        TZendraWebColor Current;
        std::unique_ptr<TZendraLinearGradientLayer> Linear;
        std::unique_ptr<TZendraRadialGradientLayer> Radial;
        std::unique_ptr<TZendraConicGradientLayer> Conic;
    };
    template <class Layer>
    const Layer *GetGradient(int32_t index, const TZendraTileRect &tile, const TZendraWebColor &current,
                             std::unique_ptr<Layer> TBuiltGradient::*slot,
                             float (*geometry)(Layer &, const TZendraGradient &, const TZendraTileRect &),
                             bool (TZendraGradient::*kind)() const) const;

    mutable std::vector<TBuiltGradient> Built; // by image index
    mutable int32_t Builds = 0;
};

} // namespace zendra
