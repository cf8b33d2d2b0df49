// Image-list images as canvas bitmaps, converted once per image, size and effect and kept until
// the image's pixels change or a watched image list changes or goes.
#pragma once

#include "drawing_canvas.h"

#include "components/forms/image_list.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace arbolix {

enum class TGraphicsDrawEffect : uint8_t { gdeNormal, gdeDisabled, gdeHighlighted, gdeShadowed, gde1Bit };

class TTreeImageCache {
public:
    explicit TTreeImageCache(zendra::TZendraDrawingCanvas *canvas) : Canvas(canvas) {}
    ~TTreeImageCache();
    TTreeImageCache(const TTreeImageCache &) = delete;
    TTreeImageCache &operator=(const TTreeImageCache &) = delete;

    // Releases every cached bitmap.
    void Clear();
    // Draws image index of the list at (x, y) at the resolution's width (the list's height scaled
    // alike); nothing for a missing list, a resolution below 1 or an index out of range.
    void DrawImage(zendra::TZendraDrawingCanvas &canvas, tvui::TImageList *images, int32_t resolution, int32_t index,
                   float x, float y, TGraphicsDrawEffect effect);
    size_t Count() const { return Entries.size(); }
    // Bitmaps made so far (tests).
    size_t Conversions() const { return Converted; }

private:
    struct TEntry {
        zendra::TZendraImageHandle Bitmap = 0;
        std::vector<uint8_t> Raw;
    };
    void Watch(tvui::TImageList *images);
    void Release(TEntry &entry);

    zendra::TZendraDrawingCanvas *Canvas;
    std::unordered_map<std::string, TEntry> Entries;
    std::vector<tvui::TImageList *> Watched;
    size_t Converted = 0;
};

} // namespace arbolix
