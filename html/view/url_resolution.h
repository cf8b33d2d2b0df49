// The host's URLs: resolution of a page's URLs against its base (a web address or a local
// folder), percent-decoding of file names, and the tests that tell web addresses and URLs with a
// scheme from file names.
#pragma once

#include <string>
#include <string_view>

namespace zendra {

// An absolute URL ("scheme://...") unchanged; against a web base, the reference resolved by the
// URL rules; against a folder, a file name: cut before its query ("?") or fragment ("#"),
// percent-decoded (so "%3F" stays in the name) and joined to the folder with a
// backslash unless the folder ends with one or with "/". "//host/..." becomes an https URL; a name
// that starts with "/" or "\" or has ":" as its second character stands on its own.
std::string ResolveHostUrl(std::string_view url, std::string_view baseUrl);
// Each "%" and two hex digits becomes that byte; any other "%" stays.
std::string PercentDecode(std::string_view text);
// Longer than 7 characters and starting with "http://" or "https://", in any letter case.
bool IsHttpUrl(std::string_view text);
// A scheme of two characters or more that is not "data": so C:\x is a file name.
bool IsUrlWithScheme(std::string_view text);

} // namespace zendra
