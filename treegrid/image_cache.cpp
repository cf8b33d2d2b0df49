/*
 * Draws image-list pictures through canvas bitmaps that are converted on first use and then kept.
 * DrawImage watches the list, builds a key from list, size, index and effect, and converts the
 * pixels when no entry under that key still matches them. Watch registers callbacks that empty the
 * whole cache when a list changes or goes, and the destructor withdraws the ones still registered.
 */
#include "image_cache.h"

#include <algorithm>
#include <cstdio>

namespace arbolix {

TTreeImageCache::~TTreeImageCache() {
    Clear();
    for (tvui::TImageList *images : Watched)
        images->RemoveChangeLink(this);
}

void TTreeImageCache::Release(TEntry &entry) {
    // A handle of 0 means no bitmap. Without a live canvas the handle is only forgotten.
    if (entry.Bitmap && Canvas && Canvas->Canvas)
        Canvas->Canvas->FreeImage(entry.Bitmap);
    entry.Bitmap = 0;
}

void TTreeImageCache::Clear() {
    for (auto &[key, entry] : Entries)
        Release(entry);
    Entries.clear();
}

void TTreeImageCache::Watch(tvui::TImageList *images) {
    // DrawImage comes here on every draw, so a list already watched must not get a second link.
    if (std::find(Watched.begin(), Watched.end(), images) != Watched.end())
        return;
    Watched.push_back(images);
    images->AddChangeLink(
        this, [this] { Clear(); },
        [this, images] {
            Clear();
            std::erase(Watched, images);
        });
}

namespace {

// The image as the effect draws it: disabled is grey at half strength.
void ApplyEffect(std::vector<uint8_t> &pixels, TGraphicsDrawEffect effect) {
    if (effect != TGraphicsDrawEffect::gdeDisabled)
        return;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // The weights add up to 1000. B 0, G 0, R 200 gives grey 59, stored as 29; alpha 255
        // becomes 127. Halving colour and alpha together keeps the pixel premultiplied.
        const unsigned grey = (pixels[i] * 114u + pixels[i + 1] * 587u + pixels[i + 2] * 299u) / 1000u;
        pixels[i] = pixels[i + 1] = pixels[i + 2] = static_cast<uint8_t>(grey / 2);
        pixels[i + 3] = static_cast<uint8_t>(pixels[i + 3] / 2);
    }
}

} // namespace

void TTreeImageCache::DrawImage(zendra::TZendraDrawingCanvas &canvas, tvui::TImageList *images, int32_t resolution,
                                int32_t index, float x, float y, TGraphicsDrawEffect effect) {
    if (!images || resolution < 1 || index < 0 || index >= images->GetCount() || !canvas.Canvas)
        return;
    Watch(images);
    const int32_t width = images->GetWidth(), height = images->GetHeight();
    char key[96];
    std::snprintf(key, sizeof key, "%016llx:%d:%d:%d:%d:%d",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(images)), resolution, width, index,
                  static_cast<int>(effect), 0);
    // Fetched on hits too: the key says nothing about the pixels, so only this comparison notices
    // an edited image.
    std::vector<uint8_t> raw = images->GetPixels(index);
    auto found = Entries.find(key);
    if (found != Entries.end() && found->second.Raw != raw) {
        Release(found->second);
        Entries.erase(found);
        found = Entries.end();
    }
    if (found == Entries.end()) {
        std::vector<uint8_t> pixels = raw; // already premultiplied B, G, R, A
        ApplyEffect(pixels, effect);
        TEntry entry;
        entry.Bitmap = canvas.Canvas->CreateImage(width, height, pixels.data(), 4 * width);
        entry.Raw = std::move(raw);
        ++Converted;
        found = Entries.emplace(key, std::move(entry)).first;
    }
    // A 16 by 24 image at resolution 32 is drawn 32 wide and 48 high.
    const float drawnHeight = static_cast<float>(height) * static_cast<float>(resolution) / static_cast<float>(width);
    canvas.DrawImage(found->second.Bitmap, x, y, static_cast<float>(resolution), drawnHeight);
}

} // namespace arbolix
