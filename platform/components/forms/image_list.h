// An image list: images of one size (PNG bytes or raw pixels, scaled to the list's size) by index,
// with change links to the controls that show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tvui {

class TImageList {
public:
    explicit TImageList(int width = 16, int height = 16);
    ~TImageList();
    TImageList(const TImageList &) = delete;
    TImageList &operator=(const TImageList &) = delete;

    int GetWidth() const { return Width; }
    int GetHeight() const { return Height; }
    // A new size for the images to come; the images held are dropped when it differs.
    void SetSize(int width, int height);
    // Adds a PNG; answers its index, -1 for bytes that are not a readable PNG.
    int AddPng(const uint8_t *data, size_t size);
    // Adds B,G,R,A premultiplied pixels, rows top-down; -1 for an empty picture.
    int AddPixels(const uint8_t *pixels, int width, int height, int stride);
    int GetCount() const { return static_cast<int>(Images.size()); }
    void Clear();
    // An image's pixels at the list's size, B,G,R,A premultiplied (empty for a bad index).
    std::vector<uint8_t> GetPixels(int index) const;

    // changed runs after every change; destroyed, when given, once the list is going.
    void AddChangeLink(const void *client, std::function<void()> changed, std::function<void()> destroyed = {});
    void RemoveChangeLink(const void *client);

    // The layer's own: the toolkit's image (a GdkPixbuf) of an index, null for a bad one.
    void *NativeImage(int index) const;

private:
    void Changed();
    int Add(void *pixbuf);
    struct TLink {
        const void *Client;
        std::function<void()> OnChange;
        std::function<void()> OnDestroy;
    };
    int Width, Height;
    std::vector<void *> Images;
    std::vector<TLink> Links;
};

} // namespace tvui
