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

// Besides the corpus's photo and screenshot: a 3000 x 1340 screenshot of text, a 3000 x 2000 photo
// and a 1020 x 1308 drawing of translucent shapes, the sizes and contents at which the decoders'
// inner loops (long backward references, the colour cache, the alpha plane) decide the speed.
const char *kWebPCommand =
    "convert -size 3000x1340 xc:'#f4f4f4' -fill '#2d5fa8' -draw 'rectangle 0,0 3000,56' -fill white "
    "-draw 'rectangle 40,90 2200,1300' -fill '#e8eef8' -draw 'rectangle 2240,90 2960,1300' -font DejaVu-Sans "
    "-pointsize 15 -fill '#202020' -annotate +80+130 \"$(sed -n 1,62p /usr/share/common-licenses/GPL-3 | tr -d "
    "'%\\\\')\" -annotate +1150+130 \"$(sed -n 63,124p /usr/share/common-licenses/GPL-3 | tr -d '%\\\\')\" "
    "-font DejaVu-Sans-Mono -pointsize 13 -fill '#304060' -annotate +2260+130 \"$(sed -n 1,70p "
    "/usr/share/common-licenses/Apache-2.0 | cut -c1-80 | tr -d '%\\\\')\" PNG24:big-screen.png && "
    "convert -seed 5 -size 3000x2000 plasma:fractal -blur 0x1 +noise Gaussian -attenuate 0.3 PNG24:big-photo.png && "
    "convert -size 1020x1308 xc:none -fill 'rgba(220,60,40,0.85)' -draw 'circle 300,300 300,80' "
    "-fill 'rgba(40,120,220,0.6)' -draw 'roundrectangle 200,500 900,1100 60,60' -stroke '#202020' -strokewidth 6 "
    "-fill none -draw 'bezier 50,1250 400,700 700,1250 980,600' -fill 'rgba(250,200,40,0.9)' -stroke none "
    "-draw 'polygon 600,80 980,300 760,520' \\( -size 1020x1308 "
    "radial-gradient:'rgba(0,160,80,0.7)'-'rgba(0,160,80,0)' "
    "\\) -compose over -composite PNG32:drawing.png && "
    "for f in photo photo-alpha big-photo drawing; do cwebp -quiet -q 75 $f.png -o $f-lossy.webp; done && "
    "for f in screen big-screen; do cwebp -quiet -q 90 -m 6 $f.png -o $f-lossy.webp; done && "
    "for f in photo photo-alpha screen big-photo big-screen drawing; do "
    "cwebp -quiet -lossless $f.png -o $f-lossless.webp; done && "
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
    // A line for each file: a decoder can be fast on a corpus and slow on one kind of picture.
    for (const char *kind : {"lossy", "lossless"})
        for (const char *name : {"photo", "photo-alpha", "screen", "big-photo", "big-screen", "drawing"}) {
            const std::string file = std::string(name) + "-" + kind + ".webp";
            Measure(("images-webp-" + std::string(kind) + "-" + name).c_str(), read({file.c_str()}), DecodeStillsOurs,
                    DecodeStillsLibwebp);
        }
    Measure("images-webp-animation", read({"anim-lossy.webp", "anim-lossless.webp"}), DecodeAnimationsOurs,
            DecodeAnimationsLibwebp);
}
