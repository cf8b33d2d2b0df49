// A string-level URL toolkit: split a URL into its five parts, compose one, remove dot segments,
// resolve a reference against a base and percent-decode. Works on any bytes and never fails.
#pragma once

#include <string>
#include <string_view>

namespace zendra {

// Parts are stored without their delimiters; an empty part is absent (a present but empty query,
// fragment or authority cannot be told apart from a missing one).
struct TZendraUrl {
    std::string Url; // the parsed text unchanged, or the composition of the parts
    std::string Scheme;
    std::string Authority; // user information, host and port, not split
    std::string Path;      // as written, escapes kept
    std::string Query;
    std::string Fragment;

    bool HasScheme() const { return !Scheme.empty(); }
    bool HasAuthority() const { return !Authority.empty(); }
    bool HasPath() const { return !Path.empty(); }
    bool HasQuery() const { return !Query.empty(); }
};

TZendraUrl ParseUrl(std::string_view text);

// Joins the parts with their delimiters; nothing is escaped or validated.
TZendraUrl MakeUrl(std::string_view scheme, std::string_view authority, std::string_view path, std::string_view query,
                   std::string_view fragment);

// For paths that begin with "/": "." and ".." segments removed. Another path keeps the text
// before its first "/" and has the rest treated alike; one without "/" comes back unchanged.
std::string RemoveDotSegments(std::string_view path);

// The path up to and including its last "/", or "." when it has none.
std::string UrlDirectory(std::string_view path);

// Strict resolution: a reference with a scheme is taken as it is (dot segments removed only when
// it also has an authority); scheme and host keep their case; backslashes are plain characters.
TZendraUrl ResolveUrl(const TZendraUrl &base, const TZendraUrl &reference);

// "%" and two hex digits give that byte, "+" gives a space; any other "%" stays.
std::string UrlDecode(std::string_view text);

} // namespace zendra
