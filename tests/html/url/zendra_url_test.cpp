/*
 * Checks splitting, composing, resolving and decoding of URL text, mostly through tables that pair
 * an input with its exact result. A part that is absent and a part that is empty both read as an
 * empty string, so the whole text in Url is where a lone ? or # can still be seen. The resolution
 * tables run both sides through ParseUrl first, so a parser mistake shows up there too. No test
 * touches a file or the network, and none depends on another having run.
 */
#include "zendra_url.h"

#include <gtest/gtest.h>

namespace zendra {
namespace {

// A scheme needs at least one character before the colon, each a letter, digit, +, - or a dot, so
// ":x" and "a_b:x" stay paths while "1:x" has scheme "1". A slash before the colon also rules a
// scheme out, as in "a/b:c". The first # starts the fragment and keeps later delimiters: "p#f?q#g"
// gives path "p", no query and fragment "f?q#g".
TEST(ZendraUrl, ParseSplitsFiveParts) {
    struct Case {
        const char *text, *scheme, *authority, *path, *query, *fragment;
    } cases[] = {
        {"x://a/b/c/d;p?q#f", "x", "a", "/b/c/d;p", "q", "f"},
        {"a/b:c", "", "", "a/b:c", "", ""},
        {":x", "", "", ":x", "", ""},
        {"//host", "", "host", "", "", ""},
        {"//host?q", "", "host", "", "q", ""},
        {"//host#f?g", "", "host", "", "", "f?g"},
        {"///p", "", "", "/p", "", ""},
        {"C:\\dir\\a.png", "C", "", "\\dir\\a.png", "", ""},
        {"mailto:a@b.c", "mailto", "", "a@b.c", "", ""},
        {"a+b-c.d:x", "a+b-c.d", "", "x", "", ""},
        {"a_b:x", "", "", "a_b:x", "", ""},
        {"1:x", "1", "", "x", "", ""},
        {"?q:r", "", "", "", "q:r", ""},
        {"#f:g", "", "", "", "", "f:g"},
        {"p?", "", "", "p", "", ""},
        {"p#", "", "", "p", "", ""},
        {"p#f?q#g", "", "", "p", "", "f?q#g"},
        {"HTTP://Example.COM/A?B", "HTTP", "Example.COM", "/A", "B", ""},
        {"", "", "", "", "", ""},
    };
    // Url must equal the input even where the parts lose something: "p?" has an empty Query, yet
    // its Url still ends in the question mark.
    for (const Case &c : cases) {
        TZendraUrl u = ParseUrl(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(u.Url, c.text);
        EXPECT_EQ(u.Scheme, c.scheme);
        EXPECT_EQ(u.Authority, c.authority);
        EXPECT_EQ(u.Path, c.path);
        EXPECT_EQ(u.Query, c.query);
        EXPECT_EQ(u.Fragment, c.fragment);
    }
}

TEST(ZendraUrl, MakeComposesPresentParts) {
    struct Case {
        const char *scheme, *authority, *path, *query, *fragment, *url;
    } cases[] = {
        {"", "", "x", "", "", "x"},
        {"file", "", "/c/x", "", "", "file:/c/x"},
        {"http", "h:80", "/p", "q", "f", "http://h:80/p?q#f"},
        {"", "h", "", "", "f", "//h#f"},
        {"", "", "", "", "", ""},
        {"s", "", "a b%", "", "", "s:a b%"}, // nothing escaped
    };
    for (const Case &c : cases) {
        TZendraUrl u = MakeUrl(c.scheme, c.authority, c.path, c.query, c.fragment);
        EXPECT_EQ(u.Url, c.url);
        EXPECT_EQ(u.Scheme, c.scheme);
        EXPECT_EQ(u.Authority, c.authority);
        EXPECT_EQ(u.Path, c.path);
        EXPECT_EQ(u.Query, c.query);
        EXPECT_EQ(u.Fragment, c.fragment);
    }
}

// A ".." takes away the segment before it and stops at the root: "/a/b/c/./../../g" loses ".",
// then "c", then "b", leaving "/a/g". A dot segment at the end leaves its slash, so "/a/b/.."
// becomes "/a/". An empty segment counts as a segment and is kept, and names such as ".b" or "..."
// are ordinary.
TEST(ZendraUrl, RemoveDotSegments) {
    struct Case {
        const char *path, *expected;
    } cases[] = {
        {"/a/b/c/./../../g", "/a/g"},
        {"/a/b/..", "/a/"},
        {"/..", "/"},
        {"/.", "/"},
        {"/", "/"},
        {"/a/./", "/a/"},
        {"/a/../", "/"},
        {"/../../a", "/a"},
        {"/a//b/../c", "/a//c"},
        {"/a/.b/..c/.../g.", "/a/.b/..c/.../g."},
        {"/a/b/c/../../../../g", "/g"},
        {"/a\\..\\b", "/a\\..\\b"}, // backslash is no separator
    };
    for (const Case &c : cases)
        EXPECT_EQ(RemoveDotSegments(c.path), c.expected) << c.path;
}

// The directory runs up to and including the last slash, and a path without one gives "." with no
// slash after it. That is where the "./img.png" result of the resolution tests comes from.
TEST(ZendraUrl, UrlDirectory) {
    EXPECT_EQ(UrlDirectory("/b/c/d;p"), "/b/c/");
    EXPECT_EQ(UrlDirectory("/b/c/"), "/b/c/");
    EXPECT_EQ(UrlDirectory("page.html"), ".");
    EXPECT_EQ(UrlDirectory(""), ".");
    EXPECT_EQ(UrlDirectory("a\\b"), ".");
}

std::string Resolve(const char *base, const char *reference) {
    return ResolveUrl(ParseUrl(base), ParseUrl(reference)).Url;
}

// The reference-resolution examples of RFC 3986 section 5.4, base http://a/b/c/d;p?q.
TEST(ZendraUrl, ResolvesTheReferenceExamples) {
    // The base directory is /b/c/, so "../g" merges to "/b/c/../g" and loses its dot segments to
    // become "/b/g". Only the path is treated this way: "g?y/../x" and "g#s/../x" keep their dots,
    // while "g;x=1/../y" loses the whole segment "g;x=1".
    struct Case {
        const char *reference, *expected;
    } cases[] = {
        // 5.4.1 normal examples
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2 abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"}, // strict: a reference with a scheme stays as it is
    };
    for (const Case &c : cases)
        EXPECT_EQ(Resolve("http://a/b/c/d;p?q", c.reference), c.expected) << c.reference;
}

// Where resolution differs from RFC 3986 on purpose.
TEST(ZendraUrl, ResolveDifferences) {
    struct Case {
        const char *name, *base, *reference, *expected;
    } cases[] = {
        {"lone ? keeps the base query", "http://a/b/c/d;p?q", "?", "http://a/b/c/d;p?q"},
        {"lone # drops the base fragment only", "http://a/b?q#f", "#", "http://a/b?q"},
        {"base path without slash", "page.html", "img.png", "./img.png"},
        {"relative merge keeps dot segments", "a/b", "../c", "a/../c"},
        {"relative base, absolute ref path", "a/b", "/x/../y", "/y"},
        {"empty base path with authority", "http://a", "g", "http://a/g"},
        {"empty base path with authority, dots", "http://a", "../g", "http://a/g"},
        {"scheme and authority: dots removed", "http://a/b", "ftp://h/x/./y/../z", "ftp://h/x/z"},
        {"scheme, authority, no dots: unchanged", "http://a/b", "FTP://H/x?#", "FTP://H/x?#"},
        {"opaque reference untouched", "http://a/b", "mailto:a/./b/../c", "mailto:a/./b/../c"},
        {"scheme without authority untouched", "http://a/b", "http:/x/../y", "http:/x/../y"},
        {"authority reference: dots removed", "http://a/b", "//g/./x/../y?q", "http://g/y?q"},
        {"case kept", "HTTP://Example.COM/Dir/a", "b", "HTTP://Example.COM/Dir/b"},
        {"backslashes are plain", "http://h/dir\\a.png", "b.png", "http://h/b.png"},
        {"empty authority is absent", "file:///C:/dir/a.png", "b.png", "file:/C:/dir/b.png"},
        {"drive-letter base", "C:\\dir\\a.png", "b.png", "C:./b.png"},
        {"empty reference keeps the base", "http://a/b?q#f", "", "http://a/b?q"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Resolve(c.base, c.reference), c.expected) << c.name;
}

// The lone ? and # prove that the reference's own text comes back: composing from its parts would
// give "g:h", since both the query and the fragment are empty.
TEST(ZendraUrl, ResolveReturnsTheSchemedReferenceItself) {
    TZendraUrl reference = ParseUrl("g:h?#");
    TZendraUrl target = ResolveUrl(ParseUrl("http://a/b"), reference);
    EXPECT_EQ(target.Url, "g:h?#");
    EXPECT_EQ(target.Scheme, "g");
    EXPECT_EQ(target.Path, "h");
}

// Decoding is a single pass, so the plus that comes from "%2B" isn't turned into a space
// afterwards. A percent sign without two hex digits after it is copied alone and reading goes on
// at the next character, which is why "%%41" gives "%A".
TEST(ZendraUrl, UrlDecode) {
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"a%20b+c%2Bd%zz%4", "a b c+d%zz%4"},
        {"%41%4a%4A%7e", "AJJ~"},
        {"%", "%"},
        {"%4", "%4"},
        {"%g1", "%g1"},
        {"%%41", "%A"},
        {"%2", "%2"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UrlDecode(c.text), c.expected) << c.text;
    // This case stands outside the table because its result holds a NUL, at which a plain C string
    // would end; the explicit length 4 keeps all the bytes.
    EXPECT_EQ(UrlDecode("%00%ff%C3%A9"), std::string("\0\xFF\xC3\xA9", 4));
}

} // namespace
} // namespace zendra
