#include "pattern.h"

namespace {

bool MatchesOne(WCHAR p) { return p == u'?' || p == u'>'; }

} // namespace

BOOLEAN PxMatchWildcard(const WCHAR *text, const WCHAR *pattern, BOOLEAN option1,
                        BOOLEAN option2)
{
    if (*text == 0) {
        // An empty text matches a pattern made only of wildcards (or an empty one).
        while (*pattern == u'*' || MatchesOne(*pattern)) {
            ++pattern;
        }
        return *pattern == 0 ? TRUE : FALSE;
    }
    // Iterative match with one backtrack point: the last "*" seen and where it resumed.
    const WCHAR *star = nullptr;
    const WCHAR *resume = nullptr;
    while (*text != 0) {
        if (*pattern == u'*') {
            star = pattern++;
            if (*pattern == 0) {
                return TRUE; // a final "*" takes the rest of the text
            }
            resume = text;
        } else if (MatchesOne(*pattern) || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star != nullptr) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return FALSE;
        }
    }
    while (*pattern == u'*') {
        ++pattern;
    }
    return *pattern == 0 ? TRUE : FALSE;
}

BOOLEAN PxMatchPattern(PCUNICODE_STRING text, PCUNICODE_STRING pattern, ULONG flags)
{
    if (text == nullptr || pattern == nullptr || pattern->Length < 2 || (pattern->Length & 1)) {
        return FALSE;
    }
    if (text->Buffer == nullptr || pattern->Buffer == nullptr) {
        return FALSE;
    }
    if (!(flags & PX_MATCH_IGNORE_CASE)) {
        return PxMatchWildcard(text->Buffer, pattern->Buffer, (flags >> 1) & 1, (flags >> 2) & 1);
    }
    // Pool strings are NUL-terminated, which the matcher needs.
    PUNICODE_STRING upperText = nullptr;
    PUNICODE_STRING upperPattern = nullptr;
    BOOLEAN match = FALSE;
    if (NT_SUCCESS(PxUpcaseUnicodeString(&upperText, text)) &&
        NT_SUCCESS(PxUpcaseUnicodeString(&upperPattern, pattern))) {
        match = PxMatchWildcard(upperText->Buffer, upperPattern->Buffer, (flags >> 1) & 1,
                                (flags >> 2) & 1);
    }
    PxFreeString(&upperText);
    PxFreeString(&upperPattern);
    return match;
}
