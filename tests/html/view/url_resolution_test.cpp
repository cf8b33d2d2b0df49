// The host's URL resolution against web and folder bases, percent-decoding and the scheme tests.
#include <gtest/gtest.h>

#include "url_resolution.h"

namespace zendra {
namespace {

TEST(UrlResolution, ResolvesAgainstFoldersAndWebBases) {
    const struct {
        const char *Url, *Base, *Expected;
    } cases[] = {
        {"img.png", "C:\\pages", "C:\\pages\\img.png"},
        {"img.png", "C:\\pages\\", "C:\\pages\\img.png"},
        {"img.png", "/srv/pages/", "/srv/pages/img.png"},
        {"my%20file.png", "/srv/", "/srv/my file.png"},
        {"100%zz.png", "/srv/", "/srv/100%zz.png"},
        {"//cdn.example/x.png", "/srv/", "https://cdn.example/x.png"},
        {"/abs/x.png", "/srv/", "/abs/x.png"},
        {"\\share\\x.png", "/srv/", "\\share\\x.png"},
        {"D:\\other\\x%41.png", "/srv/", "D:\\other\\xA.png"},
        {"x.png", "", "x.png"},
        {"style.css?2022.1", "/srv/", "/srv/style.css"},
        {"style.css#top", "/srv/", "/srv/style.css"},
        {"/abs/s.css?v=1#x", "/srv/", "/abs/s.css"},
        {"what%3F.css?v", "/srv/", "/srv/what?.css"},
        {"s.css?v=1", "http://host/dir/page.html", "http://host/dir/s.css?v=1"},
        {"https://host/a.png", "/srv/", "https://host/a.png"},
        {"file:///etc/x.png", "/srv/", "file:///etc/x.png"},
        {"b/c.png", "http://host/dir/page.html", "http://host/dir/b/c.png"},
        {"../up.png", "https://host/dir/sub/page.html", "https://host/dir/up.png"},
        {"/root.png", "http://host/dir/page.html", "http://host/root.png"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ResolveHostUrl(c.Url, c.Base), c.Expected) << c.Url << " on " << c.Base;
}

// A percent sign without two hex digits after it stays, and decoding goes on with the next
// character: in %g1%41 the first sign is kept and %41 still becomes A. The text may also end right
// after the sign or after one digit.
TEST(UrlResolution, PercentDecodingKeepsWhatIsNoEscape) {
    EXPECT_EQ(PercentDecode("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(PercentDecode("%"), "%");
    EXPECT_EQ(PercentDecode("%4"), "%4");
    EXPECT_EQ(PercentDecode("%g1%41"), "%g1A");
    EXPECT_EQ(PercentDecode("plain+text"), "plain+text") << "a plus is no blank in a file name";
}

TEST(UrlResolution, SchemesAndWebAddresses) {
    EXPECT_TRUE(IsUrlWithScheme("file:///x"));
    EXPECT_TRUE(IsUrlWithScheme("ardeno:refresh"));
    EXPECT_FALSE(IsUrlWithScheme("C:\\x")) << "a drive letter is no scheme";
    EXPECT_FALSE(IsUrlWithScheme("DATA:image/png;base64,"));
    EXPECT_FALSE(IsUrlWithScheme("img.png"));
    EXPECT_TRUE(IsHttpUrl("HTTPS://h"));
    EXPECT_FALSE(IsHttpUrl("http://")) << "needs more than 7 characters";
    EXPECT_FALSE(IsHttpUrl("ftp://host"));
}

} // namespace
} // namespace zendra
