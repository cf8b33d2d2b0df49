/*
 * Checks how a shorthand declaration is spread over its longhands. Every row parses its
 * declaration into a fresh style, reads one longhand back as text and compares it, so a shorthand
 * with several longhands takes several rows. Many of the rows pin the value given to a part the
 * author left out, or show that one bad part keeps the longhand from being stored. Two tests also
 * read the order stamps, because later declarations are weighed against these.
 */
#include <gtest/gtest.h>

#include "css_style_test_support.h"

namespace zendra {
namespace {

// One declaration, one property to read back and its expected text form. A "-" stands for a
// property that was not stored, which is how refused declarations show up.
struct Row {
    const char *declaration;
    const char *property;
    const char *expected;
};

// Taking the array by reference lets N be deduced, so rows can be added without keeping a count.
// No base address is passed here; the tests that need one have their own loop.
template <size_t N> void CheckRows(const Row (&rows)[N]) {
    for (const Row &r : rows)
        EXPECT_EQ(Stored(Declared(r.declaration), r.property), r.expected) << r.declaration << " -> " << r.property;
}

// Each layer adds one entry to the lists, but there is a single colour, and it is accepted only in
// the last layer: "url(a.png), red" is stored while "red, url(a.png)" is refused. A layer without
// an image still holds its place with "none", which keeps the lists of the layers aligned.
TEST(CssShorthands, Background) {
    // Square brackets enclose a per-layer list. One box keyword sets both origin and clip; with
    // two, the first is the origin and the second the clip, so "content-box border-box" gives
    // origin 2 and clip 0. A third is refused. A single position value leaves the other axis at
    // the middle: "right bottom, 10px" gives x as 100% and 10px, and y as 100% and 50%.
    const Row rows[] = {
        {"background: red url(a.png) no-repeat", "background-color", "FF0000FF"},
        {"background: red url(a.png) no-repeat", "background-image", "tokens url(a.png)"},
        {"background: red url(a.png) no-repeat", "background-repeat", "[3]"},
        {"background: red url(a.png) no-repeat", "background-position-x", "[0%]"},
        {"background: red url(a.png) no-repeat", "background-position-y", "[0%]"},
        {"background: red url(a.png) no-repeat", "background-origin", "[1]"},
        {"background: red url(a.png) no-repeat", "background-clip", "[0]"},
        {"background: red url(a.png) no-repeat", "background-size", "[kw0/kw0]"},
        {"background: url(a.png), red", "background-image", "tokens url(a.png) none"},
        {"background: url(a.png), red", "background-color", "FF0000FF"},
        {"background: red, url(a.png)", "background-color", "-"}, // a colour outside the last layer
        {"background: center / 50%", "background-position-x", "[50%]"},
        {"background: center / 50%", "background-position-y", "[50%]"},
        {"background: center / 50%", "background-size", "[50%/kw0]"},
        {"background: content-box border-box", "background-origin", "[2]"},
        {"background: content-box border-box", "background-clip", "[0]"},
        {"background: padding-box", "background-clip", "[1]"},
        {"background: border-box border-box border-box", "background-clip", "-"},
        {"background: none", "background-color", "000000"}, // transparent
        {"background: linear-gradient(red, blue) fixed", "background-attachment", "[1]"},
        {"background: linear-gradient(red, blue) fixed", "background-image", "tokens linear-gradient(red , blue)"},
        {"background: url(a.png) url(b.png)", "background-image", "-"},
        {"background: left top 5px", "background-image", "-"},
        {"background: bogus", "background-color", "-"},
        {"background: url(a.png)", "background-image-baseurl", "'http://b/'"},
        {"background-repeat: repeat-x, no-repeat", "background-repeat", "[1 3]"},
        {"background-repeat: no-repeat no-repeat", "background-repeat", "-"},
        {"background-attachment: fixed, bogus", "background-attachment", "-"},
        {"background-origin: content-box", "background-origin", "[2]"},
        {"background-image: url(a), none", "background-image", "tokens url(a) none"},
        {"background-image: url(a) url(b)", "background-image", "-"},
        {"background-position: right bottom, 10px", "background-position-x", "[100% 10px]"},
        {"background-position: right bottom, 10px", "background-position-y", "[100% 50%]"},
        {"background-position: left 1px 2px", "background-position-x", "-"},
        {"background-size: cover, 10px 20px", "background-size", "[kw1/kw1 10px/20px]"},
        {"background-size: cover cover", "background-size", "-"},
    };
    // The base address is passed because the image keeps it in a companion property,
    // background-image-baseurl, beside the address as written.
    for (const Row &r : rows)
        EXPECT_EQ(Stored(Declared(r.declaration, "http://b/"), r.property), r.expected)
            << r.declaration << " -> " << r.property;
}

// The border shorthand sets all four sides, while "border-top" leaves the others unset. Missing
// parts still get values: "border: red" stores a width of 3px, and "border: 2px dashed" stores the
// current colour.
TEST(CssShorthands, BordersOutlineRadius) {
    // Radii run from top left through top right and bottom right to bottom left. With two values
    // the opposite corners share: "10px 20px" gives 10px to top left and bottom right, and 20px to
    // the other two. A slash separates the x radii from the y radii, both sides must be filled,
    // and without a slash y repeats x.
    const Row rows[] = {
        {"border: 2px dashed", "border-left-width", "2px"},
        {"border: 2px dashed", "border-bottom-style", "kw 3"},
        {"border: 2px dashed", "border-top-color", "current"},
        {"border: 2px 3px", "border-top-width", "-"},
        {"border: red", "border-right-width", "3px"},
        {"border-top: 1px solid red", "border-top-color", "FF0000FF"},
        {"border-top: 1px solid red", "border-left-color", "-"},
        {"border-left: thin", "border-left-width", "1px"},
        {"border-bottom: double", "border-bottom-style", "kw 5"},
        {"outline: 1px dotted blue", "outline-style", "kw 2"},
        {"outline: 1px dotted blue", "outline-color", "0000FFFF"},
        {"outline: solid solid", "outline-style", "-"},
        {"border-radius: 10px / 20px", "border-bottom-left-radius-x", "10px"},
        {"border-radius: 10px / 20px", "border-top-right-radius-y", "20px"},
        {"border-radius: 10px 20px", "border-top-left-radius-x", "10px"},
        {"border-radius: 10px 20px", "border-top-right-radius-y", "20px"},
        {"border-radius: 10px 20px", "border-bottom-right-radius-x", "10px"},
        {"border-radius: 10px 20px", "border-bottom-left-radius-y", "20px"},
        {"border-radius: 1px / ", "border-top-left-radius-x", "-"},
        {"border-radius: / 1px", "border-top-left-radius-x", "-"},
        {"border-radius: -1px", "border-top-left-radius-x", "-"},
        {"border-radius: 1px 2px 3px 4px 5px", "border-top-left-radius-x", "-"},
    };
    CheckRows(rows);
    // The order of the border shorthand: widths, styles, colours, each left, right, top, bottom.
    TZendraStyle style = Declared("border: 1px");
    // One declaration uses up twelve stamps, one for each longhand: widths take 1 to 4, styles 5
    // to 8 and colours 9 to 12. Changing the order of storing changes these numbers even when the
    // values stay the same.
    EXPECT_EQ(style.GetProperty(zsid_border_left_width).Order, 1);
    EXPECT_EQ(style.GetProperty(zsid_border_bottom_width).Order, 4);
    EXPECT_EQ(style.GetProperty(zsid_border_left_style).Order, 5);
    EXPECT_EQ(style.GetProperty(zsid_border_bottom_color).Order, 12);
}

// The word "none" fits both the type and the image, so it can be assigned only after the other
// parts are known. In "square none" the type is taken and "none" goes to the image; in "none
// url(x.png)" it goes to the type. Two are accepted when both places are free. "square none
// url(x.png)" leaves no place for it, and the declaration is refused.
TEST(CssShorthands, ListStyle) {
    // Parts left out get their initial values: "inside" alone also stores type 2. An image of
    // "none" is stored as an empty string, which differs from "-", where nothing is stored.
    const Row rows[] = {
        {"list-style: none", "list-style-type", "kw 0"},
        {"list-style: none", "list-style-image", "''"},
        {"list-style: none url(x.png)", "list-style-type", "kw 0"},
        {"list-style: none url(x.png)", "list-style-image", "'x.png'"},
        {"list-style: none none", "list-style-type", "kw 0"},
        {"list-style: square none", "list-style-type", "kw 3"},
        {"list-style: square none", "list-style-image", "''"},
        {"list-style: none none none", "list-style-type", "-"},
        {"list-style: square none url(x.png)", "list-style-type", "-"},
        {"list-style: none none square", "list-style-type", "-"},
        {"list-style: inside", "list-style-type", "kw 2"},
        {"list-style: inside", "list-style-position", "kw 0"},
        {"list-style: circle outside url(y)", "list-style-image-baseurl", "'http://b/'"},
        {"list-style: circle circle", "list-style-type", "-"},
    };
    // As with backgrounds, an image address needs the base of its declaration, so the base is
    // passed in and read back from list-style-image-baseurl.
    for (const Row &r : rows)
        EXPECT_EQ(Stored(Declared(r.declaration, "http://b/"), r.property), r.expected)
            << r.declaration << " -> " << r.property;
}

// A size and a family are both required, so "font: 12px" stores nothing. The words before the size
// may come in any order, and the longhands not mentioned are reset: "12px/1.5 Arial" also stores a
// normal style, variant and weight.
TEST(CssShorthands, Font) {
    // A system font keyword stands alone and is stored as the family with size keyword 3. A slash
    // must be followed by a line height; in "12px/ serif" the family stands where the height
    // should be, so the size is not stored either.
    const Row rows[] = {
        {"font: 12px/1.5 Arial", "font-size", "12px"},
        {"font: 12px/1.5 Arial", "line-height", "1.5"},
        {"font: 12px/1.5 Arial", "font-family", "'Arial'"},
        {"font: 12px/1.5 Arial", "font-style", "kw 0"},
        {"font: 12px/1.5 Arial", "font-variant", "kw 0"},
        {"font: 12px/1.5 Arial", "font-weight", "kw0"},
        {"font: bold italic 12px serif", "font-weight", "kw1"},
        {"font: bold italic 12px serif", "font-style", "kw 1"},
        {"font: 12px", "font-size", "-"}, // no family
        {"font: caption", "font-family", "'caption'"},
        {"font: caption", "font-size", "kw3"},
        {"font: Caption", "font-family", "-"}, // system fonts as written
        {"font: 'icon'", "font-family", "'icon'"},
        {"font: 12px/-1 serif", "line-height", "-1"}, // negative accepted here
        {"font: 12px/ serif", "font-size", "-"},
        {"font: small-caps 700 large a, b", "font-variant", "kw 1"},
        {"font: small-caps 700 large a, b", "font-weight", "700"},
        {"font: small-caps 700 large a, b", "font-size", "kw4"},
        {"font: small-caps 700 large a, b", "font-family", "'a,b'"},
        {"font: -1px serif", "font-size", "-"},
    };
    CheckRows(rows);
}

// Line keywords are bits joined in one number: underline is 1, overline 2 and line-through 4, so
// all three give 7, and underline with line-through gives 5. The order in which they are written
// does not matter.
TEST(CssShorthands, TextDecorationAndEmphasis) {
    // With "none" the colour, thickness and style become "inherit", whereas "underline red" gives
    // the missing parts plain initial values. An emphasis string is written back in double quotes
    // with inner ones doubled, so 'say "x"' becomes "say ""x""". The outer single quotes in the
    // expected text only mark a string value.
    const Row rows[] = {
        {"text-decoration: underline red", "text-decoration-line", "kw 1"},
        {"text-decoration: underline red", "text-decoration-color", "FF0000FF"},
        {"text-decoration: underline red", "text-decoration-thickness", "kw0"},
        {"text-decoration: underline red", "text-decoration-style", "kw 0"},
        {"text-decoration: none", "text-decoration-line", "kw 0"},
        {"text-decoration: none", "text-decoration-color", "inherit"},
        {"text-decoration: none", "text-decoration-thickness", "inherit"},
        {"text-decoration: none", "text-decoration-style", "inherit"},
        {"text-decoration: underline overline line-through wavy 2px", "text-decoration-line", "kw 7"},
        {"text-decoration: underline overline line-through wavy 2px", "text-decoration-style", "kw 4"},
        {"text-decoration: underline overline line-through wavy 2px", "text-decoration-thickness", "2px"},
        {"text-decoration: bogus", "text-decoration-line", "kw 0"}, // never void
        {"text-decoration-line: underline line-through bogus", "text-decoration-line", "kw 5"},
        {"text-decoration-line: none", "text-decoration-line", "kw 0"},
        {"text-emphasis-position: over right", "text-emphasis-position", "kw -2147483644"}, // bit 31 + 4
        {"text-emphasis-position: under left", "text-emphasis-position", "kw 3"},
        {"text-emphasis-position: bogus", "text-emphasis-position", "kw 0"},
        {"text-emphasis: red filled 'a b'", "text-emphasis-color", "FF0000FF"},
        {"text-emphasis: red filled 'a b'", "text-emphasis-style", "'filled \"a b\"'"},
        {"text-emphasis: 'say \"x\"'", "text-emphasis-style", "'\"say \"\"x\"\"\"'"},
        {"text-emphasis: blue", "text-emphasis-style", "-"},
    };
    CheckRows(rows);
    // The line is stored first, then a second line value with a later stamp.
    TZendraStyle style = Declared("text-decoration: red underline");
    // The line uses stamps 1 and 3 with the colour at 2 between them. Reading the property shows
    // the later store, so its stamp is 3 although the line was stored first.
    EXPECT_EQ(style.GetProperty(zsid_text_decoration_line).Order, 3);
    EXPECT_EQ(style.GetProperty(zsid_text_decoration_color).Order, 2);
}

} // namespace
} // namespace zendra
