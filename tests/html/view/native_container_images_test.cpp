// The host's images: where each kind of URL is loaded from, the 5-second memory of failures,
// named images replacing earlier ones (also while an animation of them is shown), what a reload
// keeps, when an animation is kept as one, and how a page's animated picture reaches the animation
// hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "animation_cursor.h"
#include "dom_startup.h"
#include "native_container_test_support.h"
#include "zendra_document.h"

namespace zendra::test {
namespace {

// Drives one image host through loads, replacements and releases, and judges it from outside: a
// handle of 0 means a failed image, Fetches.Asked lists the URLs that reached the fetch hook, and
// Canvas.Freed holds the handles given back. Time is the member Now, in seconds, which the host
// reads through its Clock hook, so a test moves time by changing the number and never sleeps. A
// load decodes and caches; GetAnimatedImage then looks up what a load kept as an animation. Named
// images are registered under a bare name and loaded with "#" before it.
class NativeContainerImages : public ::testing::Test {
protected:
    void SetUp() override {
        Host.Clock = [this] { return Now; };
        Host.OnFetchUrl = Fetches.Hook();
    }
    TZendraImageHandle Load(std::string_view url) { return Host.LoadImageByUrl(url, {}); }
    void AddImage(const std::string &name, const std::string &bytes) {
        TReadOnlyStream stream = StreamOf(bytes);
        Host.AddImage(name, stream);
    }
    // Loads the picture when it is not cached, so a size also proves that the source could be read
    // and decoded at that moment.
    std::pair<float, float> SizeOf(std::string_view url) {
        float w = 0, h = 0;
        Host.GetImageSize(url, {}, w, h);
        return {w, h};
    }

    // Canvas stands before Host because Host keeps a pointer to it: members are destroyed in
    // reverse order, so the canvas outlives the host.
    TCountingCanvas Canvas;
    TZendraNativeContainer Host{&Canvas};
    TFetchRecorder Fetches;
    double Now = 1000;
};

TEST_F(NativeContainerImages, AFailedImageIsNotTriedAgainForFiveSeconds) {
    EXPECT_EQ(Load("http://host/missing.png"), 0u);
    EXPECT_EQ(Load("http://host/missing.png"), 0u);
    // A relative address is resolved before the memory of failures is consulted, so "missing.png"
    // under this base meets the entry of the full URL and no second fetch is made.
    Host.BaseUrl = "http://host/";
    EXPECT_EQ(Load("missing.png"), 0u) << "the same key from another base";
    Now += 4.9;
    EXPECT_EQ(Load("http://host/missing.png"), 0u);
    EXPECT_EQ(Fetches.Asked.size(), 1u);
    // 4.9 + 0.2 puts the clock 5.1 s past the first failure. The retry fails too and starts a new
    // wait from here.
    Now += 0.2;
    EXPECT_EQ(Load("http://host/missing.png"), 0u);
    EXPECT_EQ(Fetches.Asked.size(), 2u) << "tried again after 5 s";
    // The clock stands still from here on, so the next load would still fall within the second
    // wait. Registering an unrelated name is enough to end it.
    AddImage("anything", PngBytes(1, 1));
    Fetches.Bytes["http://host/missing.png"] = PngBytes(3, 2);
    EXPECT_NE(Load("http://host/missing.png"), 0u) << "AddImage makes failed images eligible at once";
    EXPECT_EQ(Fetches.Asked.size(), 3u);
    EXPECT_EQ(SizeOf("http://host/missing.png"), std::make_pair(3.0f, 2.0f));
    EXPECT_EQ(Fetches.Asked.size(), 3u) << "decoded once, then cached";
}

// The document's decoded pictures share one budget: past it a picture is a failed image, and a
// new document starts afresh.
TEST_F(NativeContainerImages, PicturesPastTheDocumentsBudgetAreFailedImages) {
    // At 4 bytes a pixel each picture takes 400 bytes, so the budget is 1,200: a, b and c fill it
    // exactly, and d would bring it to 1,600.
    Host.DocumentImageBudget = 3 * 10 * 10 * 4; // three 10 x 10 pictures
    for (const char *url : {"http://h/a.png", "http://h/b.png", "http://h/c.png", "http://h/d.png"})
        Fetches.Bytes[url] = PngBytes(10, 10);
    EXPECT_NE(Load("http://h/a.png"), 0u);
    EXPECT_NE(Load("http://h/b.png"), 0u);
    EXPECT_NE(Load("http://h/a.png"), 0u) << "a picture already kept counts once";
    EXPECT_NE(Load("http://h/c.png"), 0u);
    // Counted after the three good loads, so that the one handle added below can only come from
    // the refused d.
    const size_t freed = Canvas.Freed.size();
    EXPECT_EQ(Load("http://h/d.png"), 0u);
    EXPECT_EQ(Canvas.Freed.size(), freed + 1) << "decoded, then given back";
    // The clock has not moved since d was refused, so its success below shows that neither the
    // spent budget nor the failure outlives the release.
    Host.ReleaseDocumentResources();
    EXPECT_NE(Load("http://h/d.png"), 0u);

    // An animation is decoded within what the document has left (a 1 x 1 canvas and three frames),
    // or not at all: no still is made of it then.
    for (size_t budget : {size_t(15), size_t(16)}) {
        Host.ReleaseDocumentResources();
        // The canvas and three frames of one pixel each need 4 * (1 + 3) = 16 bytes, so 15 is one
        // byte short and 16 just fits. The release above also lets the second pass try e.gif again
        // after the first one failed.
        Host.DocumentImageBudget = budget;
        Fetches.Bytes["http://h/e.gif"] = GifBytes(3);
        EXPECT_EQ(Load("http://h/e.gif") != 0, budget == 16) << budget;
    }
}

TEST_F(NativeContainerImages, EveryUrlWithASchemeGoesToTheFetchHook) {
    // A local base is set to show that it plays no part: even the file URL inside that folder goes
    // to the hook instead of being opened directly.
    Host.BaseUrl = "/srv/pages/";
    for (const char *url : {"file:///srv/pages/a.png", "//cdn.host/b.png", "ardeno:image"})
        EXPECT_EQ(Load(url), 0u);
    // The URLs arrive as written, except that the one without a scheme is given https. The
    // recorder has no bytes for them, hence the zero handles above.
    EXPECT_EQ(Fetches.Asked,
              (std::vector<std::string>{"file:///srv/pages/a.png", "https://cdn.host/b.png", "ardeno:image"}));
    Host.OnFetchUrl = nullptr;
    // This URL has not been asked for before, so the failure comes from the absent hook and not
    // from the memory of failures.
    EXPECT_EQ(Load("http://host/c.png"), 0u) << "nothing without a hook";
}

TEST_F(NativeContainerImages, DataUrisAndSvgSources) {
    EXPECT_NE(Load("data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"), 0u);
    // SVG pictures come from the SVG renderer, which this canvas does not have yet: an SVG source
    // is a failed image.
    EXPECT_EQ(Load("data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"), 0u);
    // Data URIs are handled in place: neither the one that decoded nor the one that failed was
    // passed to the hook.
    EXPECT_TRUE(Fetches.Asked.empty());
}

TEST_F(NativeContainerImages, RegisteringANameAgainReplacesTheDecodedImage) {
    AddImage("icon", PngBytes(2, 2));
    const TZendraImageHandle first = Load("#icon");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(Load("#icon"), first) << "decoded once";
    AddImage("icon", PngBytes(5, 1));
    // The old handle is freed by AddImage itself, before anything asks for the name again. A
    // caller must not keep a handle across a new registration.
    EXPECT_TRUE(Canvas.Freed.count(first)) << "the old picture is freed";
    EXPECT_EQ(SizeOf("#icon"), std::make_pair(5.0f, 1.0f));
    EXPECT_EQ(Load("#nothing"), 0u);
}

TEST_F(NativeContainerImages, AnAnimationStillShownIsRetiredUntilNoCursorShowsIt) {
    bool shown = true;
    // The host asks this hook whether an animation is still shown. The lambda reads the local by
    // reference, so the test ends the showing by changing the flag.
    Host.OnAnimationInUse = [&](const TZendraAnimatedImage &) { return shown; };
    AddImage("spinner", GifBytes(2));
    ASSERT_NE(Load("#spinner"), 0u);
    TZendraAnimatedImage *animation = Host.GetAnimatedImage("#spinner", {});
    ASSERT_NE(animation, nullptr);
    ASSERT_EQ(animation->GetFrameCount(), 2);
    // The handle is copied out while the animation is certainly alive. After the replacement and
    // the purges the pointer may dangle, so only this number is compared.
    const TZendraImageHandle frame = animation->GetFirstImage();
    AddImage("spinner", PngBytes(4, 4));
    EXPECT_EQ(Host.GetAnimatedImage("#spinner", {}), nullptr);
    EXPECT_FALSE(Canvas.Freed.count(frame)) << "still shown: kept alive";
    EXPECT_EQ(SizeOf("#spinner"), std::make_pair(4.0f, 4.0f)) << "the new image serves the name at once";
    // A purge while the hook still answers true must leave the frame alone. Once the answer
    // changes, it takes another purge to free it.
    Host.PurgeRetiredAnimations(false);
    EXPECT_FALSE(Canvas.Freed.count(frame));
    shown = false;
    Host.PurgeRetiredAnimations(false);
    EXPECT_TRUE(Canvas.Freed.count(frame)) << "freed once no cursor shows it";
}

TEST_F(NativeContainerImages, APagesAnimatedPictureGetsItsCursorFromTheHooksAndHandsItBack) {
    ZendraDomStartup();
    AddImage("spinner", GifBytes(3));
    // The test owns the cursors and the host's hooks pass plain pointers. Both vectors are
    // declared before the page, so they are still there when the page goes, even if an assertion
    // returns early.
    std::vector<std::unique_ptr<TZendraAnimationCursor>> cursors;
    std::vector<std::string> started;
    std::vector<TZendraAnimationCursor *> released;
    Host.OnStartFrameAnimation = [&](TZendraElement &element, TZendraAnimatedImage &image) {
        started.push_back(element.GetAttribute("id", "") + " " + std::to_string(image.GetFrameCount()));
        cursors.push_back(std::make_unique<TZendraAnimationCursor>(&image, &element, 0));
        return cursors.back().get();
    };
    Host.OnReleaseAnimation = [&](TZendraAnimationCursor *cursor) { released.push_back(cursor); };
    auto page =
        TZendraDocument::CreateFromString("<img id=spin src='#spinner'><img id=still src='#none'>", &Host, {}, {});
    ASSERT_EQ(started, std::vector<std::string>{"spin 3"}) << "only the animated picture starts a cursor";
    EXPECT_TRUE(released.empty());
    // Destroying the document is what triggers the release hook. The hook only records the
    // pointer, so the cursor is still alive for the comparison.
    page.reset();
    ASSERT_EQ(released.size(), 1u) << "the picture hands its cursor back when it goes";
    EXPECT_EQ(released[0], cursors[0].get());
}

TEST_F(NativeContainerImages, OnlyAKeyedImageOfSeveralFramesIsKeptAsAnAnimation) {
    std::string resource;
    // The bytes are read when the hook is called, so resource may be filled later, as long as that
    // happens before "@WAIT" is loaded. Returning false makes the load a failed image.
    Host.ReadResource = [&](std::string_view name, TMemoryStream &stream) {
        if (name != "WAIT")
            return false;
        stream.Write(resource.data(), resource.size());
        return true;
    };
    AddImage("one", GifBytes(1));
    AddImage("two", GifBytes(2));
    resource = GifBytes(2);
    // The loads come first because GetAnimatedImage does not load by itself; without them its null
    // results below would prove nothing.
    EXPECT_NE(Load("#one"), 0u);
    EXPECT_NE(Load("#two"), 0u);
    EXPECT_NE(Load("@WAIT"), 0u);
    EXPECT_EQ(Load("@MISSING"), 0u);
    EXPECT_EQ(Host.GetAnimatedImage("#one", {}), nullptr) << "one frame: a still image";
    EXPECT_NE(Host.GetAnimatedImage("#two", {}), nullptr);
    EXPECT_EQ(Host.GetAnimatedImage("@WAIT", {}), nullptr) << "a resource is decoded without a key: its first frame";
}

TEST_F(NativeContainerImages, AReloadKeepsNamedImagesAndLoadsFilesAgain) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "native-container-images-test";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the host opens the file.
    std::ofstream(folder / "pic.png", std::ios::binary) << PngBytes(2, 3);
    std::ofstream(folder / "anim.gif", std::ios::binary) << GifBytes(3);
    Host.BaseUrl = folder.string() + "/";
    AddImage("named", PngBytes(1, 1));
    const TZendraImageHandle named = Load("#named"), file = Load("pic.png");
    ASSERT_NE(file, 0u);
    ASSERT_NE(Load("anim.gif"), 0u);
    ASSERT_NE(Host.GetAnimatedImage("anim.gif", {}), nullptr) << "a file of several frames is an animation";
    Host.ReleaseDocumentResources();
    EXPECT_TRUE(Canvas.Freed.count(file));
    EXPECT_FALSE(Canvas.Freed.count(named));
    // The file is still in the folder, yet the result is null: the lookup finds only animations
    // already loaded and does not read the file.
    EXPECT_EQ(Host.GetAnimatedImage("anim.gif", {}), nullptr);
    EXPECT_EQ(Load("#named"), named) << "served decoded from the cache";
    EXPECT_EQ(SizeOf("pic.png"), std::make_pair(2.0f, 3.0f)) << "read from the file again";
    // The folder can go only after the size check above, which needs pic.png on disk for its
    // second load.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(Load("gone.png"), 0u) << "a missing file is a failed image";
}

TEST(ImageFormat, DetectedFromTheFirstBytesWithoutMovingTheStream) {
    // Strings holding zero bytes are given their length, since they would otherwise end at the
    // first zero and lose what follows. The RIFF pair needs this: both begin alike and differ only
    // in the tag at bytes 8 to 11. Format 0 means not recognised, which is also the result for the
    // three bytes of "GIF", too short for a signature.
    const struct {
        std::string Bytes;
        int32_t Format;
    } cases[] = {
        {"\x89PNG\r\n", 1},
        {"\xFF\xD8\xFF\xE0", 2},
        {std::string("BM\0\0", 4), 3},
        {"GIF89a", 4},
        {"<svg xmlns", 5},
        {"<?xml ", 5},
        {"\xEF\xBB\xBF<svg", 5},
        {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), 6},
        {std::string("RIFF\0\0\0\0WAVE", 12), 0},
        {"GIF", 0},
        {"plain text", 0},
    };
    for (const auto &c : cases) {
        TReadOnlyStream stream = StreamOf(c.Bytes);
        stream.SetPosition(0);
        EXPECT_EQ(DetectImageFormat(stream), c.Format) << c.Bytes;
        EXPECT_EQ(stream.Position(), 0u);
    }
}

} // namespace
} // namespace zendra::test
