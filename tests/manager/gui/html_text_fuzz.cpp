// The HTML text helpers on any text: the format up to the first NUL, then NUL-separated
// arguments. Whatever the input, the output holds no markup but the helpers' own <b>, </b> and
// <br>, and no raw ">" or double quotation mark.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared_style.h"

namespace {

void CheckMarkup(std::string html) {
    for (const char *tag : {"<b>", "</b>", "<br>"})
        for (size_t at; (at = html.find(tag)) != std::string::npos;)
            html.erase(at, std::char_traits<char>::length(tag));
    if (html.find_first_of("<>\"") != std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t end = input.find('\0', at);
        parts.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    const std::string format = parts.front();
    parts.erase(parts.begin());
    CheckMarkup(mgr::TextToHtml(format));
    CheckMarkup(mgr::FormatHtml(format, parts));
    if (mgr::EscapeHtml(format).find_first_of("<>\"") != std::string::npos)
        std::abort();
    return 0;
}
