/*
 * Holds GdkPixbufs of one common size, one reference each, and hands them out by index. Both ways
 * in, PNG bytes and raw pixels, end in Add, which scales a picture of another size. Adding and
 * clearing both end in Changed, which calls the linked clients. Pixels are premultiplied B,G,R,A
 * outside and straight R,G,B,A inside, and GetPixels turns them back.
 */
#include "image_list.h"

#include "forms_native.h"

namespace tvui {

TImageList::TImageList(int width, int height) : Width(std::max(width, 1)), Height(std::max(height, 1)) {}

// Clients first hear of the emptied list through Clear, then of its end. The links are moved out
// in between, so an OnDestroy that calls RemoveChangeLink does not disturb the loop.
TImageList::~TImageList() {
    Clear();
    std::vector<TLink> links = std::move(Links);
    for (const TLink &l : links)
        if (l.OnDestroy)
            l.OnDestroy();
}

void TImageList::SetSize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == Width && height == Height)
        return;
    // The new size is set before Clear, because Clear notifies the clients and they may read it.
    Width = width;
    Height = height;
    Clear();
}

void TImageList::Clear() {
    for (void *image : Images)
        g_object_unref(image);
    Images.clear();
    Changed();
}

// Takes over the caller's reference: it is stored, or released once a scaled copy replaces the
// picture.
int TImageList::Add(void *image) {
    auto *pixbuf = static_cast<GdkPixbuf *>(image);
    if (gdk_pixbuf_get_width(pixbuf) != Width || gdk_pixbuf_get_height(pixbuf) != Height) {
        GdkPixbuf *scaled = gdk_pixbuf_scale_simple(pixbuf, Width, Height, GDK_INTERP_BILINEAR);
        g_object_unref(pixbuf);
        pixbuf = scaled;
    }
    Images.push_back(pixbuf);
    Changed();
    return static_cast<int>(Images.size()) - 1;
}

int TImageList::AddPng(const uint8_t *data, size_t size) {
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return -1;
    const bool ok = gdk_pixbuf_loader_write(loader, data, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf *pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns its pixbuf, so the list needs its own reference before the loader is
    // released.
    if (pixbuf)
        g_object_ref(pixbuf);
    if (!ok)
        gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return pixbuf ? Add(pixbuf) : -1;
}

int TImageList::AddPixels(const uint8_t *pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4)
        return -1;
    // GdkPixbuf holds straight R,G,B,A.
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar *to = gdk_pixbuf_get_pixels(pixbuf);
    const int toStride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = pixels + static_cast<size_t>(y) * stride + x * 4;
            guchar *q = to + static_cast<size_t>(y) * toStride + x * 4;
            const int a = p[3];
            // Undoes the premultiplying: colour 64 at alpha 128 becomes 64 * 255 / 128 = 127.
            // Alpha 0 would divide by zero and gives 0; the cap catches a colour above its alpha.
            q[0] = a ? static_cast<guchar>(std::min(255, p[2] * 255 / a)) : 0;
            q[1] = a ? static_cast<guchar>(std::min(255, p[1] * 255 / a)) : 0;
            q[2] = a ? static_cast<guchar>(std::min(255, p[0] * 255 / a)) : 0;
            q[3] = static_cast<guchar>(a);
        }
    return Add(pixbuf);
}

std::vector<uint8_t> TImageList::GetPixels(int index) const {
    auto *pixbuf = static_cast<GdkPixbuf *>(NativeImage(index));
    if (!pixbuf)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(Width) * Height * 4);
    const guchar *from = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const guchar *p = from + static_cast<size_t>(y) * stride + x * channels;
            const int a = channels == 4 ? p[3] : 255;
            uint8_t *q = out.data() + (static_cast<size_t>(y) * Width + x) * 4;
            // Whole-number division rounds down both ways: that 127 at alpha 128 comes back as 63,
            // not 64.
            q[0] = static_cast<uint8_t>(p[2] * a / 255);
            q[1] = static_cast<uint8_t>(p[1] * a / 255);
            q[2] = static_cast<uint8_t>(p[0] * a / 255);
            q[3] = static_cast<uint8_t>(a);
        }
    return out;
}

void *TImageList::NativeImage(int index) const {
    return index >= 0 && index < static_cast<int>(Images.size()) ? Images[index] : nullptr;
}

// changed must be callable, as Changed invokes it without a test; only destroyed may be empty.
void TImageList::AddChangeLink(const void *client, std::function<void()> changed, std::function<void()> destroyed) {
    Links.push_back({client, std::move(changed), std::move(destroyed)});
}

void TImageList::RemoveChangeLink(const void *client) {
    std::erase_if(Links, [&](const TLink &l) { return l.Client == client; });
}

void TImageList::Changed() {
    // Walks a copy, so a callback may add or remove links.
    std::vector<TLink> links = Links;
    for (const TLink &l : links)
        l.OnChange();
}

} // namespace tvui
