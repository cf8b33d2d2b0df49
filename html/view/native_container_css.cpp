// The host's imported style sheets: fetched through the hook for URLs with a scheme, read from
// files otherwise, and kept by resolved URL until new HTML is loaded.
#include <sstream>

#include "canvas_files.h"
#include "native_container.h"
#include "url_resolution.h"
#include "zendra_url.h"

namespace zendra {

namespace {

// The lines of the text joined with line breaks.
std::string JoinLines(std::istream &in) {
    std::string text, line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!first)
            text += '\n';
        text += line;
        first = false;
    }
    return text;
}

// The folder of a file name, with its trailing separator.
std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

void TZendraNativeContainer::ImportCss(std::string &text, std::string_view url, std::string &baseUrl) {
    text.clear();
    const std::string resolved = ResolveUrl(url, baseUrl);
    if (auto cached = CssCache.find(resolved); cached != CssCache.end()) {
        text = cached->second.Text;
        baseUrl = cached->second.BaseUrl;
        return;
    }
    if (IsUrlWithScheme(resolved) && OnFetchUrl) {
        TMemoryStream stream;
        if (!Fetch(resolved, stream))
            return;
        std::istringstream in(std::string(reinterpret_cast<const char *>(stream.Memory()), stream.Size()));
        text = JoinLines(in);
        const TZendraUrl parsed = ParseUrl(resolved);
        baseUrl = parsed.Scheme + "://" + parsed.Authority + UrlDirectory(parsed.Path);
    } else {
        std::vector<uint8_t> bytes; // a regular file within the cap: never a folder or a device
        if (!ReadWholeFile(resolved, bytes, kLargestTextResourceFile))
            return;
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        text = JoinLines(in);
        baseUrl = FolderOf(resolved);
    }
    if (!text.empty())
        CssCache[resolved] = {text, baseUrl};
}

} // namespace zendra
