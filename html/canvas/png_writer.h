// PNG pictures of 16-bit samples written a band of rows at a time from the canvas's premultiplied
// B, G, R, A pixels, so that a picture taller than any one surface is written whole. Each row is
// filtered by its difference with the row above and compressed for speed: the samples and the
// colour layout are the format's, the filter and the compression level the writer's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zendra {

// RGB when opaque, RGB with a transparent colour key when the only transparency is one fully
// transparent colour, RGBA otherwise.
struct TZendraPngLayout {
    bool Alpha = false;
    bool HasKey = false;
    uint8_t Key[3] = {}; // straight red, green and blue of the transparent colour
};

class TZendraPngWriter {
public:
    // Where the file's bytes go, in order; false stops the writing.
    using TSink = std::function<bool(const uint8_t *bytes, size_t size)>;

    explicit TZendraPngWriter(TSink sink);
    ~TZendraPngWriter();

    // The signature and header; false for a size PNG cannot hold or when the sink fails.
    bool Start(int32_t width, int32_t height, const TZendraPngLayout &layout);
    // The next rows, `stride` bytes apart; false once more rows than the height came or the sink failed.
    bool AddRows(const uint8_t *bits, int32_t stride, int32_t rows);
    // The last data and the end; false unless every row came and every byte went to the sink.
    bool Finish();

private:
    struct TState;
    std::unique_ptr<TState> State;
};

// The layout the premultiplied pixels need.
TZendraPngLayout ChoosePngLayout(const uint8_t *bits, int32_t width, int32_t height, int32_t stride);

} // namespace zendra
