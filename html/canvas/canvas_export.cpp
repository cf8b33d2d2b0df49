// The captured picture written as PNG (16-bit samples) or as a 32-bit bottom-up BMP.
#include "png_writer.h"
#include "zendra_canvas.h"

#include <fstream>

namespace zendra {

namespace {

struct TCapturedPixels {
    uint8_t *Bits = nullptr;
    int32_t Width = 0, Height = 0, Stride = 0;
};

// Runs write with the captured picture and frees it afterwards, also when write throws.
template <class Write> void WithCapturedPixels(TZendraCanvas &canvas, Write write) {
    TCapturedPixels p;
    if (!canvas.ReadPixels(p.Bits, p.Width, p.Height, p.Stride))
        return;
    struct TFree {
        TZendraCanvas &Canvas;
        uint8_t *Bits;
        ~TFree() { Canvas.FreePixels(Bits); }
    } release{canvas, p.Bits};
    if (p.Bits && p.Width > 0 && p.Height > 0)
        write(p);
}

// The picture's PNG bytes; false (and nothing) when the picture is outside the canvas's cap.
bool EncodePng(const TCapturedPixels &p, std::vector<uint8_t> &out) {
    if (!CanvasSizeAllowed(p.Width, p.Height))
        return false;
    TZendraPngWriter writer([&](const uint8_t *bytes, size_t size) {
        out.insert(out.end(), bytes, bytes + size);
        return true;
    });
    return writer.Start(p.Width, p.Height, ChoosePngLayout(p.Bits, p.Width, p.Height, p.Stride)) &&
           writer.AddRows(p.Bits, p.Stride, p.Height) && writer.Finish();
}

void PutLe(std::vector<uint8_t> &out, size_t offset, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[offset + i] = uint8_t(value >> (8 * i));
}

void WriteBmp(const TCapturedPixels &p, TStream &stream) {
    // The picture is within the canvas's pixel cap, so every size fits the header's 32-bit fields.
    uint32_t imageBytes = uint32_t(p.Width) * uint32_t(p.Height) * 4;
    std::vector<uint8_t> header(54, 0);
    header[0] = 'B';
    header[1] = 'M';
    PutLe(header, 2, 54 + imageBytes, 4);
    PutLe(header, 10, 54, 4);
    PutLe(header, 14, 40, 4);
    PutLe(header, 18, uint32_t(p.Width), 4);
    PutLe(header, 22, uint32_t(p.Height), 4);
    PutLe(header, 26, 1, 2);
    PutLe(header, 28, 32, 2);
    PutLe(header, 34, imageBytes, 4);
    stream.Write(header.data(), header.size());
    for (int32_t y = p.Height - 1; y >= 0; --y)
        stream.Write(p.Bits + size_t(y) * p.Stride, size_t(p.Width) * 4);
}

// False, and no file, for no picture: a missing capture is never an empty file reported as saved.
bool WriteFile(const std::string &fileName, const TMemoryStream &bytes) {
    if (bytes.Size() == 0)
        return false;
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(reinterpret_cast<const char *>(bytes.Bytes().data()), std::streamsize(bytes.Bytes().size()));
    return bool(file.flush());
}

} // namespace

void TZendraCanvas::SaveAsPng(TStream &stream) {
    WithCapturedPixels(*this, [&](const TCapturedPixels &p) {
        std::vector<uint8_t> bytes;
        if (EncodePng(p, bytes))
            stream.Write(bytes.data(), bytes.size());
    });
}

void TZendraCanvas::SaveAsBmp(TStream &stream) {
    WithCapturedPixels(*this, [&](const TCapturedPixels &p) {
        if (CanvasSizeAllowed(p.Width, p.Height))
            WriteBmp(p, stream);
    });
}

bool TZendraCanvas::SaveAsPngFile(const std::string &fileName) {
    TMemoryStream bytes;
    SaveAsPng(bytes);
    return WriteFile(fileName, bytes);
}

bool TZendraCanvas::SaveAsBmpFile(const std::string &fileName) {
    TMemoryStream bytes;
    SaveAsBmp(bytes);
    return WriteFile(fileName, bytes);
}

} // namespace zendra
