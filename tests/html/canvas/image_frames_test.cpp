// The image-frames program run as outside tools run it.
#include "gif_builder.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

namespace zendra::test {
namespace {

// Runs the built image-frames program through the shell in a scratch folder and compares its exit
// code, standard output, error text and the PNG files it writes. RunImageFrames does the run and
// ReadPngRgba loads a written frame as plain RGBA bytes. The inputs are GIFs put together byte by
// byte and pictures made by ImageMagick.
struct TRun {
    int Code;
    std::string Out;
};

// Runs in the scratch folder, so the arguments are relative to it. They go in unquoted and the
// shell splits them. The pipe carries only standard output; errors go to err.txt, which each run
// overwrites.
TRun RunImageFrames(const TScratchFolder &dir, const std::string &args) {
    std::string command =
        "cd '" + dir.Path().string() + "' && '" TV_BINARY_DIR "/bin/image-frames' " + args + " 2>err.txt";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    int status = pclose(pipe);
    // A shell ended by a signal has no exit code and gives -1, which matches no expected code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Returns an empty vector when the file can't be opened as a PNG, so a comparison with expected
// pixels fails.
std::vector<uint8_t> ReadPngRgba(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (png_image_begin_read_from_file(&image, path.c_str())) {
        // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from the format;
        // libpng converts to it while reading.
        image.format = PNG_FORMAT_RGBA;
        pixels.resize(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    }
    return pixels;
}

TEST(ImageFrames, WritesComposedFramesAndDelays) {
    TScratchFolder dir;
    const std::vector<uint8_t> palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    // The palette is black, red, green, blue. Frame 0 is red and green. In frame 1 index 0 is
    // transparent, so blue lands beside the green that stays. Disposal 2 then clears that area, so
    // frame 2 has a transparent pixel and a red one. Delays of 5 and 12 hundredths print as 50 and
    // 120 ms; the frame without a control block prints 0.
    WriteFileBytes(dir / "a.gif", TGifBuilder(2, 1, palette)
                                      .Loop(0)
                                      .Control(0, -1, 5)
                                      .Image(0, 0, 2, 1, {1, 2})
                                      .Control(2, 0, 12)
                                      .Image(0, 0, 2, 1, {3, 0})
                                      .Image(1, 0, 1, 1, {1})
                                      .Bytes());
    TRun run = RunImageFrames(dir, "a.gif out");
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(run.Out, "0000 50\n0001 120\n0002 0\n");
    EXPECT_EQ(ReadPngRgba(dir / "out/0000.png"), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
    EXPECT_EQ(ReadPngRgba(dir / "out/0001.png"), (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 255}));
    EXPECT_EQ(ReadPngRgba(dir / "out/0002.png"), (std::vector<uint8_t>{0, 0, 0, 0, 255, 0, 0, 255}));
}

TEST(ImageFrames, AStillPictureIsOneFrame) {
    TScratchFolder dir;
    // Lossless WebP keeps the exact red, so both files can be compared with the same bytes.
    ASSERT_EQ(
        RunIn(dir, "convert -size 2x1 xc:red still.png && convert still.png -define webp:lossless=true still.webp"), 0);
    for (const char *name : {"still.png", "still.webp"}) {
        TRun run = RunImageFrames(dir, std::string(name) + " out");
        EXPECT_EQ(run.Code, 0) << name;
        EXPECT_EQ(run.Out, "0000 0\n") << name;
        EXPECT_EQ(ReadPngRgba(dir / "out/0000.png"), (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255})) << name;
    }
}

TEST(ImageFrames, RefusesWhatItCannotDecodeWithTheCause) {
    TScratchFolder dir;
    WriteFileBytes(dir / "junk.bin", {'G', 'I', 'F', '8', '9', 'b'});
    const std::vector<uint8_t> palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    // 16384 * 4097 is 67125248, one row over the cap. The frame itself is a single pixel, so the
    // refusal must come from the screen size.
    WriteFileBytes(dir / "large.gif", TGifBuilder(16384, 4097, palette).Image(0, 0, 1, 1, {1}).Bytes());
    // With four colours, codes 4 and 5 are GIF's clear and end codes, so the image data holds no
    // pixel at all.
    WriteFileBytes(dir / "broken.gif", TGifBuilder(2, 1, palette).ImageCodes(0, 0, 2, 1, {4, 5}).Bytes());
    struct TCase {
        const char *Args;
        const char *Message;
    } cases[] = {
        {"junk.bin out", "image-frames: junk.bin: not a picture the decoders read, or a damaged one (GIF, PNG, "
                         "APNG, JPEG, BMP, PNM, PAM, TIFF, WebP)\n"},
        {"large.gif out", "image-frames: large.gif: a GIF larger than the 67108864 pixels a picture may have\n"},
        {"broken.gif out", "image-frames: broken.gif: a damaged GIF: no frame could be decoded\n"},
        {"missing.gif out",
         "image-frames: missing.gif: cannot open the file (not a regular file, missing or larger than 1 GiB)\n"},
        {". out", "image-frames: .: cannot open the file (not a regular file, missing or larger than 1 GiB)\n"},
        {"junk.bin", "image-frames: usage: image-frames FILE OUTDIR\n"},
    };
    for (const TCase &c : cases) {
        TRun run = RunImageFrames(dir, c.Args);
        EXPECT_EQ(run.Code, 1) << c.Args;
        EXPECT_EQ(run.Out, "") << c.Args;
        std::vector<uint8_t> err = ReadFileBytes(dir / "err.txt");
        EXPECT_EQ(std::string(err.begin(), err.end()), c.Message) << c.Args;
    }
}

} // namespace
} // namespace zendra::test
