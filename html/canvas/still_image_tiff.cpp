// TIFF pictures through libtiff's RGBA interface: the first image of the file in any layout,
// photometric interpretation and bit depth libtiff renders. Its pixels come premultiplied (libtiff
// associates unassociated alpha itself). Messages are silenced, and no single allocation of
// libtiff's may pass the pixel cap's 256 MiB.
#include "still_image_readers.h"
#include "zendra_canvas.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace zendra {

namespace {

// The limit equals the pixel cap's bytes: 0x4000000 pixels is 67,108,864, times 4 bytes gives
// 268,435,456.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t(256) << 20;

// The handle libtiff passes back to each callback. Data is borrowed, so both the bytes and this
// struct must outlive the open TIFF. At may lie beyond Size after a seek.
struct TTiffSource {
    const uint8_t *Data;
    uint64_t Size, At;
};

TTiffSource &SourceOf(thandle_t handle) {
    return *static_cast<TTiffSource *>(handle);
}

// Gives a short count near the end: with Size 100 and At 90, a request for 16 copies 10. The At
// test must come before the subtraction, which would wrap for a position past the end.
tmsize_t ReadBytes(thandle_t handle, void *buffer, tmsize_t count) {
    TTiffSource &s = SourceOf(handle);
    if (count <= 0 || s.At >= s.Size)
        return 0;
    uint64_t n = std::min<uint64_t>(uint64_t(count), s.Size - s.At);
    std::memcpy(buffer, s.Data + s.At, size_t(n));
    s.At += n;
    return tmsize_t(n);
}

tmsize_t WriteNothing(thandle_t, void *, tmsize_t) {
    return 0;
}

// Offsets are unsigned, so the sum is tested for wrapping before it is made. A position past the
// end is accepted, and ReadBytes then answers 0 there.
toff_t SeekTo(thandle_t handle, toff_t offset, int whence) {
    TTiffSource &s = SourceOf(handle);
    uint64_t from = whence == SEEK_CUR ? s.At : whence == SEEK_END ? s.Size : 0;
    if (offset > UINT64_MAX - from)
        return toff_t(-1);
    s.At = from + offset;
    return s.At;
}

int CloseNothing(thandle_t) {
    return 0;
}

toff_t SizeOf(thandle_t handle) {
    return SourceOf(handle).Size;
}

int MapNothing(thandle_t, void **, toff_t *) {
    return 0;
}

void UnmapNothing(thandle_t, void *, toff_t) {}

// The nonzero answer tells libtiff the message is dealt with, so its global handler, which prints
// to stderr, is not called as well.
int Silence(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

struct TTiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};

// The options can be freed straight after the open because libtiff copies what it needs from them.
// In the mode, "m" turns memory mapping off, so all data comes through ReadBytes. A failed open
// gives an empty pointer.
std::unique_ptr<TIFF, TTiffCloser> OpenTiff(TTiffSource &source) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, Silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Silence, nullptr);
    TIFF *tif = TIFFClientOpenExt("memory", "rm", &source, ReadBytes, WriteNothing, SeekTo, CloseNothing, SizeOf,
                                  MapNothing, UnmapNothing, options);
    TIFFOpenOptionsFree(options);
    return std::unique_ptr<TIFF, TTiffCloser>(tif);
}

} // namespace

bool IsTiffData(const uint8_t *data, size_t size) {
    return size >= 8 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0);
}

bool ReadTiffImage(const uint8_t *data, size_t size, TZendraStillImage &image) {
    // Declared before tif so that it is destroyed after it: TIFFClose may still use the callbacks.
    TTiffSource source{data, size, 0};
    auto tif = OpenTiff(source);
    uint32_t width = 0, height = 0;
    if (!tif || !TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) || !AllocateStillImage(image, width, height))
        return false;
    // AllocateStillImage has already held the size to the cap, so this product cannot overflow.
    std::vector<uint32_t> raster(size_t(width) * height);
    // The orientation puts the top row first, as the canvas expects; the final 1 stops at the
    // first read error, so a damaged picture fails instead of coming out partly blank.
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
        return false;
    uint8_t *out = image.Pixels.data();
    for (uint32_t p : raster) {
        out[0] = uint8_t(TIFFGetB(p)), out[1] = uint8_t(TIFFGetG(p)), out[2] = uint8_t(TIFFGetR(p));
        out[3] = uint8_t(TIFFGetA(p));
        out += 4;
    }
    image.Premultiplied = true;
    return true;
}

} // namespace zendra
