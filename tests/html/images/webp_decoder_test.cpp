// Still WebP files made by cwebp at test time, decoded by the engine and by libwebp (linked here as
// the reference only): the pixels must agree exactly.
#include "image_fixtures.h"
#include "webp_alpha.h"
#include "webp_decoder.h"
#include "webp_fixtures.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstring>

namespace zendra::test {
namespace {

// Sources: a noisy photo-like picture, the same with an alpha ramp, and flat pictures of 2, 4,
// 16 and 200 colours. Odd sizes exercise the partial macroblocks and the chroma edges; tall.png
// (an even height over four macroblock rows, the last partial, alpha changing from row to row)
// the rows converted as each macroblock row is filtered. wide.png is wider and taller than the
// lossless decoder's band of rows, whose transforms are undone as its rows are decoded.
const char *kSources =
    "convert -seed 7 -size 61x43 plasma:red-blue +noise Gaussian -attenuate 0.3 photo.png && "
    "convert photo.png -alpha set -channel A -fx 'i/w' +channel PNG32:alpha.png && "
    "convert photo.png -colors 2 PNG24:c2.png && convert photo.png -colors 4 PNG24:c4.png && "
    "convert photo.png -colors 16 PNG24:c16.png && convert photo.png -colors 200 PNG24:c200.png && "
    "convert -size 1x1 xc:'#336699' one.png && convert -size 16x16 gradient:white-black PNG24:mb.png && "
    "convert -size 34x17 xc:gray50 flat.png && "
    "convert -seed 9 -size 45x50 plasma:green-yellow +noise Gaussian -attenuate 0.3 -alpha set -channel A "
    "-fx 'j/h' +channel PNG32:tall.png && "
    "convert -seed 11 -size 700x230 plasma:navy-orange +noise Gaussian -attenuate 0.2 -alpha set -channel A "
    "-fx '0.6+0.4*sin(i/9)' +channel PNG32:wide.png && convert wide.png -alpha off -colors 12 PNG24:wide12.png";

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
    {"lossy even height, alpha by row", "cwebp -quiet -q 70 tall.png -o out.webp"},
    {"lossy even height, simple filter", "cwebp -quiet -q 30 -nostrong -f 80 tall.png -o out.webp"},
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
    {"lossless bands", "cwebp -quiet -lossless -z 9 wide.png -o out.webp"},
    {"lossless bands, no predictor", "cwebp -quiet -lossless -z 0 wide.png -o out.webp"},
    {"lossless bands, 12 colours", "cwebp -quiet -lossless wide12.png -o out.webp"},
    {"lossy bands, lossless alpha", "cwebp -quiet -q 60 -alpha_method 1 -alpha_filter none wide.png -o out.webp"},
};

// Holds the scratch folder with the source pictures. Tests write their encoded files into the same
// folder, and each reads its own output back before running the next command that uses that name.
class WebPFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Folder = new TScratchFolder();
        // The sources are chained with &&, so a failure in one convert command makes the whole
        // setup fail here instead of showing up later as a missing picture.
        ASSERT_EQ(RunIn(*Folder, kSources), 0);
    }
    static void TearDownTestSuite() {
        delete Folder;
        Folder = nullptr;
    }
    static TScratchFolder *Folder;
};
TScratchFolder *WebPFixtures::Folder = nullptr;

// Encodes each case to out.webp, decodes it with both decoders and compares the BGRA bytes. No
// tolerance is given: VP8 and lossless decoding are defined exactly, and the conversion to BGRA is
// expected to match libwebp's too.
TEST_F(WebPFixtures, StillsMatchLibwebp) {
    for (const TCase &c : kCases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(RunIn(*Folder, c.Command), 0);
        const std::vector<uint8_t> file = ReadFileBytes(*Folder / "out.webp");
        int theirWidth = 0, theirHeight = 0;
        // libwebp allocates the buffer, so it is copied into a vector and released with WebPFree
        // before any check that could leave the test early.
        uint8_t *theirs = WebPDecodeBGRA(file.data(), file.size(), &theirWidth, &theirHeight);
        ASSERT_NE(theirs, nullptr);
        std::vector<uint8_t> reference(theirs, theirs + size_t(theirWidth) * size_t(theirHeight) * 4);
        WebPFree(theirs);
        int32_t width = 0, height = 0;
        const std::vector<uint8_t> ours = WebPDecode(file.data(), file.size(), width, height);
        // The dimensions are checked first and fatally, because the pixel comparison uses the
        // width as its row length.
        ASSERT_EQ(width, theirWidth);
        ASSERT_EQ(height, theirHeight);
        // An empty string means no difference; otherwise the text becomes part of the failure
        // message.
        EXPECT_EQ(PixelDifference(ours, reference, width), "");
    }
}

// Takes the pixels by value, so the caller's picture is untouched. The alpha byte is the fourth of
// each BGRA pixel, hence the start at 3 and the step of 4.
std::vector<uint8_t> Opaque(std::vector<uint8_t> pixels) {
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return pixels;
}

// Container edits of three files: lossless, lossy, and lossy with an alpha chunk.
TEST_F(WebPFixtures, ContainerCases) {
    ASSERT_EQ(RunIn(*Folder, "cwebp -quiet -lossless c16.png -o ll.webp && cwebp -quiet -q 50 photo.png -o ly.webp && "
                             "cwebp -quiet -q 50 alpha.png -o la.webp && "
                             "img2webp -lossy photo.png -d 50 c2.png -o an.webp"),
              0);
    const std::vector<uint8_t> lossless = ReadFileBytes(*Folder / "ll.webp"),
                               lossy = ReadFileBytes(*Folder / "ly.webp"), alpha = ReadFileBytes(*Folder / "la.webp"),
                               animated = ReadFileBytes(*Folder / "an.webp");
    // Shared by the libwebp calls and the case loop below, so w and h hold the sizes of an earlier
    // picture when a case starts.
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> losslessPixels = LibwebpBgra(lossless, w, h), alphaPixels = LibwebpBgra(alpha, w, h);
    ASSERT_FALSE(losslessPixels.empty());
    ASSERT_FALSE(alphaPixels.empty());
    const std::vector<TWebPChunk> ll = SplitWebP(lossless), ly = SplitWebP(lossy), la = SplitWebP(alpha);
    // The edits below rely on these positions: la[0] carries the flags, la[1] the alpha and la[2]
    // the image.
    ASSERT_EQ(la.size(), 3u); // VP8X, ALPH, VP8
    ASSERT_EQ(la[1].Tag, "ALPH");
    // Makes sure that img2webp wrote a real animation, whose images sit inside ANMF chunks;
    // otherwise the case expecting no top-level image would test something else.
    ASSERT_EQ(SplitWebP(animated).back().Tag, "ANMF");

    // Overwrites the 32-bit size at bytes 4 to 7 of a copy. The memcpy writes the host's byte
    // order, which matches the file on a little-endian machine.
    auto riffSize = [](std::vector<uint8_t> file, uint32_t size) {
        std::memcpy(file.data() + 4, &size, 4);
        return file;
    };
    std::vector<TWebPChunk> unflagged = la, damaged = la, truncated = la;
    // 0x10 is the alpha flag in the first VP8X byte. The ALPH chunk stays in place, so the decoder
    // has to ignore it on the strength of the flag alone.
    unflagged[0].Payload[0] &= uint8_t(~0x10);
    damaged[1].Payload[0] = 3; // compression 3 does not exist
    // Only the payload is halved. JoinWebP writes a matching chunk size, so the container stays
    // well formed and just the alpha data ends early.
    truncated[1].Payload.resize(truncated[1].Payload.size() / 2);
    // A RIFF header with size 0, then a chunk claiming 0xFFFFFFF8 bytes. Adding the 8-byte header
    // in 32 bits would wrap to 0 and never move on. A complete lossless image is appended right
    // behind it, so the case also shows that the walk stops and does not pick up data inside a
    // chunk that runs past the end.
    std::vector<uint8_t> hugeChunk = {'R', 'I', 'F', 'F', 0,   0,   0,    0,    'W',  'E',
                                      'B', 'P', 'J', 'U', 'N', 'K', 0xf8, 0xff, 0xff, 0xff};
    const std::vector<uint8_t> llBytes = ChunkBytes(ll[0]);
    hugeChunk.insert(hugeChunk.end(), llBytes.begin(), llBytes.end());
    std::vector<uint8_t> shortImage = lossless;
    // One of the two bytes may be padding, so dropping both removes at least one payload byte and
    // leaves the chunk size larger than what remains.
    shortImage.resize(shortImage.size() - 2); // past any padding byte
    const std::vector<uint8_t> none;
    struct TCase {
        const char *Name;
        std::vector<uint8_t> File;
        // A reference to one of the vectors declared above, which outlive the table, so the large
        // pictures are not copied for every case.
        const std::vector<uint8_t> &Expected; // empty: no image
    } cases[] = {
        {"11 bytes", std::vector<uint8_t>(lossless.begin(), lossless.begin() + 11), none},
        {"not WEBP at 8",
         [&] {
             auto f = lossless;
             f[8] = 'X';
             return f;
         }(),
         none},
        {"RIFF size too small", riffSize(lossless, 4), losslessPixels},
        {"RIFF size too large", riffSize(lossless, 0xfffffff0u), losslessPixels},
        {"both image chunks, lossless first", JoinWebP({ll[0], ly[0]}), losslessPixels},
        {"both image chunks, lossy first", JoinWebP({ly[0], ll[0]}), losslessPixels},
        {"extended with alpha", alpha, alphaPixels},
        {"alpha chunk after the image", JoinWebP({la[0], la[2], la[1]}), alphaPixels},
        {"odd chunk before the image", JoinWebP({{"ODD!", {1, 2, 3}}, ll[0]}), losslessPixels},
        {"animation: no top-level image", animated, none},
        {"chunk size 0xFFFFFFF8 before the image", hugeChunk, none},
        {"image chunk past the end", shortImage, none},
    };
    // The cases fix several rules: the RIFF size does not limit the walk, a lossless chunk wins
    // over a lossy one whichever comes first, and an alpha chunk counts even when it follows the
    // image.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> ours = WebPDecode(c.File.data(), c.File.size(), w, h);
        EXPECT_EQ(ours, c.Expected);
        // Both dimensions must be 0 exactly when no image is expected. Since w and h still hold
        // earlier sizes, this shows that a failed decode clears them.
        EXPECT_EQ(w == 0 && h == 0, c.Expected.empty());
    }

    // Without the alpha flag, or with an alpha chunk that does not decode, the image is opaque.
    // libwebp refuses the damaged alpha chunks outright; here the image stands.
    const std::vector<uint8_t> opaque = Opaque(alphaPixels);
    for (const std::vector<TWebPChunk> *chunks : {&unflagged, &damaged, &truncated}) {
        const std::vector<uint8_t> file = JoinWebP(*chunks);
        EXPECT_EQ(WebPDecode(file.data(), file.size(), w, h), opaque);
    }
    // Confirms the difference from libwebp noted above; the unflagged file is left out because
    // that statement covers only the damaged alpha chunks.
    for (const std::vector<TWebPChunk> *chunks : {&damaged, &truncated})
        EXPECT_TRUE(LibwebpBgra(JoinWebP(*chunks), w, h).empty());
}

// Every layout against libwebp's decoder of the same layout.
TEST_F(WebPFixtures, Layouts) {
    // One lossless and one lossy file with alpha, so each layout is checked on both decoding
    // paths.
    ASSERT_EQ(RunIn(*Folder, "cwebp -quiet -lossless alpha.png -o a.webp && cwebp -quiet -q 60 alpha.png -o b.webp"),
              0);
    using TDecode = uint8_t *(*)(const uint8_t *, size_t, int *, int *);
    // The five libwebp functions share one signature, so each layout can be paired with its
    // reference in a table.
    const struct {
        TWebPPixelLayout Layout;
        TDecode Reference;
    } layouts[] = {{TWebPPixelLayout::plRGBA, WebPDecodeRGBA},
                   {TWebPPixelLayout::plARGB, WebPDecodeARGB},
                   {TWebPPixelLayout::plBGRA, WebPDecodeBGRA},
                   {TWebPPixelLayout::plRGB, WebPDecodeRGB},
                   {TWebPPixelLayout::plBGR, WebPDecodeBGR}};
    for (const char *name : {"a.webp", "b.webp"})
        for (const auto &l : layouts) {
            SCOPED_TRACE(std::string(name) + " layout " + std::to_string(int(l.Layout)));
            const std::vector<uint8_t> file = ReadFileBytes(*Folder / name);
            int tw = 0, th = 0;
            uint8_t *theirs = l.Reference(file.data(), file.size(), &tw, &th);
            ASSERT_NE(theirs, nullptr);
            // The buffer size depends on the layout: for this 61 x 43 picture it is 7,869 bytes at
            // 3 per pixel and 10,492 at 4. A wrong count would make the copy below too short or
            // run past libwebp's buffer.
            const size_t bytes = size_t(tw) * size_t(th) * size_t(WebPBytesPerPixel(l.Layout));
            const std::vector<uint8_t> reference(theirs, theirs + bytes);
            WebPFree(theirs);
            int32_t w = 0, h = 0;
            EXPECT_EQ(WebPDecodeAs(file.data(), file.size(), l.Layout, w, h), reference);
        }
}

// The first payload byte holds the compression in bits 0 and 1 and the filter in bits 2 and 3;
// 0x04 is horizontal, 0x08 vertical and 0x0c gradient. Filtered bytes are differences from a
// prediction. Horizontally, 10, 5, 5 becomes 10, 15, 20, and the next row starts from the pixel
// above: 10 + 1 = 11. In the gradient case the last pixel is predicted as left 11 + above 20 -
// corner 10 = 21, and adding 1 gives 22.
TEST(WebPAlpha, Chunks) {
    struct TCase {
        const char *Name;
        std::vector<uint8_t> Payload;
        int32_t Width, Height;
        std::vector<uint8_t> Plane; // empty: nothing
    } cases[] = {
        {"raw, exact size", {0x00, 1, 2, 3, 4, 5, 6}, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"raw, longer than needed", {0x00, 1, 2, 3, 4, 5, 6, 7}, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"raw, one byte short", {0x00, 1, 2, 3, 4, 5}, 3, 2, {}},
        {"horizontal", {0x04, 10, 5, 5}, 3, 1, {10, 15, 20}},
        {"horizontal, second row from above", {0x04, 10, 5, 5, 1, 1, 1}, 3, 2, {10, 15, 20, 11, 12, 13}},
        {"vertical", {0x08, 10, 5, 5, 1, 2, 3}, 3, 2, {10, 15, 20, 11, 17, 23}},
        {"gradient", {0x0c, 10, 10, 1, 1}, 2, 2, {10, 20, 11, 22}},
        {"pre-processing and reserved bits ignored", {0xf0 | 0x04, 10, 5, 5}, 3, 1, {10, 15, 20}},
        {"compression 2", {0x02, 1, 2, 3}, 3, 1, {}},
        {"compression 3", {0x03, 1, 2, 3}, 3, 1, {}},
        {"lossless, too short", {0x01}, 1, 1, {}},
        {"empty", {}, 1, 1, {}},
        {"no width", {0x00, 1}, 0, 1, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> plane;
        // The expected plane also encodes the expected result: an empty one means that the call
        // must return false.
        EXPECT_EQ(DecodeAlphaChunk(c.Payload.data(), c.Payload.size(), c.Width, c.Height, plane), !c.Plane.empty());
        // For refused chunks this also requires that no partly filled plane is left behind.
        EXPECT_EQ(plane, c.Plane);
    }
}

// A key frame written by hand: zero bytes read as zero bits, so every header field is 0 (no
// segments, no filter, quantiser 0), every macroblock is predicted per 4 x 4 block with B_DC and
// every block ends at once. width and height carry the scale bits as given.
std::vector<uint8_t> ZeroKeyFrame(uint16_t width, uint16_t height, bool show, size_t tokenBytes) {
    // Any length works that holds the header fields and the prediction modes of the small frames
    // here, since all its bytes are zero.
    const size_t firstPartition = 64;
    // Bit 0 clear marks a key frame, bit 4 is the show flag and the partition length starts at bit
    // 5. With 64 bytes and the flag set the tag is 0x810, stored as 10 08 00.
    const uint32_t tag = uint32_t(firstPartition) << 5 | (show ? 0x10 : 0);
    // After the three tag bytes comes the key frame start code 9d 01 2a, then width and height as
    // little-endian 16-bit values, with the size in the low 14 bits and the scale in the top two.
    std::vector<uint8_t> payload = {
        uint8_t(tag),        uint8_t(tag >> 8), uint8_t(tag >> 16),  0x9d, 0x01, 0x2a, uint8_t(width),
        uint8_t(width >> 8), uint8_t(height),   uint8_t(height >> 8)};
    // The header so far is 10 bytes; the zeros add the first partition and then tokenBytes of
    // coefficient data, which may be none.
    payload.resize(payload.size() + firstPartition + tokenBytes, 0);
    return JoinWebP({{"VP8 ", payload}});
}

// These frames reach values that cwebp would not write. In the 1 x 1 frame the first block
// averages four border samples of 127 above and four of 129 at the left: (508 + 516 + 4) >> 3 =
// 128. In the scale case 0xc000 | 33 must still decode as width 33. The largest frame has 16383 x
// 4097 = 67,121,151 pixels and must be refused although each side fits in 14 bits.
TEST(WebPLossyFrames, HandMadeKeyFrames) {
    struct TCase {
        const char *Name;
        std::vector<uint8_t> File;
        int32_t Width, Height;               // 0: no image
        std::vector<uint8_t> Reference = {}; // what libwebp decodes instead, when not the file itself
    } cases[] = {
        {"1 x 1: no edges, DC from the 127 and 129 borders", ZeroKeyFrame(1, 1, true, 16), 1, 1},
        // libwebp refuses a frame that is not to be shown; here it is decoded like any key frame.
        {"show flag clear", ZeroKeyFrame(33, 17, false, 16), 33, 17, ZeroKeyFrame(33, 17, true, 16)},
        {"scale bits ignored", ZeroKeyFrame(0xc000 | 33, 0x4000 | 17, true, 16), 33, 17},
        {"empty token partition: runs out twice", ZeroKeyFrame(16, 16, true, 0), 0, 0},
        {"width 0", ZeroKeyFrame(0, 16, true, 16), 0, 0},
        {"16383 x 4097: beyond the pixel cap", ZeroKeyFrame(16383, 4097, true, 16), 0, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        int32_t width = 0, height = 0;
        const std::vector<uint8_t> ours = WebPDecode(c.File.data(), c.File.size(), width, height);
        EXPECT_EQ(width, c.Width);
        EXPECT_EQ(height, c.Height);
        // A width of 0 stands for no image, so there is nothing to hand to libwebp for comparison.
        if (c.Width == 0) {
            EXPECT_TRUE(ours.empty());
            continue;
        }
        int32_t tw = 0, th = 0;
        // The reference is normally the file itself; only the hidden frame needs a substitute, the
        // same frame with the show flag set.
        const std::vector<uint8_t> theirs = LibwebpBgra(c.Reference.empty() ? c.File : c.Reference, tw, th);
        EXPECT_EQ(PixelDifference(ours, theirs, width), "");
        // Also checks that the substitute is needed, because libwebp must return nothing for the
        // file itself.
        if (!c.Reference.empty()) {
            EXPECT_TRUE(LibwebpBgra(c.File, tw, th).empty());
        }
    }
}

} // namespace
} // namespace zendra::test
