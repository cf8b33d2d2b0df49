// images-webp-*: MB/s of B, G, R, A pixels from the engine's WebP decoder against libwebp decoding
// the same files to the same straight B, G, R, A pixels in the same run (WebPDecodeBGRA for stills,
// the animation decoder with a copy of each composed frame for animations).
#include "webp_bench.h"

#include "bench_report.h"
#include "best_seconds.h"
#include "webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace zendra;
using namespace zendra::test;

namespace {

constexpr int kRounds = 9;

const char *kWebPCommand =
    "cwebp -quiet -q 75 photo.png -o photo.webp && cwebp -quiet -q 90 -m 6 screen.png -o screen-lossy.webp && "
    "cwebp -quiet -q 75 photo-alpha.png -o photo-alpha.webp && "
    "cwebp -quiet -lossless photo.png -o photo-lossless.webp && "
    "cwebp -quiet -lossless screen.png -o screen-lossless.webp && "
    "cwebp -quiet -lossless photo-alpha.png -o photo-alpha-lossless.webp && "
    "for i in 0 1 2 3 4 5 6 7; do convert photo.png -crop 480x360+$((i*40))+$((i*30)) +repage w$i.png; done && "
    "img2webp -lossy -q 75 w?.png -o anim-lossy.webp && img2webp -lossless w?.png -o anim-lossless.webp";

using TFiles = std::vector<std::vector<uint8_t>>;

size_t DecodeStillsOurs(const TFiles &files) {
    size_t bytes = 0;
    for (const std::vector<uint8_t> &f : files) {
        int32_t w = 0, h = 0;
        bytes += WebPDecode(f.data(), f.size(), w, h).size();
    }
    return bytes;
}

size_t DecodeStillsLibwebp(const TFiles &files) {
    size_t bytes = 0;
    for (const std::vector<uint8_t> &f : files) {
        int w = 0, h = 0;
        uint8_t *pixels = WebPDecodeBGRA(f.data(), f.size(), &w, &h);
        if (pixels)
            bytes += size_t(w) * size_t(h) * 4;
        WebPFree(pixels);
    }
    return bytes;
}

size_t DecodeAnimationsOurs(const TFiles &files) {
    size_t bytes = 0;
    for (const std::vector<uint8_t> &f : files) {
        TZendraRawAnimation raw;
        DecodeBytes(f, raw);
        for (const TZendraRawAnimFrame &frame : raw.Frames)
            bytes += frame.Pixels.size();
    }
    return bytes;
}

size_t DecodeAnimationsLibwebp(const TFiles &files) {
    size_t bytes = 0;
    for (const std::vector<uint8_t> &f : files) {
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_BGRA;
        options.use_threads = 0;
        WebPData data = {f.data(), f.size()};
        WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
        WebPAnimInfo info;
        if (!decoder || !WebPAnimDecoderGetInfo(decoder, &info)) {
            WebPAnimDecoderDelete(decoder);
            continue;
        }
        const size_t frameBytes = size_t(info.canvas_width) * info.canvas_height * 4;
        std::vector<std::vector<uint8_t>> frames;
        uint8_t *pixels = nullptr;
        int timestamp = 0;
        while (WebPAnimDecoderHasMoreFrames(decoder) && WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
            frames.emplace_back(pixels, pixels + frameBytes);
            bytes += frameBytes;
        }
        WebPAnimDecoderDelete(decoder);
    }
    return bytes;
}

// The two decoders take turns, a round each, so that both meet the same load on a shared machine.
void Measure(const char *name, const TFiles &files, size_t (*ours)(const TFiles &), size_t (*theirs)(const TFiles &)) {
    size_t oursBytes = 0, theirBytes = 0;
    double oursSeconds = 1e30, theirSeconds = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        oursSeconds = std::min(oursSeconds, BestSeconds(1, [&] { oursBytes = ours(files); }));
        theirSeconds = std::min(theirSeconds, BestSeconds(1, [&] { theirBytes = theirs(files); }));
    }
    if (oursBytes != theirBytes)
        std::fprintf(stderr, "images: %s: %zu pixel bytes against %zu\n", name, oursBytes, theirBytes);
    BenchReport(name, double(oursBytes) / oursSeconds / 1e6, "MB/s", double(theirBytes) / theirSeconds / 1e6,
                "libwebp");
}

} // namespace

void MeasureWebP(const TScratchFolder &folder) {
    if (RunIn(folder, kWebPCommand) != 0) {
        std::fprintf(stderr, "images: making the WebP corpus with cwebp and img2webp failed\n");
        return;
    }
    auto read = [&](std::initializer_list<const char *> names) {
        TFiles files;
        for (const char *name : names)
            files.push_back(ReadFileBytes(folder / name));
        return files;
    };
    Measure("images-webp-lossy", read({"photo.webp", "screen-lossy.webp", "photo-alpha.webp"}), DecodeStillsOurs,
            DecodeStillsLibwebp);
    Measure("images-webp-lossless", read({"photo-lossless.webp", "screen-lossless.webp", "photo-alpha-lossless.webp"}),
            DecodeStillsOurs, DecodeStillsLibwebp);
    Measure("images-webp-animation", read({"anim-lossy.webp", "anim-lossless.webp"}), DecodeAnimationsOurs,
            DecodeAnimationsLibwebp);
}
