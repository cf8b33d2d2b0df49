// image-frames FILE OUTDIR: decodes an animated image (or a still GIF) into its composed frames,
// writes them through the canvas's PNG export as OUTDIR/0000.png, 0001.png, ... (straight alpha)
// and prints one line per frame: its number and its delay in milliseconds as the file gives it.
// Exits 1 with a message for a file it cannot read or decode.
#include "animated_image_loader.h"
#include "cairo_canvas.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace zendra;

namespace {

int Fail(const std::string &message) {
    std::fprintf(stderr, "image-frames: %s\n", message.c_str());
    return 1;
}

bool WriteFrame(TZendraCanvas &canvas, const TZendraRawAnimation &raw, const TZendraRawAnimFrame &frame,
                const std::string &path) {
    TZendraImageHandle image = CreateFrameImage(canvas, raw.Width, raw.Height, frame.Pixels);
    if (image == 0)
        return false;
    canvas.BeginCapture(raw.Width, raw.Height, TZendraWebColor::Init(0, 0, 0, 0));
    canvas.DrawImage(image, 0, 0, float(raw.Width), float(raw.Height));
    bool written = canvas.SaveAsPngFile(path);
    canvas.EndCapture();
    canvas.FreeImage(image);
    return written;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return Fail("usage: image-frames FILE OUTDIR");
    std::string file = argv[1], folder = argv[2];
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Fail(file + ": cannot open the file");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TReadOnlyStream stream(bytes.data(), bytes.size());
    TZendraRawAnimation raw;
    if (DecodeAnimatedFrames(&stream, raw) == TZendraAnimationFormat::None)
        return Fail(file + ": not a GIF, animated PNG or animated WebP the decoders can read");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Fail(folder + ": cannot create the folder: " + error.message());
    TZendraCairoCanvas canvas;
    for (size_t i = 0; i < raw.Frames.size(); ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "%04zu", i);
        std::string path = (std::filesystem::path(folder) / (std::string(name) + ".png")).string();
        if (!WriteFrame(canvas, raw, raw.Frames[i], path))
            return Fail(path + ": cannot write the frame");
        std::printf("%s %d\n", name, raw.Frames[i].Delay);
    }
    return 0;
}
