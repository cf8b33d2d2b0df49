// Still WebP files made by cwebp at test time, decoded by the engine and by libwebp (linked here as
// the reference only): the pixels must agree exactly.
#include "image_fixtures.h"
#include "webp_decoder.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

namespace zendra::test {
namespace {

// Sources: a noisy photo-like picture, the same with an alpha ramp, and flat pictures of 2, 4,
// 16 and 200 colours. Odd sizes exercise the partial macroblocks and the chroma edges.
const char *kSources =
    "convert -seed 7 -size 61x43 plasma:red-blue +noise Gaussian -attenuate 0.3 photo.png && "
    "convert photo.png -alpha set -channel A -fx 'i/w' +channel PNG32:alpha.png && "
    "convert photo.png -colors 2 PNG24:c2.png && convert photo.png -colors 4 PNG24:c4.png && "
    "convert photo.png -colors 16 PNG24:c16.png && convert photo.png -colors 200 PNG24:c200.png && "
    "convert -size 1x1 xc:'#336699' one.png && convert -size 16x16 gradient:white-black PNG24:mb.png && "
    "convert -size 34x17 xc:gray50 flat.png";

struct TCase {
    const char *Name, *Command;
};

// Every source through cwebp with one set of options.
const TCase kCases[] = {
    {"lossy q10", "cwebp -quiet -q 10 photo.png -o out.webp"},
    {"lossy q50 m0", "cwebp -quiet -q 50 -m 0 photo.png -o out.webp"},
    {"lossy q90 m6", "cwebp -quiet -q 90 -m 6 photo.png -o out.webp"},
    {"lossy q100 segments 1", "cwebp -quiet -q 100 -segments 1 photo.png -o out.webp"},
    {"lossy sharp strong filter", "cwebp -quiet -q 60 -f 100 -sharpness 7 -strong photo.png -o out.webp"},
    {"lossy simple filter", "cwebp -quiet -q 40 -nostrong -f 60 photo.png -o out.webp"},
    {"lossy no filter", "cwebp -quiet -q 70 -f 0 photo.png -o out.webp"},
    {"lossy partitions", "cwebp -quiet -q 80 -partition_limit 100 -pass 2 photo.png -o out.webp"},
    {"lossy 1x1", "cwebp -quiet one.png -o out.webp"},
    {"lossy one macroblock", "cwebp -quiet -q 75 mb.png -o out.webp"},
    {"lossy flat even height", "cwebp -quiet flat.png -o out.webp"},
    {"lossy alpha lossless", "cwebp -quiet -q 50 -alpha_method 1 alpha.png -o out.webp"},
    {"lossy alpha raw", "cwebp -quiet -q 50 -alpha_method 0 alpha.png -o out.webp"},
    {"lossy alpha horizontal", "cwebp -quiet -alpha_filter fast alpha.png -o out.webp"},
    {"lossy alpha best filter", "cwebp -quiet -alpha_filter best -alpha_q 50 alpha.png -o out.webp"},
    {"lossless z0", "cwebp -quiet -lossless -z 0 photo.png -o out.webp"},
    {"lossless z3", "cwebp -quiet -lossless -z 3 photo.png -o out.webp"},
    {"lossless z6", "cwebp -quiet -lossless -z 6 alpha.png -o out.webp"},
    {"lossless z9", "cwebp -quiet -lossless -z 9 photo.png -o out.webp"},
    {"lossless exact", "cwebp -quiet -lossless -exact alpha.png -o out.webp"},
    {"lossless 2 colours", "cwebp -quiet -lossless c2.png -o out.webp"},
    {"lossless 4 colours", "cwebp -quiet -lossless c4.png -o out.webp"},
    {"lossless 16 colours", "cwebp -quiet -lossless c16.png -o out.webp"},
    {"lossless 200 colours", "cwebp -quiet -lossless -z 9 c200.png -o out.webp"},
    {"lossless near", "cwebp -quiet -near_lossless 40 photo.png -o out.webp"},
    {"lossless 1x1", "cwebp -quiet -lossless one.png -o out.webp"},
};

class WebPFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Folder = new TScratchFolder();
        ASSERT_EQ(RunIn(*Folder, kSources), 0);
    }
    static void TearDownTestSuite() {
        delete Folder;
        Folder = nullptr;
    }
    static TScratchFolder *Folder;
};
TScratchFolder *WebPFixtures::Folder = nullptr;

TEST_F(WebPFixtures, StillsMatchLibwebp) {
    for (const TCase &c : kCases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(RunIn(*Folder, c.Command), 0);
        const std::vector<uint8_t> file = ReadFileBytes(*Folder / "out.webp");
        int theirWidth = 0, theirHeight = 0;
        uint8_t *theirs = WebPDecodeBGRA(file.data(), file.size(), &theirWidth, &theirHeight);
        ASSERT_NE(theirs, nullptr);
        std::vector<uint8_t> reference(theirs, theirs + size_t(theirWidth) * size_t(theirHeight) * 4);
        WebPFree(theirs);
        int32_t width = 0, height = 0;
        const std::vector<uint8_t> ours = WebPDecode(file.data(), file.size(), width, height);
        ASSERT_EQ(width, theirWidth);
        ASSERT_EQ(height, theirHeight);
        EXPECT_EQ(PixelDifference(ours, reference, width), "");
    }
}

} // namespace
} // namespace zendra::test
