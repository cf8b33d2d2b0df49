/*
 * Decodes, repairs and writes UTF-8, and classifies code points for cluster and line breaking.
 * Decode is the one place that judges whether bytes are well formed; the public decoder, the
 * repair and the steppers that move forward build on it. NextGraphemeBoundary combines the decoded
 * characters with the extend table and the Hangul types, and GetBreakClass widens the answer of
 * GetCjkClass.
 */
#include "zendra_unicode.h"

#include <algorithm>
#include <iterator>

namespace zendra {

namespace {

struct CodePointRange {
    uint32_t First, Last;
};

// The ranges must be sorted and must not overlap, because IsGraphemeExtend searches them by
// halving.
constexpr CodePointRange kGraphemeExtend[] = {
#include "grapheme_extend_table.inc"
};

constexpr bool IsContinuation(unsigned char b) {
    return b >= 0x80 && b <= 0xBF;
}

// Decodes at position; valid tells a well-formed sequence from a repaired one.
int32_t Decode(std::string_view text, size_t &position, bool &valid) {
    // Before the end of text at least one byte is consumed, so loops over Decode finish. A byte
    // that breaks a sequence is left for the next call: E2 82 41 gives the replacement character,
    // then "A". At the end the result is 0 and valid, so callers test position themselves.
    valid = true;
    if (position >= text.size())
        return 0;
    auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = at(position++);
    if (lead < 0x80)
        return lead;
    int extra;
    int32_t cp;
    unsigned char lo = 0x80, hi = 0xBF; // range of the first continuation byte
    // C0 and C1 are left out because they could only start overlong forms. The narrowed first
    // continuation byte does the rest: E0 and F0 refuse overlong forms, ED refuses surrogates and
    // F4 refuses values above U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        valid = false;
        return kReplacementChar;
    }
    for (int i = 0; i < extra; ++i) {
        if (position >= text.size()) {
            valid = false;
            return kReplacementChar;
        }
        unsigned char b = at(position);
        bool inRange = i == 0 ? (b >= lo && b <= hi) : IsContinuation(b);
        if (!inRange) {
            valid = false;
            return kReplacementChar;
        }
        cp = (cp << 6) | (b & 0x3F);
        ++position;
    }
    return cp;
}

bool IsRegionalIndicator(int32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

} // namespace

int32_t Utf8DecodeChar(std::string_view text, size_t &position) {
    bool valid;
    return Decode(text, position, valid);
}

void Utf8StepBack(std::string_view text, size_t &position) {
    while (position > 0) {
        --position;
        // Stops at a lead or ASCII byte without checking the sequence after it; a run of stray
        // continuation bytes is crossed in one step.
        if (!IsContinuation(static_cast<unsigned char>(text[position])))
            return;
    }
}

size_t Utf8AdvanceUtf16(std::string_view text, size_t position, int count) {
    // A character above U+FFFF costs two units. If only one is left, the whole character is still
    // passed and count ends at -1, so the result never falls inside a well-formed character.
    while (count > 0 && position < text.size())
        count -= Utf8DecodeChar(text, position) > 0xFFFF ? 2 : 1;
    return position;
}

void Utf8AppendChar(std::string &text, int32_t cp) {
    if (cp < 0)
        return;
    if (cp <= 0x7F) {
        text += char(cp);
    } else if (cp <= 0x7FF) {
        text += char(0xC0 | (cp >> 6));
        text += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
        // Surrogates have no UTF-8 form and append nothing, as do negative values and those above
        // U+10FFFF. For U+20AC the lines below give E2 82 AC.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return;
        text += char(0xE0 | (cp >> 12));
        text += char(0x80 | ((cp >> 6) & 0x3F));
        text += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        text += char(0xF0 | (cp >> 18));
        text += char(0x80 | ((cp >> 12) & 0x3F));
        text += char(0x80 | ((cp >> 6) & 0x3F));
        text += char(0x80 | (cp & 0x3F));
    }
}

std::string Utf8Repair(std::string_view text) {
    size_t position = 0;
    // The first pass only looks for a fault, so well-formed text is copied in one go.
    size_t faultAt = text.size();
    while (position < text.size()) {
        size_t start = position;
        bool valid;
        Decode(text, position, valid);
        if (!valid) {
            faultAt = start;
            break;
        }
    }
    if (faultAt == text.size())
        return std::string(text);
    std::string out;
    // A replacement takes three bytes for at least one faulty byte, so the text grows by at most
    // two per byte from the fault on.
    out.reserve(text.size() + 2 * (text.size() - faultAt) + 2);
    out.append(text.substr(0, faultAt));
    position = faultAt;
    while (position < text.size()) {
        size_t start = position;
        bool valid;
        Decode(text, position, valid);
        // The flag, not the code point, decides: a genuine U+FFFD in the text is valid and is
        // copied as it stands.
        if (valid)
            out.append(text.substr(start, position - start));
        else
            out.append("\xEF\xBF\xBD");
    }
    return out;
}

// The types are 1 leading consonant, 2 vowel, 3 trailing consonant, 4 syllable without a trailing
// consonant, 5 syllable with one, 6 tone mark and 0 for the rest.
int HangulSyllableType(int32_t cp) {
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0xA960 && cp <= 0xA97C))
        return 1;
    if ((cp >= 0x1160 && cp <= 0x11A7) || (cp >= 0xD7B0 && cp <= 0xD7C6))
        return 2;
    if ((cp >= 0x11A8 && cp <= 0x11FF) || (cp >= 0xD7CB && cp <= 0xD7FB))
        return 3;
    // Syllables come in runs of 28, the first of each without a trailing consonant: U+AC00 is 4
    // and U+AC01 is 5.
    if (cp >= 0xAC00 && cp <= 0xD7A3)
        return (cp - 0xAC00) % 28 == 0 ? 4 : 5;
    if (cp == 0x302E || cp == 0x302F)
        return 6;
    return 0;
}

bool HangulJoins(int32_t previous, int32_t next) {
    int p = HangulSyllableType(previous), n = HangulSyllableType(next);
    switch (p) {
    case 1:
        return n == 1 || n == 2 || n == 4 || n == 5;
    case 2:
    case 4:
        return n == 2 || n == 3 || n == 6;
    case 3:
    case 5:
        return n == 3 || n == 6;
    default:
        return false;
    }
}

bool IsGraphemeExtend(int32_t cp) {
    // This also turns away negative values before the cast to unsigned.
    if (cp < 0x0300)
        return false;
    auto u = static_cast<uint32_t>(cp);
    // Finds the first range that starts after u; only the range before it can hold u, and there
    // may be none.
    auto it = std::upper_bound(std::begin(kGraphemeExtend), std::end(kGraphemeExtend), u,
                               [](uint32_t v, const CodePointRange &r) { return v < r.First; });
    return it != std::begin(kGraphemeExtend) && u <= std::prev(it)->Last;
}

const char *GraphemeTableUnicodeVersion() {
    return ZENDRA_GRAPHEME_UNICODE_VERSION;
}

size_t NextGraphemeBoundary(std::string_view text, size_t position) {
    if (position >= text.size())
        return position;
    int32_t b = Utf8DecodeChar(text, position);
    bool bIsFirst = true;
    bool pairFormed = false;
    while (position < text.size()) {
        size_t before = position;
        int32_t e = Utf8DecodeChar(text, position);
        bool joins;
        // Regional indicators join only as the first two characters of a cluster, so four in a row
        // make two clusters. One that follows a joiner starts a new cluster.
        if (IsRegionalIndicator(e)) {
            joins = bIsFirst && IsRegionalIndicator(b) && !pairFormed;
            pairFormed = pairFormed || joins;
        } else {
            // b is the last character taken in, not the first, so the rules chain: U+1100, U+1161
            // and U+11A8 join one after another into one cluster.
            joins = IsGraphemeExtend(e) || b == 0x200D || HangulJoins(b, e) || (b == 0x0D && e == 0x0A);
        }
        if (!joins)
            return before;
        b = e;
        bIsFirst = false;
    }
    return position;
}

int GetCjkClass(int32_t cp) {
    if (cp <= 0x10FF)
        return 0;
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x3040 && cp <= 0x30FF) ||
        (cp >= 0xFF01 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6))
        return 1;
    if (HangulSyllableType(cp) != 0 || (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0xFFA0 && cp <= 0xFFDC))
        return 2;
    return 0;
}

int GetBreakClass(int32_t cp) {
    // The CJK class wins; the ranges below only add characters for which it is 0, such as U+3000.
    int cjk = GetCjkClass(cp);
    if (cjk != 0)
        return cjk;
    if (cp == 0x200B || cp == 0x3000 || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF66 && cp <= 0xFF9F) ||
        (cp >= 0x20000 && cp <= 0x3FFFF))
        return 1;
    return 0;
}

} // namespace zendra
