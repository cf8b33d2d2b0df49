// image-frames FILE OUTDIR: decodes a picture into its composed frames (a still picture is one
// frame), writes them through the canvas's PNG export as OUTDIR/0000.png, 0001.png, ... (straight
// alpha) and prints one line per frame: its number and its delay in milliseconds as the file gives
// it (0 for a still). Exits 1 with the cause for a file it cannot read or decode.
#include "animated_image_loader.h"
#include "apng_decoder.h"
#include "cairo_canvas.h"
#include "canvas_files.h"
#include "gif_decoder.h"
#include "still_image.h"
#include "webp_animation.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace zendra;

namespace {

int Fail(const std::string &message) {
    std::fprintf(stderr, "image-frames: %s\n", message.c_str());
    return 1;
}

// Asked only about data an animation decoder recognised but could not decode, so what is neither
// GIF nor APNG is named WebP by elimination.
const char *FormatName(TStream &stream) {
    stream.SetPosition(0);
    return IsGifData(&stream) ? "GIF" : IsApngData(&stream) ? "animated PNG" : "animated WebP";
}

// Words the failure for the message Fail prints. The budget is held in bytes, and the shift by 20
// turns it into MiB; failures other than the two limits share the default text.
std::string Cause(TZendraFrameFailure failure, const char *format) {
    switch (failure) {
    case TZendraFrameFailure::TooLarge:
        return std::string("a ") + format + " larger than the " + std::to_string(kMaxFramePixels) +
               " pixels a picture may have";
    case TZendraFrameFailure::OverBudget:
        return std::string("a ") + format + " whose frames need more than the " +
               std::to_string(kAnimationFrameBudget >> 20) + " MiB an animation may use";
    default:
        return std::string("a damaged ") + format + ": no frame could be decoded";
    }
}

// The frame (premultiplied when it says so) as a PNG of the whole canvas.
bool WritePicture(TZendraCanvas &canvas, int32_t width, int32_t height, const std::vector<uint8_t> &pixels,
                  bool premultiplied, const std::string &path) {
    // CreateImage takes premultiplied pixels, so only those go to it directly, with rows packed at
    // 4 bytes a pixel; straight ones go through CreateFrameImage.
    const TZendraImageHandle image = premultiplied ? canvas.CreateImage(width, height, pixels.data(), width * 4)
                                                   : CreateFrameImage(canvas, width, height, pixels);
    if (image == 0)
        return false;
    // The background is fully transparent, so the picture's own alpha reaches the PNG instead of
    // being blended onto a colour.
    canvas.BeginCapture(width, height, TZendraWebColor::Init(0, 0, 0, 0));
    canvas.DrawImage(image, 0, 0, float(width), float(height));
    // The export reads the running capture, so it has to happen before EndCapture. Its result is
    // kept until the capture is closed and the image freed, which a failed write needs too.
    bool written = canvas.SaveAsPngFile(path);
    canvas.EndCapture();
    canvas.FreeImage(image);
    return written;
}

// Gives the path and leaves the bare number in name for the printed line. Four digits are a
// minimum: index 7 gives "0007", 12345 gives "12345". The buffer holds the 20 digits of the
// largest 64-bit index and the terminator.
std::string FramePath(const std::string &folder, size_t index, std::string &name) {
    char text[24];
    std::snprintf(text, sizeof text, "%04zu", index);
    name = text;
    return (std::filesystem::path(folder) / (name + ".png")).string();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return Fail("usage: image-frames FILE OUTDIR");
    std::string file = argv[1], folder = argv[2];
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, bytes))
        return Fail(file + ": cannot open the file (not a regular file, missing or larger than 1 GiB)");
    TReadOnlyStream stream(bytes.data(), bytes.size());
    TZendraRawAnimation raw;
    TZendraStillImage still;
    if (DecodeAnimatedFrames(&stream, raw) == TZendraAnimationFormat::None) {
        // None has two meanings, told apart by Failure. Only NotThisFormat moves on to the still
        // decoders; a broken or oversized animation ends here with its own cause.
        if (raw.Failure != TZendraFrameFailure::NotThisFormat)
            return Fail(file + ": " + Cause(raw.Failure, FormatName(stream)));
        if (!DecodeStillImage(bytes.data(), bytes.size(), still))
            return Fail(file + ": not a picture the decoders read, or a damaged one (GIF, PNG, APNG, JPEG, BMP, " +
                        "PNM, PAM, TIFF, WebP)");
    }
    // Made only once decoding has succeeded, so a bad input leaves no folder behind. The
    // error_code form reports instead of throwing, and a folder that already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Fail(folder + ": cannot create the folder: " + error.message());
    TZendraCairoCanvas canvas;
    std::string name;
    // No raw frames means the still decoder supplied the picture: it becomes frame 0000 with delay
    // 0.
    if (raw.Frames.empty()) {
        const std::string path = FramePath(folder, 0, name);
        if (!WritePicture(canvas, still.Width, still.Height, still.Pixels, true, path))
            return Fail(path + ": cannot write the frame");
        std::printf("%s 0\n", name.c_str());
        return 0;
    }
    // One composer serves the whole loop, and frames are requested in rising order, because an
    // animation frame may cover just part of the picture and build on those before it.
    TZendraFrameComposer composer;
    for (size_t i = 0; i < raw.Frames.size(); ++i) {
        const std::string path = FramePath(folder, i, name);
        if (!WritePicture(canvas, raw.Width, raw.Height, composer.Show(raw, int32_t(i)), false, path))
            return Fail(path + ": cannot write the frame");
        // Printed after the write, so each line stands for a finished file, even when a later
        // frame fails.
        std::printf("%s %d\n", name.c_str(), raw.Frames[i].Delay);
    }
    return 0;
}
