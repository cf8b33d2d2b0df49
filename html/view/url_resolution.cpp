/*
 * Sorts references into web addresses and local file names by their first characters; web ones go
 * to the URL parser, while file names are put together here. ResolveHostUrl tests its cases in a
 * fixed order and the first match returns, so each later case relies on the earlier ones having
 * failed. The functions share no state and return new strings or plain values, so the views passed
 * in need only last for the call.
 */
#include "url_resolution.h"

#include <cctype>

#include "zendra_url.h"

namespace zendra {

namespace {

// prefix must be in lower case, since only text is folded. The cast keeps bytes above 0x7F from
// reaching tolower as negative values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// The length of the scheme at the start: a letter, then letters, digits, "+", "-" or ".".
size_t SchemeLength(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return 0;
    size_t i = 1;
    while (i < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return i;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string PercentDecode(std::string_view text) {
    if (text.find('%') == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                // With the loop's own step this passes all three characters, and the decoded byte
                // is not read again: "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool IsHttpUrl(std::string_view text) {
    return text.size() > 7 && (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://"));
}

bool IsUrlWithScheme(std::string_view text) {
    const size_t length = SchemeLength(text);
    return length >= 2 && length < text.size() && text[length] == ':' && !StartsWithNoCase(text, "data:");
}

std::string ResolveHostUrl(std::string_view url, std::string_view baseUrl) {
    const size_t scheme = SchemeLength(url);
    if (scheme > 0 && url.substr(scheme, 3) == "://")
        return std::string(url);
    // Tested before the "//" case, so such a reference goes to ResolveUrl when the base is a web
    // address and gets "https:" only when it is not.
    if (IsHttpUrl(baseUrl))
        return ResolveUrl(ParseUrl(baseUrl), ParseUrl(url)).Url;
    if (url.substr(0, 2) == "//")
        return "https:" + std::string(url);
    url = url.substr(0, url.find_first_of("?#")); // a file has no query or fragment
    if (!url.empty() && (url[0] == '/' || url[0] == '\\' || (url.size() > 1 && url[1] == ':')))
        return PercentDecode(url);
    if (baseUrl.empty())
        return PercentDecode(url);
    std::string out(baseUrl);
    if (out.back() != '\\' && out.back() != '/')
        out += '\\';
    return out + PercentDecode(url);
}

} // namespace zendra
