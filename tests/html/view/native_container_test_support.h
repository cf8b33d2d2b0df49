// Fixtures of the host tests: a cairo canvas that records the images it frees, pictures made as
// PNG and GIF bytes, and a fetch hook that counts what it was asked for.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cairo_canvas.h"
#include "memory_stream.h"
#include "native_container.h"

namespace zendra::test {

class TCountingCanvas : public TZendraCairoCanvas {
public:
    std::set<TZendraImageHandle> Freed;
    void FreeImage(TZendraImageHandle image) override {
        Freed.insert(image);
        TZendraCairoCanvas::FreeImage(image);
    }
};

// PNG bytes of a picture of one colour.
inline std::string PngBytes(int32_t width, int32_t height) {
    TZendraCairoCanvas canvas;
    canvas.BeginCapture(width, height, TZendraWebColor::Init(200, 10, 10, 255));
    TMemoryStream stream;
    canvas.SaveAsPng(stream);
    canvas.EndCapture();
    return std::string(reinterpret_cast<const char *>(stream.Memory()), stream.Size());
}

// A 1 x 1 GIF of the given number of frames, 100 ms each.
inline std::string GifBytes(int frames) {
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6); // two colours
    for (int i = 0; i < frames; ++i) {
        gif += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);                      // 100 ms
        gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);             // 1 x 1 at 0, 0
        gif += std::string(i % 2 ? "\x02\x02\x4C\x01\x00" : "\x02\x02\x44\x01\x00", 5); // colour i % 2
    }
    return gif + ";";
}

inline TReadOnlyStream StreamOf(const std::string &bytes) {
    return TReadOnlyStream(bytes.data(), bytes.size());
}

// Serves Bytes[url] (or fails) and records every URL asked for.
struct TFetchRecorder {
    std::vector<std::string> Asked;
    std::map<std::string, std::string> Bytes;
    TZendraFetchUrlEvent Hook() {
        return [this](std::string_view url, TMemoryStream &stream, bool &success) {
            Asked.emplace_back(url);
            auto found = Bytes.find(std::string(url));
            success = found != Bytes.end();
            if (success)
                stream.Write(found->second.data(), found->second.size());
        };
    }
};

} // namespace zendra::test
