/*
 * Matches names against wildcard expressions, folds and orders names, and splits paths.
 * NameMatches builds a Matcher for one expression and one name and asks whether the whole of one
 * matches the whole of the other. Case is never ignored inside the matcher, so
 * FsRtlIsNameInExpression folds the name before the call.
 */
#include "fs/name_match.h"

#include <vector>

#include "nt/fs.h"
#include "nt/rtl.h"

namespace tvnt::fs {
namespace {

constexpr char16_t DosStar = u'<', DosQm = u'>', DosDot = u'"';

// Match(p, i) tells whether the expression from p on matches the name from i on. Each pair is
// worked out once and kept in memo_, so several stars cost at most one step for each pair instead
// of trying every split again. Each recursive step advances p or i, so a pair is not asked for
// while it is being computed.
class Matcher {
public:
    Matcher(std::u16string_view e, std::u16string_view n)
        : e_(e), n_(n), memo_((e.size() + 1) * (n.size() + 1), Unknown) {}
    bool Match(size_t p, size_t i) {
        char &m = memo_[p * (n_.size() + 1) + i];
        if (m == Unknown)
            m = Compute(p, i) ? Yes : No;
        return m == Yes;
    }

private:
    static constexpr char Unknown = 0, Yes = 1, No = 2;

    bool LaterDot(size_t i) const { return n_.find(u'.', i + 1) != std::u16string_view::npos; }

    bool Compute(size_t p, size_t i) {
        bool atEnd = i == n_.size();
        if (p == e_.size())
            return atEnd;
        switch (char16_t c = e_[p]) {
        // The star either ends here or takes one more character and stays in force.
        case u'*':
            return Match(p + 1, i) || (!atEnd && Match(p, i + 1));
        case u'?':
            return !atEnd && Match(p + 1, i + 1);
        // ">>>.c" matches "a.c": the first takes "a" and the other two match nothing at the dot.
        case DosQm: // one character, or nothing at a dot or the end
            if (atEnd || n_[i] == u'.')
                return Match(p + 1, i);
            return Match(p + 1, i + 1);
        case DosDot: // a dot, or nothing at the end
            if (atEnd)
                return Match(p + 1, i);
            return n_[i] == u'.' && Match(p + 1, i + 1);
        // In "a.b.c" it can take "a.b" but not the second dot, so "<.c" matches. In a name without
        // a dot it can take everything.
        case DosStar: // anything up to the last dot
            return Match(p + 1, i) || (!atEnd && (n_[i] != u'.' || LaterDot(i)) && Match(p, i + 1));
        default:
            return !atEnd && n_[i] == c && Match(p + 1, i + 1);
        }
    }

    std::u16string_view e_, n_;
    std::vector<char> memo_;
};

} // namespace

std::u16string Upcase(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t &c : out)
        c = RtlUpcaseUnicodeChar(c);
    return out;
}

bool NameMatches(std::u16string_view expression, std::u16string_view name) {
    return Matcher(expression, name).Match(0, 0);
}

// The second comparison keeps names that differ only in case apart: "README" sorts before
// "readme".
bool NameLess(std::u16string_view a, std::u16string_view b) {
    std::u16string ua = Upcase(a), ub = Upcase(b);
    if (ua != ub)
        return ua < ub;
    return a < b;
}

} // namespace tvnt::fs

extern "C" BOOLEAN FsRtlIsNameInExpression(PUNICODE_STRING Expression, PUNICODE_STRING Name, BOOLEAN IgnoreCase,
                                           PWCHAR UpcaseTable) {
    if (Expression == nullptr || Name == nullptr)
        return FALSE;
    std::u16string_view e(Expression->Buffer, Expression->Length / sizeof(WCHAR));
    std::u16string_view n(Name->Buffer, Name->Length / sizeof(WCHAR));
    // Only the name is folded, so the expression must already be in upper case for its letters to
    // match.
    if (IgnoreCase)
        return tvnt::fs::NameMatches(e, tvnt::fs::Upcase(n)) ? TRUE : FALSE;
    return tvnt::fs::NameMatches(e, n) ? TRUE : FALSE;
}

// "\a\b\c" gives "a" and "b\c", without a leading separator on the rest; a last component leaves
// the rest empty. Both results point into Path's buffer, so they are valid only as long as it is.
// Lengths are in bytes, hence the WCHAR factors.
extern "C" VOID FsRtlDissectName(UNICODE_STRING Path, PUNICODE_STRING FirstName, PUNICODE_STRING RemainingName) {
    USHORT count = Path.Length / sizeof(WCHAR);
    USHORT start = (count > 0 && Path.Buffer[0] == u'\\') ? 1 : 0;
    USHORT end = start;
    while (end < count && Path.Buffer[end] != u'\\')
        end++;
    FirstName->Buffer = Path.Buffer + start;
    FirstName->Length = FirstName->MaximumLength = (USHORT)((end - start) * sizeof(WCHAR));
    USHORT restStart = end < count ? end + 1 : end;
    RemainingName->Buffer = Path.Buffer + restStart;
    RemainingName->Length = RemainingName->MaximumLength = (USHORT)((count - restStart) * sizeof(WCHAR));
}
