/*
 * Makes 8.3 names for a list of long names. AssignShortNames first reserves the names that are
 * already short, then builds a filtered base and extension for each of the others and raises the
 * number after "~" until the candidate is free. The numbers depend on the order of the list, so
 * the same names in another order can get other short names.
 */
#include "fs/short_name.h"

#include <set>

#include "fs/name_match.h"

namespace tvnt::fs {
namespace {

bool ShortNameChar(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    return std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

// Upper case, characters a short name cannot hold become '_', spaces and dots go.
std::u16string Filter(std::u16string_view part, size_t limit) {
    std::u16string out;
    for (char16_t c : Upcase(part)) {
        // The limit counts characters kept, so dropped spaces and dots do not use it up.
        if (out.size() == limit)
            break;
        if (c == u' ' || c == u'.')
            continue;
        out += ShortNameChar(c) ? c : u'_';
    }
    return out;
}

// The base gives way to the number so that both fit in eight characters: "LONGFI" becomes
// "LONGFI~1", then "LONGF~10".
std::u16string Candidate(const std::u16string &base, const std::u16string &ext, unsigned n) {
    std::u16string tail = u"~";
    for (char c : std::to_string(n))
        tail += static_cast<char16_t>(c);
    std::u16string out = base.substr(0, std::min<size_t>(base.size(), 8 - tail.size())) + tail;
    if (!ext.empty())
        out += u"." + ext;
    return out;
}

} // namespace

// Splits at the first dot; a second one lands in the extension and fails ShortNameChar. Lower case
// is accepted, while ".git" and "name." are not short names.
bool IsShortName(std::u16string_view name) {
    size_t dot = name.find(u'.');
    std::u16string_view base = name.substr(0, dot);
    std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3)
        return false;
    if (dot != std::u16string_view::npos && ext.empty())
        return false;
    for (char16_t c : base)
        if (!ShortNameChar(c))
            return false;
    for (char16_t c : ext)
        if (!ShortNameChar(c))
            return false;
    return true;
}

// The result runs parallel to names; an empty entry means that the name needs no short form.
std::vector<std::u16string> AssignShortNames(const std::vector<std::u16string> &names) {
    std::set<std::u16string> taken;
    // All short names are reserved before any is made, so a file really called "LONGFI~1" keeps
    // its name even if it comes last.
    for (const auto &name : names)
        if (IsShortName(name))
            taken.insert(Upcase(name));
    std::vector<std::u16string> out(names.size());
    for (size_t i = 0; i < names.size(); i++) {
        const std::u16string &name = names[i];
        if (IsShortName(name) || name == u"." || name == u"..")
            continue;
        // Leading dots do not start an extension: ".gitignore" becomes "GITIGN~1". The last dot
        // does, so "archive.tar.gz" becomes "ARCHIV~1.GZ".
        size_t first = name.find_first_not_of(u'.');
        std::u16string_view trimmed = std::u16string_view(name).substr(first == std::u16string::npos ? 0 : first);
        size_t dot = trimmed.rfind(u'.');
        std::u16string base = Filter(trimmed.substr(0, dot), 6);
        std::u16string ext = dot == std::u16string_view::npos ? u"" : Filter(trimmed.substr(dot + 1), 3);
        // A name of dots alone, such as "...", filters down to nothing and becomes "_~1".
        if (base.empty())
            base.assign(1, u'_'); // not a literal: GCC 12 warns falsely (-Wrestrict) on one
        for (unsigned n = 1;; n++) {
            std::u16string c = Candidate(base, ext, n);
            // The insert both tests the candidate and reserves it for the names that follow.
            if (taken.insert(c).second) {
                out[i] = c;
                break;
            }
        }
    }
    return out;
}

} // namespace tvnt::fs
