// The name helpers file systems use: wildcard expressions and splitting paths.
#include <gtest/gtest.h>

#include <string>

#include "ntddk.h"

namespace {

// Tables of UTF-16 names are run through FsRtlIsNameInExpression and FsRtlDissectName, and the
// results compared with the expected match or split. The strings are lent to the calls as
// UNICODE_STRING views, with lengths in bytes, so a string must outlive its view and stay
// unchanged meanwhile.
UNICODE_STRING View(std::u16string &s) {
    return {(USHORT)(s.size() * 2), (USHORT)(s.size() * 2), s.data()};
}

struct ExpressionCase {
    std::u16string Expression, Name;
    bool IgnoreCase, Expected;
};

TEST(FsNames, NameInExpression) {
    // Where case is ignored the expression is already in upper case, as the matcher requires; only
    // the name may be in lower case.
    const ExpressionCase cases[] = {
        {u"*", u"", false, true},
        {u"*.TXT", u"notes.txt", true, true},
        {u"*.TXT", u"notes.txt", false, false},
        {u"A?C", u"ABC", false, true},
        {u"A?C", u"AC", false, false},
        {u"<.DAT", u"A.B.DAT", true, true}, // '<' runs up to the last dot
        {u"<", u"A.B", true, false},
        {u"FILE>>>.TXT", u"FILE.TXT", true, true}, // '>' matches nothing before a dot
        {u"FILE\"TXT", u"FILE.TXT", true, true},   // '"' is the dot
        {u"ABC\"", u"ABC", true, true},            // or nothing at the end
        {u"A*B*C", u"AXXBYYC", false, true},
        {u"A*B*C", u"AXXBYY", false, false},
    };
    // Each case is copied because a view needs a mutable string and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.Expression.begin(), c.Expression.end()) + " / " +
                     std::string(c.Name.begin(), c.Name.end()));
        UNICODE_STRING e = View(c.Expression), n = View(c.Name);
        EXPECT_EQ(FsRtlIsNameInExpression(&e, &n, c.IgnoreCase, nullptr), c.Expected);
    }
}

TEST(FsNames, DissectName) {
    struct Case {
        std::u16string Path, First, Rest;
    } cases[] = {
        {u"\\a\\b\\c", u"a", u"b\\c"},
        {u"a", u"a", u""},
        {u"\\", u"", u""},
        {u"a\\", u"a", u""},
    };
    for (auto &c : cases) {
        UNICODE_STRING first, rest;
        // Both results point into the path's own buffer and have no terminator, so the comparisons
        // below go by length.
        FsRtlDissectName(View(c.Path), &first, &rest);
        EXPECT_EQ(std::u16string(first.Buffer, first.Length / 2), c.First);
        EXPECT_EQ(std::u16string(rest.Buffer, rest.Length / 2), c.Rest);
    }
}

} // namespace
