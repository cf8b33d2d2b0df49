/*
 * Splits, joins and resolves URLs by plain text search, with no shared state. ResolveUrl takes two
 * URLs already split by ParseUrl, picks each part from the reference or the base, and has MakeUrl
 * compose the result. Its paths go through MergePaths and RemoveDotSegments. UrlDecode stands
 * apart: parsing and resolving leave escapes as they are.
 */
#include "zendra_url.h"

#include "zendra_strings.h"

namespace zendra {

namespace {

bool IsSchemeChar(char c) {
    return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

// Needs a hex digit, which UrlDecode checks first; another character would give a meaningless
// number. "F" is lowered to "f" and gives 5 + 10 = 15.
int HexValue(char c) {
    if (IsAsciiDigit(c))
        return c - '0';
    return AsciiLowerChar(c) - 'a' + 10;
}

// A relative reference path joined to the directory of the base path; a base path without "/"
// gives "./" + the reference path.
std::string MergePaths(std::string_view basePath, std::string_view referencePath) {
    // UrlDirectory returns at least ".", so back() is valid even for an empty base path. Base
    // "/a/b" with reference "c" gives "/a/" + "c".
    std::string merged = UrlDirectory(basePath);
    if (merged.back() != '/')
        merged += '/';
    merged += referencePath;
    return merged;
}

bool StartsWithSlash(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

} // namespace

TZendraUrl ParseUrl(std::string_view text) {
    TZendraUrl url;
    url.Url = std::string(text);
    std::string_view rest = text;

    // The text before the first colon is a scheme only if all its characters may stand in one. In
    // "/a:b" the slash rules that out and the colon stays in the path.
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (size_t i = 0; i < colon && scheme; ++i)
            scheme = IsSchemeChar(rest[i]);
        if (scheme) {
            url.Scheme = std::string(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // The authority may end without a slash: "//h?q" gives authority "h", an empty path and
        // query "q".
        size_t end = rest.find_first_of("/?#");
        url.Authority = std::string(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // The fragment is cut off before the query is looked for, since a "?" behind "#" belongs to
    // the fragment: "p#a?b" has no query and the fragment "a?b".
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.Fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.Query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.Path = std::string(rest);
    return url;
}

TZendraUrl MakeUrl(std::string_view scheme, std::string_view authority, std::string_view path, std::string_view query,
                   std::string_view fragment) {
    TZendraUrl url;
    url.Scheme = std::string(scheme);
    url.Authority = std::string(authority);
    url.Path = std::string(path);
    url.Query = std::string(query);
    url.Fragment = std::string(fragment);
    if (!scheme.empty())
        url.Url.append(scheme).append(":");
    if (!authority.empty())
        url.Url.append("//").append(authority);
    url.Url.append(path);
    if (!query.empty())
        url.Url.append("?").append(query);
    if (!fragment.empty())
        url.Url.append("#").append(fragment);
    return url;
}

// Builds the result segment by segment in out, where each kept segment brings its leading slash.
// For "/a/./b/../c" out grows to "/a", then "/a/b", falls back to "/a" and ends as "/a/c". Empty
// segments are kept, so "/a//b" is unchanged.
std::string RemoveDotSegments(std::string_view path) {
    size_t slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::string(path);
    std::string out(path.substr(0, slash));
    size_t start = slash + 1;
    for (;;) {
        size_t end = path.find('/', start);
        bool last = end == std::string_view::npos;
        std::string_view segment = path.substr(start, last ? std::string_view::npos : end - start);
        bool dot = segment == "." || segment == "..";
        if (segment == "..") {
            // Going up cuts the last segment with its slash. With no slash left there is nothing
            // to cut, so "/../a" gives "/a".
            size_t cut = out.rfind('/');
            if (cut != std::string::npos)
                out.resize(cut);
        } else if (!dot) {
            out.append("/").append(segment);
        }
        if (last) {
            // A final dot segment names a directory, so the slash is put back: "/a/b/.." gives
            // "/a/", not "/a".
            if (dot)
                out += '/';
            return out;
        }
        start = end + 1;
    }
}

std::string UrlDirectory(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return std::string(path.substr(0, slash + 1));
}

TZendraUrl ResolveUrl(const TZendraUrl &base, const TZendraUrl &reference) {
    const TZendraUrl &b = base, &r = reference;
    std::string path = r.Path;
    // The search for "/." is only a quick filter. It also matches "/.x", which RemoveDotSegments
    // then returns unchanged.
    if (r.HasAuthority() && StartsWithSlash(r.Path) && r.Path.find("/.") != std::string::npos)
        path = RemoveDotSegments(r.Path);

    if (r.HasScheme()) {
        if (path == r.Path)
            return r;
        return MakeUrl(r.Scheme, r.Authority, path, r.Query, r.Fragment);
    }
    if (r.HasAuthority())
        return MakeUrl(b.Scheme, r.Authority, path, r.Query, r.Fragment);
    if (r.HasPath()) {
        if (StartsWithSlash(r.Path))
            return MakeUrl(b.Scheme, b.Authority, RemoveDotSegments(r.Path), r.Query, r.Fragment);
        std::string merged = b.HasAuthority() && !b.HasPath() ? "/" + r.Path : MergePaths(b.Path, r.Path);
        // A merged path without a leading slash keeps its dot segments: base path "a/b" with
        // "../c" stays "a/../c".
        if (StartsWithSlash(merged))
            merged = RemoveDotSegments(merged);
        return MakeUrl(b.Scheme, b.Authority, merged, r.Query, r.Fragment);
    }
    if (r.HasQuery())
        return MakeUrl(b.Scheme, b.Authority, b.Path, r.Query, r.Fragment);
    // An empty or fragment-only reference keeps the base's path and query, but the base's own
    // fragment is never carried over.
    return MakeUrl(b.Scheme, b.Authority, b.Path, b.Query, r.Fragment);
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text, so a "%" or "%4" at the end is copied as it is.
        // Decoded bytes are not looked at again: "%2B" gives "+", not a space, and "%2541" gives
        // "%41".
        if (c == '%' && i + 2 < text.size() && IsAsciiHexDigit(text[i + 1]) && IsAsciiHexDigit(text[i + 2])) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c == '+' ? ' ' : c;
        }
    }
    return out;
}

} // namespace zendra
