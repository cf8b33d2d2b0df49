/*
 * Answers what each background layer paints and hands out gradient layers ready to draw. The three
 * public getters feed one template, which checks the image, refreshes the geometry for the tile
 * and rebuilds the colour points only when their inputs changed. The results live in a mutable
 * cache indexed like Images, so even these const calls modify the object.
 */
#include "css_background.h"

#include <cmath>

namespace zendra {

int32_t TZendraBackground::LayerCount() const {
    const bool visibleColor = Color.NotEquals(TZendraWebColor::Transparent());
    return static_cast<int32_t>(Images.size()) + (visibleColor ? 1 : 0);
}

int32_t TZendraBackground::LayerKind(int32_t index) const {
    const auto count = static_cast<int32_t>(Images.size());
    // The colour sits after the last image, and this index reports it even when LayerCount leaves
    // a transparent colour out.
    if (index == count)
        return lkColor;
    if (index < 0 || index > count)
        return lkNothing;
    const TZendraImage &image = *Images[static_cast<size_t>(index)];
    if (image.Kind == ikUrl)
        return lkUrl;
    if (image.Kind != ikGradient || !image.Gradient)
        return lkNothing;
    return image.Gradient->IsLinear() ? lkLinear : image.Gradient->IsRadial() ? lkRadial : lkConic;
}

bool TZendraBackground::IsEmpty() const {
    if (Color.A != 0)
        return false;
    for (const auto &image : Images)
        if (!image->IsEmpty())
            return false;
    return true;
}

// The member pointers select the variant: slot names the cached layer to fill, kind tests that the
// gradient is of that type, and geometry sets the layer up and returns the line length.
template <class Layer>
const Layer *TZendraBackground::GetGradient(int32_t index, const TZendraTileRect &tile, const TZendraWebColor &current,
                                            std::unique_ptr<Layer> TBuiltGradient::*slot,
                                            float (*geometry)(Layer &, const TZendraGradient &,
                                                              const TZendraTileRect &),
                                            bool (TZendraGradient::*kind)() const) const {
    if (index < 0 || static_cast<size_t>(index) >= Images.size())
        return nullptr;
    const TZendraGradient *gradient = Images[static_cast<size_t>(index)]->Gradient.get();
    if (!gradient || !(gradient->*kind)())
        return nullptr;
    if (Built.size() < Images.size())
        Built.resize(Images.size());
    TBuiltGradient &built = Built[static_cast<size_t>(index)];
    std::unique_ptr<Layer> &layer = built.*slot;
    if (!layer)
        layer = std::make_unique<Layer>();
    // Geometry is set on each call, even when the points are kept, because the tile can change
    // while the length does not.
    const float length = geometry(*layer, *gradient, tile);
    // NaN never equals itself, so without the extra test a NaN length would rebuild the points on
    // each call. Lengths 100, 100 and 120 with one current colour build twice.
    const bool same = built.Valid && (built.Length == length || (std::isnan(length) && std::isnan(built.Length))) &&
                      built.Current.Equals(current) && built.Current.CurrentColor == current.CurrentColor;
    if (!same) {
        ++Builds;
        built.Valid = BuildGradientColorPoints(*layer, length, gradient->FunctionId, gradient->Stops, current);
        built.Length = length;
        built.Current = current;
        // A failed build leaves Valid false, so the next call tries again even with the same
        // length and colour.
        if (!built.Valid)
            return nullptr;
    }
    return layer.get();
}

const TZendraLinearGradientLayer *TZendraBackground::GetLinearGradient(int32_t index, const TZendraTileRect &tile,
                                                                       const TZendraWebColor &current) const {
    return GetGradient(index, tile, current, &TBuiltGradient::Linear, SetLinearGeometry, &TZendraGradient::IsLinear);
}

const TZendraRadialGradientLayer *TZendraBackground::GetRadialGradient(int32_t index, const TZendraTileRect &tile,
                                                                       const TZendraWebColor &current) const {
    return GetGradient(index, tile, current, &TBuiltGradient::Radial, SetRadialGeometry, &TZendraGradient::IsRadial);
}

const TZendraConicGradientLayer *TZendraBackground::GetConicGradient(int32_t index, const TZendraTileRect &tile,
                                                                     const TZendraWebColor &current) const {
    return GetGradient(index, tile, current, &TBuiltGradient::Conic, SetConicGeometry, &TZendraGradient::IsConic);
}

} // namespace zendra
