// Animated WebP files made by img2webp, gif2webp and webpmux at test time, composed by the engine
// and by libwebp's animation decoder; hand-edited containers for the walk's edge cases.
#include "animation_probe.h"
#include "image_fixtures.h"
#include "webp_animation.h"
#include "webp_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zendra::test {
namespace {

// Four 40 x 30 frames with a moving disc (two of them half transparent), sub-frames for webpmux
// with alpha, and a GIF of the frames.
const char *kSources =
    "for i in 0 1 2 3; do convert -size 40x30 xc:'#204060' -fill '#e0a020' -draw \"circle $((8+i*7)),15 "
    "$((8+i*7)),6\" f$i.png; done && "
    "convert f1.png -alpha set -channel A -evaluate set 50% +channel PNG32:f1.png && "
    "convert f3.png -alpha set -channel A -fx 'i/w' +channel PNG32:f3.png && "
    "convert -size 16x12 xc:'#80ff0080' s0.png && convert -size 10x8 plasma:green-white s1.png && "
    "convert -size 12x10 xc:none -fill red -draw 'rectangle 2,2 9,7' s2.png && "
    "cwebp -quiet -lossless s0.png -o s0.webp && cwebp -quiet -q 70 s1.png -o s1.webp && "
    "cwebp -quiet -q 60 s2.png -o s2.webp && "
    "convert -delay 7 -dispose background f0.png f2.png -dispose none f1.png f3.png anim.gif";

struct TCase {
    const char *Name, *Command;
};

// Tests below pick the webpmux case as kCases[5], so new entries must go after it or those indices
// must change. A webpmux frame option reads duration, x, y, dispose method and blend: +60+6+6+1+b
// is 60 ms at (6, 6), cleared to the background afterwards and blended over the canvas.
const TCase kCases[] = {
    {"img2webp lossless", "img2webp -loop 3 -lossless f0.png -d 70 f1.png f2.png f3.png -o out.webp"},
    {"img2webp lossy", "img2webp -lossy -q 50 f0.png f1.png -d 40 f2.png f3.png -o out.webp"},
    {"img2webp mixed", "img2webp -mixed -kmax 2 f0.png f1.png f2.png f3.png -o out.webp"},
    {"gif2webp", "gif2webp -quiet anim.gif -o out.webp"},
    {"gif2webp lossy", "gif2webp -quiet -lossy -q 40 anim.gif -o out.webp"},
    {"webpmux offsets, dispose and blend",
     "webpmux -frame s0.webp +50+0+0+0-b -frame s1.webp +60+6+6+1+b -frame s2.webp +70+4+2+0+b "
     "-frame s2.webp +20+14+10+1-b -loop 2 -o out.webp"},
};

class WebPAnimations : public ::testing::Test {
protected:
    // The source pictures are made once for the whole suite, since each external command is a
    // separate process. The tests share the folder.
    static void SetUpTestSuite() {
        Folder = new TScratchFolder();
        ASSERT_EQ(RunIn(*Folder, kSources), 0);
    }
    static void TearDownTestSuite() {
        delete Folder;
        Folder = nullptr;
    }
    // Runs a command that must write its result to out.webp, then returns the bytes. Each call
    // overwrites the same file, so callers keep the returned vector and not the path. EXPECT is
    // used because the fatal ASSERT form cannot stand in a function that returns a value.
    static std::vector<uint8_t> Make(const char *command) {
        EXPECT_EQ(RunIn(*Folder, command), 0);
        return ReadFileBytes(*Folder / "out.webp");
    }
    static TScratchFolder *Folder;
};
TScratchFolder *WebPAnimations::Folder = nullptr;

// Sizes and frame counts are fatal checks because the loop indexes both lists and uses the width
// to locate differing pixels. A fatal failure leaves only this helper, so the calling test goes on
// to its next case.
void ExpectSameAnimation(const TZendraRawAnimation &ours, const TZendraRawAnimation &theirs) {
    ASSERT_EQ(ours.Width, theirs.Width);
    ASSERT_EQ(ours.Height, theirs.Height);
    EXPECT_EQ(ours.LoopCount, theirs.LoopCount);
    ASSERT_EQ(ours.Frames.size(), theirs.Frames.size());
    for (size_t i = 0; i < ours.Frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(ours.Frames[i].Delay, theirs.Frames[i].Delay);
        EXPECT_EQ(ComposedFrameDifference(ours.Frames[i].Pixels, theirs.Frames[i].Pixels, ours.Width), "");
    }
}

TEST_F(WebPAnimations, ComposedFramesMatchLibwebp) {
    for (const TCase &c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> file = Make(c.Command);
        TZendraRawAnimation ours, theirs;
        ASSERT_TRUE(LibwebpAnimation(file, theirs));
        TReadOnlyStream stream(file.data(), file.size());
        ASSERT_TRUE(IsAnimatedWebPData(&stream));
        // Probing must leave the stream at its start, because the decode below reads the same
        // stream from there.
        EXPECT_EQ(stream.Position(), 0u);
        ASSERT_EQ(DecodeAnimatedFrames(&stream, ours), TZendraAnimationFormat::WebP);
        // libwebp returns full-canvas pictures with disposal and blending already applied, so our
        // frames are composed the same way before they are compared.
        CoalesceFrames(ours);
        EXPECT_EQ(stream.Position(), 0u);
        ExpectSameAnimation(ours, theirs);
    }
}

// The webpmux animation, its chunks edited one way per case.
TEST_F(WebPAnimations, ChunkWalkEdgeCases) {
    const std::vector<uint8_t> file = Make(kCases[5].Command);
    const std::vector<TWebPChunk> chunks = SplitWebP(file);
    // The edits below address chunks by position: 0 is VP8X, 1 is ANIM and 2 to 5 are the frames.
    ASSERT_EQ(chunks.size(), 6u); // VP8X, ANIM, four ANMF
    TZendraRawAnimation whole;
    ASSERT_TRUE(DecodeBytes(file, whole));
    ASSERT_EQ(whole.Frames.size(), 4u);

    // Copies the chunk list without those of one tag; the shared list stays intact for the other
    // edits.
    auto without = [&](const char *tag) {
        std::vector<TWebPChunk> kept;
        for (const TWebPChunk &c : chunks)
            if (c.Tag != tag)
                kept.push_back(c);
        return kept;
    };
    struct TEdit {
        const char *Name;
        std::vector<uint8_t> File;
        size_t Frames;
        int32_t LoopCount;
    };
    std::vector<TWebPChunk> pastCanvas = chunks;
    // An ANMF payload opens with x / 2 as a 24-bit little-endian number. Its low byte goes from 2
    // (x = 4) to 200, which puts the frame at x = 400, while the frames as made reach no further
    // than x = 26.
    pastCanvas[4].Payload[0] = 200; // third frame's x / 2: the frame reaches past the canvas
    std::vector<uint8_t> oddAtEnd = file;
    const TWebPChunk odd{"ABCD", {7}};
    std::vector<uint8_t> oddBytes = ChunkBytes(odd);
    oddAtEnd.insert(oddAtEnd.end(), oddBytes.begin(), oddBytes.end() - 1); // padding byte missing
    std::vector<uint8_t> hugeStep = file;
    // The size is little-endian 0xFFFFFFF8. Adding the 8 header bytes gives 2^32, which is 0 in
    // 32-bit arithmetic, so a walk that added in 32 bits would stay on this chunk forever.
    hugeStep.insert(hugeStep.end(), {'J', 'U', 'N', 'K', 0xf8, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0});
    // Here the oversized chunk follows VP8X and ANIM directly, so the walk ends with no frame
    // found.
    std::vector<uint8_t> hugeFirst = JoinWebP({chunks[0], chunks[1]});
    hugeFirst.insert(hugeFirst.end(), {'J', 'U', 'N', 'K', 0xf8, 0xff, 0xff, 0xff, 0, 0, 0, 0});
    const std::vector<TEdit> edits = {
        {"no ANIM chunk: loop forever", JoinWebP(without("ANIM")), 4, 0},
        {"frame past the canvas: earlier frames stand", JoinWebP(pastCanvas), 2, 2},
        {"odd chunk at the very end without its padding", oddAtEnd, 4, 2},
        {"chunk size 0xFFFFFFF8 after the frames", hugeStep, 4, 2},
        {"chunk size 0xFFFFFFF8 before any frame", hugeFirst, 0, 0},
        {"frame before VP8X", JoinWebP({chunks[2], chunks[0], chunks[1], chunks[3]}), 0, 0},
    };
    for (const TEdit &e : edits) {
        SCOPED_TRACE(e.Name);
        TZendraRawAnimation raw;
        TReadOnlyStream stream(e.File.data(), e.File.size());
        const bool decoded = DecodeAnimatedWebPFrames(&stream, raw);
        CoalesceFrames(raw);
        // A file that breaks off after some good frames still counts as decoded; only a result
        // with no frames is a failure.
        EXPECT_EQ(decoded, e.Frames > 0);
        ASSERT_EQ(raw.Frames.size(), e.Frames);
        if (e.Frames > 0) {
            EXPECT_EQ(raw.LoopCount, e.LoopCount);
        }
        // Each edit keeps a leading run of the original frames, so frame i must equal frame i of
        // the unedited file. With the third frame moved off the canvas, frames 0 and 1 are
        // compared.
        for (size_t i = 0; i < raw.Frames.size(); ++i)
            EXPECT_EQ(raw.Frames[i].Pixels, whole.Frames[i].Pixels);
    }
}

TEST_F(WebPAnimations, StillsAndNonAnimatedFilesAreNotTaken) {
    const std::vector<uint8_t> still = Make("cwebp -quiet -q 50 f0.png -o out.webp");
    std::vector<TWebPChunk> chunks = SplitWebP(Make(kCases[5].Command));
    // The ANMF chunks stay in the file, so this shows that the flag decides and not the presence
    // of frames.
    chunks[0].Payload[0] &= uint8_t(~0x02); // VP8X without the animation flag
    const std::vector<uint8_t> unflagged = JoinWebP(chunks);
    for (const std::vector<uint8_t> *file : {&still, &unflagged}) {
        TReadOnlyStream stream(file->data(), file->size());
        EXPECT_FALSE(IsAnimatedWebPData(&stream));
        TZendraRawAnimation raw;
        EXPECT_FALSE(DecodeAnimatedWebPFrames(&stream, raw));
        EXPECT_TRUE(raw.Frames.empty());
    }
    EXPECT_FALSE(IsAnimatedWebPData(nullptr));
}

TEST_F(WebPAnimations, PremultipliedStill) {
    // Red 50, green 100, blue 200, alpha 128 kept exactly by the lossless encoder.
    const std::vector<uint8_t> file =
        Make("convert -size 1x1 xc:'rgba(50,100,200,0.50196)' PNG32:p.png && cwebp -quiet -lossless -exact p.png "
             "-o out.webp");
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(DecodeWebPPremultiplied(file.data(), file.size(), width, height, pixels));
    // The order is blue, green, red, alpha, each colour scaled by 128 / 255: 200 gives 100.4,
    // stored as 100, 100 gives 50 and 50 gives 25.
    EXPECT_EQ(pixels, (std::vector<uint8_t>{100, 50, 25, 128}));
    // The width is 1 from the call above, so the 0 below shows that a failed decode resets it.
    EXPECT_FALSE(DecodeWebPPremultiplied(file.data(), 0, width, height, pixels));
    EXPECT_EQ(width, 0);
}

} // namespace
} // namespace zendra::test
