/*
 * Checks the parsing of font-face blocks, the unquoting of CSS strings and the reading of a family
 * name from font data. The rule tests turn a block of declarations into an entry and compare its
 * fields. The font tests build a minimal font in memory from name records, with a directory, a
 * naming table and string storage, and then damage chosen fields by offset. Those offsets depend
 * on the layout the builders write, so the builders and the damage tests must change together.
 */
#include "css_font_face.h"

#include <gtest/gtest.h>

#include "css_parser.h"
#include "css_tokenizer.h"
#include "dom_startup.h"

namespace zendra {
namespace {

class CssFontFace : public ::testing::Test {
protected:
    // Runs once, before the first test of the fixture.
    static void SetUpTestSuite() { ZendraDomStartup(); }
};

// The block is given without its braces. The tokens are grouped before the rule is parsed, and the
// result is null when the block gives no usable entry.
std::unique_ptr<TZendraFontFaceEntry> Rule(std::string_view block) {
    TZendraCssTokenList tokens = TokenizeCss(block);
    GroupComponentValues(tokens);
    return ParseFontFaceRule(tokens, "http://host/css/");
}

// Writes each source as its URL, with "/format" only when a format was given, separated by spaces
// and in source order.
std::string Sources(const TZendraFontFaceEntry &e) {
    std::string out;
    for (const TZendraFontFaceSrc &s : e.Sources)
        out += (out.empty() ? "" : " ") + s.Url + (s.Format.empty() ? "" : "/" + s.Format);
    return out;
}

// A repeated weight or style replaces the earlier one, while a repeated src adds to the list.
// Weights 0 and 1200 are out of range and leave 400, and 350.5 loses its fraction. A family name
// ends at the first token that is not an identifier, so "Open 3 Sans" gives "Open". local()
// sources are dropped, and without any url() there is no entry.
TEST_F(CssFontFace, Rules) {
    const struct {
        const char *block;
        const char *family; // nullptr: no entry
        const char *sources;
        int32_t weight;
        uint8_t style;
    } rows[] = {
        {"font-family: 'My Face'; src: url(a.ttf) format(\"TrueType\")", "My Face", "a.ttf/truetype", 400, 0},
        {"font-family: Open Sans; src: url(a)", "Open Sans", "a", 400, 0},
        {"font-family: Open  /**/ Sans; src: url(a)", "Open Sans", "a", 400, 0},
        {"font-family: Open 3 Sans; src: url(a)", "Open", "a", 400, 0},
        {"font-family: x; src: url(a); font-weight: bold", "x", "a", 700, 0},
        {"font-family: x; src: url(a); font-weight: 350", "x", "a", 350, 0},
        {"font-family: x; src: url(a); font-weight: 350.5", "x", "a", 350, 0},
        {"font-family: x; src: url(a); font-weight: 1200", "x", "a", 400, 0},
        {"font-family: x; src: url(a); font-weight: 0", "x", "a", 400, 0},
        {"font-family: x; src: url(a); font-weight: lighter", "x", "a", 400, 0},
        {"font-family: x; src: url(a); font-weight: bold; font-weight: normal", "x", "a", 400, 0},
        {"font-family: x; src: url(a); font-style: oblique 10deg", "x", "a", 400, 1},
        {"font-family: x; src: url(a); font-style: ITALIC", "x", "a", 400, 1},
        {"font-family: x; src: url(a); font-style: italic; font-style: normal", "x", "a", 400, 0},
        {"font-family: x; src: local(Foo), url(b.woff) format('woff')", "x", "b.woff/woff", 400, 0},
        {"font-family: x; src: url( 'c.otf' ) format( 'opentype' ), url(d)", "x", "c.otf/opentype d", 400, 0},
        {"font-family: x; src: url(a); src: url(b)", "x", "a b", 400, 0},
        {"font-family: x; src: URL(\"q\")", "x", "q", 400, 0},
        {"font-family: x; src: local(Foo)", nullptr, "", 0, 0},
        {"src: url(a)", nullptr, "", 0, 0},
        {"font-family: ; src: url(a)", nullptr, "", 0, 0},
    };
    for (const auto &r : rows) {
        auto entry = Rule(r.block);
        if (!r.family) {
            EXPECT_FALSE(entry) << r.block;
            // There is no entry to look into, so the remaining columns of such a row are not used.
            continue;
        }
        // An assertion rather than an expectation, since the lines below dereference the entry.
        ASSERT_TRUE(entry) << r.block;
        EXPECT_EQ(entry->Family, r.family) << r.block;
        EXPECT_EQ(Sources(*entry), r.sources) << r.block;
        EXPECT_EQ(entry->Weight, r.weight) << r.block;
        EXPECT_EQ(entry->Style, r.style) << r.block;
        EXPECT_EQ(entry->BaseUrl, "http://host/css/") << r.block;
        EXPECT_FALSE(entry->Loaded || entry->Failed) << r.block;
    }
}

// Quotes are removed only as a matching pair. A lone quote stays, because one character cannot be
// both the opening and the closing one.
TEST_F(CssFontFace, Unquote) {
    EXPECT_EQ(UnquoteCss("'a b'"), "a b");
    EXPECT_EQ(UnquoteCss("\"a\""), "a");
    EXPECT_EQ(UnquoteCss("'a\""), "'a\"");
    EXPECT_EQ(UnquoteCss("'"), "'");
    EXPECT_EQ(UnquoteCss("''"), "");
    EXPECT_EQ(UnquoteCss("abc"), "abc");
}

// A font of the given tables: the directory, then each table's bytes in order.
struct NameRecord {
    // Bytes holds the string exactly as it is stored in the font, already in the encoding that
    // Platform and Encoding announce.
    uint16_t Platform, Encoding, NameId;
    std::string Bytes;
};

// Font files are big-endian. This overwrites two bytes in place, so the string must already reach
// past at + 1.
void Put16(std::string &out, size_t at, uint32_t v) {
    out[at] = char(v >> 8);
    out[at + 1] = char(v);
}
void Put32(std::string &out, size_t at, uint32_t v) {
    Put16(out, at, v >> 16);
    Put16(out, at + 2, v & 0xFFFF);
}

// The table is a 6-byte header, 12 bytes for each record and then the strings. With one record the
// strings begin at 18. Fields not written here, such as the language, stay zero.
std::string NamingTable(const std::vector<NameRecord> &records) {
    std::string table(6 + 12 * records.size(), '\0');
    Put16(table, 2, uint32_t(records.size()));
    Put16(table, 4, uint32_t(table.size()));
    std::string storage;
    for (size_t j = 0; j < records.size(); ++j) {
        size_t at = 6 + 12 * j;
        Put16(table, at, records[j].Platform);
        Put16(table, at + 2, records[j].Encoding);
        Put16(table, at + 6, records[j].NameId);
        Put16(table, at + 8, uint32_t(records[j].Bytes.size()));
        // String offsets count from the start of the storage, so the size is taken before this
        // string is appended.
        Put16(table, at + 10, uint32_t(storage.size()));
        storage += records[j].Bytes;
    }
    return table + storage;
}

// A directory naming "head" and then "name", the naming table right after it.
std::string Font(const std::vector<NameRecord> &records, uint16_t claimedTables = 2) {
    // A 12-byte header and two 16-byte directory entries put the naming table at offset 44.
    std::string font(12 + 16 * 2, '\0');
    Put32(font, 0, 0x00010000);
    // The claimed count may exceed the two entries present, to test a directory that promises too
    // much.
    Put16(font, 4, claimedTables);
    font.replace(12, 4, "head");
    font.replace(28, 4, "name");
    // The table offset sits 8 bytes into an entry, here at 36.
    Put32(font, 28 + 8, uint32_t(font.size()));
    return font + NamingTable(records);
}

// Code units are written one by one without checking pairs, so a lone surrogate reaches the reader
// as it is.
std::string Utf16Be(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    return out;
}

std::string Read(const std::string &font) {
    return ReadFontFamilyName(reinterpret_cast<const uint8_t *>(font.data()), font.size());
}

// Name id 1 is the family name. A Windows Unicode record (3, 1) wins over a Macintosh Roman one
// (1, 0), and other platform and encoding pairs are passed over. An unpaired surrogate becomes
// U+FFFD.
TEST_F(CssFontFace, FamilyNames) {
    const NameRecord macAbc{1, 0, 1, "Abc"}, winAbd{3, 1, 1, Utf16Be(u"Abd")};
    const struct {
        const char *name;
        std::string font;
        std::string family;
    } rows[] = {
        {"Windows replaces Macintosh", Font({macAbc, winAbd}), "Abd"},
        {"Macintosh only", Font({macAbc}), "Abc"},
        {"first Macintosh kept", Font({macAbc, {1, 0, 1, "Xyz"}}), "Abc"},
        {"other name ids skipped", Font({{3, 1, 4, Utf16Be(u"Full")}, macAbc}), "Abc"},
        {"other encodings skipped", Font({{3, 10, 1, Utf16Be(u"U")}, {0, 3, 1, Utf16Be(u"V")}}), ""},
        {"UTF-16 to UTF-8", Font({{3, 1, 1, Utf16Be(u"\u0141\u00F3d\u017A")}}), "\u0141\u00F3d\u017A"},
        {"surrogate pair", Font({{3, 1, 1, Utf16Be(u"a\U0001F600")}}), "a\U0001F600"},
        {"lone surrogate", Font({{3, 1, 1, Utf16Be(u"a\xD800z")}}), "a\uFFFDz"},
        {"odd length drops the last byte", Font({{3, 1, 1, Utf16Be(u"ab") + "c"}}), "ab"},
        {"Mac Roman to UTF-8", Font({{1, 0, 1, "Caf\x8E \xA5\xF0"}}), "Caf\u00E9 \u2022\uF8FF"},
        {"no family", Font({}), ""},
        {"too many tables claimed, name found first", Font({macAbc}, 200), "Abc"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(Read(r.font), r.family) << r.name;
}

TEST_F(CssFontFace, FamilyNamesOfDamagedFonts) {
    const NameRecord winAbd{3, 1, 1, Utf16Be(u"Abd")};
    // The sound font is 68 bytes: 44 of directory, 18 of naming table header and record, and 6 of
    // string.
    std::string good = Font({winAbd});
    // Too short, and a directory whose tables run past the data before the naming table.
    EXPECT_EQ(Read(good.substr(0, 11)), "");
    std::string lateName = good;
    // With both tags renamed the search goes on past the real entries; the fourth entry would end
    // at 76, beyond the data.
    Put16(lateName, 4, 200);
    lateName.replace(12, 4, "cmap");
    lateName.replace(28, 4, "glyf");
    EXPECT_EQ(Read(lateName), "");
    // Offsets that would wrap a 32-bit sum: the table offset, the storage offset and a string's.
    std::string farTable = good;
    // Adding the 6-byte header to this offset gives exactly 2^32, which is 0 in 32 bits and would
    // look in range.
    Put32(farTable, 36, 0xFFFFFFFA);
    EXPECT_EQ(Read(farTable), "");
    std::string farTable2 = good;
    Put32(farTable2, 36, 0xFFFFFFFF);
    EXPECT_EQ(Read(farTable2), "");
    // Where the naming table starts; its first record follows 6 bytes later.
    size_t table = 44;
    std::string farStorage = good;
    Put16(farStorage, table + 4, 0xFFFF);
    EXPECT_EQ(Read(farStorage), "");
    std::string farString = good;
    Put16(farString, table + 6 + 10, 0xFFFF);
    Put16(farString, table + 6 + 8, 0xFFFF);
    EXPECT_EQ(Read(farString), "");
    // A record count beyond the data ends the reading at the first record that does not fit.
    std::string manyRecords = good;
    // The second record would span bytes 62 to 74 of 68, so reading stops there and keeps the name
    // already found.
    Put16(manyRecords, table + 2, 0xFFFF);
    EXPECT_EQ(Read(manyRecords), "Abd");
    std::string truncated = good.substr(0, good.size() - 1);
    EXPECT_EQ(Read(truncated), ""); // the string would end beyond the data
    EXPECT_EQ(ReadFontFamilyName(nullptr, 0), "");
}

} // namespace
} // namespace zendra
