/*
 * Turns a CSS family list into one family name by asking the caller's callback about each
 * candidate. ResolveFontFamily walks the list from left to right, trims each entry and tries its
 * generic mapping before its legacy one. Both mappings search small constant tables without regard
 * to ASCII case, and no state is kept between calls.
 */
#include "font_family.h"

#include <utility>

namespace zendra {

namespace {

// Only A to Z change, so the bytes of UTF-8 names outside ASCII pass through untouched.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Only the searched name is lowered, so the table keys must be written in lower case.
const char *Lookup(const std::pair<const char *, const char *> *table, size_t size, std::string_view name) {
    const std::string lower = LowerAscii(name);
    for (size_t i = 0; i < size; ++i)
        if (lower == table[i].first)
            return table[i].second;
    return nullptr;
}

constexpr std::pair<const char *, const char *> kGenericFamilies[] = {
    {"monospace", "Consolas"},    {"sans-serif", "Segoe UI"}, {"serif", "Times New Roman"},
    {"cursive", "Comic Sans MS"}, {"fantasy", "Impact"},      {"system-ui", "Segoe UI"},
};

constexpr std::pair<const char *, const char *> kLegacyNames[] = {
    {"courier", "Courier New"},      {"helvetica", "Arial"},
    {"times", "Times New Roman"},    {"ms sans serif", "Microsoft Sans Serif"},
    {"ms serif", "Times New Roman"},
};

// Every character code up to and including the blank counts as white space.
std::string_view TrimEntry(std::string_view entry) {
    while (!entry.empty() && static_cast<unsigned char>(entry.front()) <= ' ')
        entry.remove_prefix(1);
    while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= ' ')
        entry.remove_suffix(1);
    if (entry.size() > 1 && (entry.front() == '\'' || entry.front() == '"'))
        entry = entry.substr(1, entry.size() - 2);
    return entry;
}

} // namespace

std::string MapGenericFontFamily(std::string_view name) {
    const char *mapped = Lookup(kGenericFamilies, std::size(kGenericFamilies), name);
    return mapped ? std::string(mapped) : std::string(name);
}

std::string MapLegacyFontName(std::string_view name) {
    const char *mapped = Lookup(kLegacyNames, std::size(kLegacyNames), name);
    return mapped ? std::string(mapped) : std::string();
}

std::string ResolveFontFamily(std::string_view familyList, const TZendraFamilyInstalled &installed) {
    if (!familyList.empty()) {
        for (;;) {
            const size_t comma = familyList.find(',');
            const std::string_view entry = TrimEntry(familyList.substr(0, comma));
            std::string family = MapGenericFontFamily(entry);
            // An empty entry, as between two commas, is passed over without asking the callback.
            if (!family.empty() && installed(family))
                return family;
            // A name outside the legacy table becomes empty here and is skipped. For "helvetica,
            // serif" with only Times New Roman installed, "helvetica" and "Arial" both fail, then
            // "serif" maps to the installed family.
            family = MapLegacyFontName(family);
            if (!family.empty() && installed(family))
                return family;
            if (comma == std::string_view::npos)
                break;
            familyList.remove_prefix(comma + 1);
        }
    }
    if (installed("Segoe UI"))
        return "Segoe UI";
    // The last resort is returned without asking whether it is installed.
    return "Arial";
}

} // namespace zendra
