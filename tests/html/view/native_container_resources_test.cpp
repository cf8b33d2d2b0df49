// The host's other resources: @font-face faces chosen by weight and style and loaded from their
// TrueType sources, imported style sheets with their base URLs and cache, media features, the
// language and text transforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dom_startup.h"
#include "layout_startup.h"
#include "native_container_test_support.h"
#include "zendra_document.h"

namespace zendra::test {
namespace {

// Checks fonts, style sheets, media features and text transforms by what the host returns and by
// which URLs it fetched, in order. FontFetches builds a page from the given rules, empties the
// record, makes one font and returns the addresses asked for, which shows the faces tried.
// FileBytes reads a whole file and returns an empty string when it cannot be opened, so its caller
// must check the result. The DOM and layout startups run once, before the first document is made.
std::string FileBytes(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NativeContainerResources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ZendraDomStartup();
        ZendraLayoutStartup();
    }
    void SetUp() override { Host.OnFetchUrl = Fetches.Hook(); }

    // The URLs fetched to make the font of the family, weight and style in a page of those rules.
    std::vector<std::string> FontFetches(const std::string &rules, int32_t weight, uint8_t italic) {
        Fetches.Asked.clear();
        auto document = TZendraDocument::CreateFromString("<style>" + rules + "</style><p>x", &Host, {}, {});
        TZendraFontDescription d;
        InitFontDescription(d);
        // The generic family after Face leaves something to fall back on, so a font can still be
        // made when no face loads.
        d.Family = "Face, serif";
        d.Size = 16;
        d.Weight = weight;
        d.Italic = italic;
        TZendraFontMetrics metrics;
        Fetches.Asked.clear(); // the document's own fonts are not asked for here
        // Faces are loaded here, when a font is first made from them, and not when the page is
        // parsed. That is why the record can be emptied just before.
        void *font = Host.CreateFont(d, *document, metrics);
        EXPECT_NE(font, nullptr);
        Host.DeleteFont(font);
        // The font is deleted first, then the faces that did load are unloaded through the host
        // while the document that lists them is still alive.
        for (const auto &face : document->FontFaces.Entries)
            if (face->Loaded)
                Host.UnloadFontFace(face->FontHandle);
        return Fetches.Asked;
    }

    TCountingCanvas Canvas;
    TZendraNativeContainer Host{&Canvas};
    TFetchRecorder Fetches;
};

TEST_F(NativeContainerResources, FontFacesArePickedByWeightThenStyleAndLoadedFromTrueType) {
    const std::string sans = FileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // Stops at once when the system font is absent: the URLs below would otherwise serve empty
    // bytes and the picks would look wrong for another reason.
    ASSERT_FALSE(sans.empty());
    // The four addresses serve the same font, so only the address tells which face was picked. The
    // woff and missing URLs are left without bytes on purpose.
    for (const char *url : {"http://f/400", "http://f/700", "http://f/italic700", "http://f/ttf"})
        Fetches.Bytes[url] = sans;
    // The first face names no weight and so counts as 400.
    const std::string two = "@font-face{font-family:Face;src:url(http://f/400)}"
                            "@font-face{font-family:Face;font-weight:700;src:url(http://f/700)}";
    EXPECT_EQ(FontFetches(two, 600, 0), std::vector<std::string>{"http://f/700"}) << "100 away against 200";
    // Here the distances turn round: 500 is 100 from the 400 face and 200 from the 700 one.
    EXPECT_EQ(FontFetches(two, 500, 0), std::vector<std::string>{"http://f/400"});
    // The upright face matches the wanted weight of 400 exactly and the italic one is 300 away,
    // yet the italic one must win.
    const std::string italic =
        "@font-face{font-family:Face;src:url(http://f/400)}"
        "@font-face{font-family:Face;font-weight:700;font-style:italic;src:url(http://f/italic700)}";
    EXPECT_EQ(FontFetches(italic, 400, 1), std::vector<std::string>{"http://f/italic700"}) << "style before weight";
    const std::string formats = "@font-face{font-family:Face;src:url(http://f/woff) format('woff'),"
                                "url(http://f/ttf) format('truetype')}";
    EXPECT_EQ(FontFetches(formats, 400, 0), std::vector<std::string>{"http://f/ttf"}) << "woff is skipped";
    // The exact match is asked for first and fails, so the order of the two URLs matters as much
    // as their presence.
    const std::string broken = "@font-face{font-family:Face;font-weight:700;src:url(http://f/missing)}"
                               "@font-face{font-family:Face;src:url(http://f/400)}";
    EXPECT_EQ(FontFetches(broken, 700, 0), (std::vector<std::string>{"http://f/missing", "http://f/400"}))
        << "a face that fails to load is marked failed and the next best is tried";
}

TEST_F(NativeContainerResources, ImportedSheetsResolveTheirOwnUrlsAndAreCached) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "native-container-css-test";
    std::filesystem::create_directories(folder / "css");
    // The mixed line ends are deliberate: the text comes back with a plain line feed in place of
    // the pair and without the last line end.
    std::ofstream(folder / "css" / "a.css") << "p { color: red }\r\nb { color: blue }\n";
    Host.BaseUrl = folder.string() + "/";
    std::string text, base;
    // The base goes in and out. Empty on entry, it lets the host's BaseUrl resolve the address; on
    // return it is the sheet's own folder, against which addresses inside the sheet are resolved.
    Host.ImportCss(text, "css/a.css", base);
    EXPECT_EQ(text, "p { color: red }\nb { color: blue }");
    EXPECT_EQ(base, (folder / "css").string() + "/");
    // Must be emptied before each call: left at the css folder, the next "css/a.css" would be
    // looked for in css/css.
    base.clear();
    Host.ImportCss(text, "css/a.css?2022.1#x", base);
    EXPECT_EQ(text, "p { color: red }\nb { color: blue }") << "a file's query and fragment are no part of its name";
    std::filesystem::remove_all(folder);
    base.clear();
    Host.ImportCss(text, "css/a.css", base);
    EXPECT_EQ(text, "p { color: red }\nb { color: blue }") << "from the cache";
    Host.ClearCssCache();
    base.clear();
    Host.ImportCss(text, "css/a.css", base);
    // A failed import empties the text instead of leaving the previous sheet in it.
    EXPECT_EQ(text, "") << "the cache was emptied and the file is gone";

    Fetches.Bytes["http://host/styles/site.css"] = "i { color: green }";
    base = "http://host/page/index.html";
    Host.ImportCss(text, "../styles/site.css", base);
    EXPECT_EQ(text, "i { color: green }");
    EXPECT_EQ(base, "http://host/styles/");
    base = "http://host/";
    Host.ImportCss(text, "missing.css", base);
    EXPECT_EQ(text, "");
}

// Every file the host opens must be a regular file within a cap: a folder threw out of the reader
// and a device was read until memory ran out.
TEST_F(NativeContainerResources, FoldersAndDevicesAreFailedLoadsOfEveryKind) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "native-container-files-test";
    std::filesystem::create_directories(folder / "sub");
    // The base is a real folder, so the relative addresses in the list lead to folders that exist
    // and fail for being folders, not for being absent.
    Host.BaseUrl = (folder / "sub").string() + "/";
    for (const char *url : {"", ".", "/", "..", "../sub", "/dev/zero", "/dev/null"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Host.LoadImageByUrl(url, {}), 0u) << "an image or a background";
        // Starts with a letter so that the empty result must be the host's doing.
        std::string text = "x", base;
        Host.ImportCss(text, url, base);
        EXPECT_EQ(text, "") << "a linked sheet";
        auto document = TZendraDocument::CreateFromString(std::string("<style>@font-face{font-family:Face;src:url('") +
                                                              url + "') format('truetype')}</style><p>x",
                                                          &Host, {}, {});
        TZendraFontDescription d;
        InitFontDescription(d);
        d.Family = "Face, serif";
        d.Size = 16;
        TZendraFontMetrics metrics;
        // The font itself does not matter here; making it forces the face to be loaded, which sets
        // the Failed flag checked below.
        Host.DeleteFont(Host.CreateFont(d, *document, metrics));
        ASSERT_EQ(document->FontFaces.Entries.size(), 1u);
        EXPECT_TRUE(document->FontFaces.Entries[0]->Failed) << "a font face";
    }
    std::filesystem::remove_all(folder);
}

TEST_F(NativeContainerResources, MediaFeaturesDescribeTheViewAndItsColourScheme) {
    Host.ViewportWidth = 640;
    Host.ViewportHeight = 480;
    const struct {
        TZendraColorScheme Scheme;
        bool Dark;
    } cases[] = {{zcsLight, false}, {zcsDark, true}, {zcsAuto, IsSystemDarkMode()}};
    for (const auto &c : cases) {
        Host.ColorScheme = c.Scheme;
        TZendraMediaFeatures f;
        Host.GetMediaFeatures(f);
        EXPECT_EQ(f.Dark, c.Dark) << int(c.Scheme);
        EXPECT_EQ(f.MediaType, 3);
        // The view's size serves as both the page width and the device height; no separate screen
        // size is reported.
        EXPECT_EQ(f.Width, 640);
        EXPECT_EQ(f.DeviceHeight, 480);
        EXPECT_EQ(f.Color, 8);
        EXPECT_EQ(f.Resolution, 96);
    }
    EXPECT_FALSE(IsSystemDarkMode()) << "no windowing system here";
    // The culture starts filled to show that the host clears it when it has none to give.
    std::string language, culture = "x";
    Host.GetLanguage(language, culture);
    EXPECT_EQ(language, "en");
    EXPECT_EQ(culture, "");
    TZendraPosition client;
    Host.GetClientRect(client);
    EXPECT_EQ(client.Width, 640);
    EXPECT_EQ(client.Height, 480);
}

TEST_F(NativeContainerResources, TextTransformsFollowTheSystemCaseMapping) {
    // Transform 1 raises the first letter of each word, after a space or a tab alike, 2 raises and
    // 3 lowers the whole text, and 0 leaves it. The sharp s becomes two letters, so six letters
    // turn into seven and a result cannot be assumed to keep its length. That literal is split
    // because the hexadecimal escape would otherwise swallow the "e" after it.
    const struct {
        const char *Text;
        int32_t Transform;
        const char *Expected;
    } cases[] = {
        {"hello w\xC3\xB6rld\tagain", 1, "Hello W\xC3\xB6rld\tAgain"},
        {"stra\xC3\x9F"
         "e",
         2, "STRASSE"},
        {"\xC3\x89T\xC3\x89", 3, "\xC3\xA9t\xC3\xA9"},
        {"keep", 0, "keep"},
        {" \xC3\xA9l\xC3\xA8ve", 1, " \xC3\x89l\xC3\xA8ve"},
    };
    for (const auto &c : cases) {
        std::string text = c.Text;
        Host.TransformText(text, c.Transform);
        EXPECT_EQ(text, c.Expected) << c.Text;
    }
}

} // namespace
} // namespace zendra::test
