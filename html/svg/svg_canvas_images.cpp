// Images of the canvas renderer: the cache (long data URLs under a hashed key, each decoded at
// most once) and the sniffing of SVG bytes.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "svg_canvas_renderer.h"
#include "zendra_data_uri.h"

namespace zendra {

namespace {

// Recognizes SVG documents by their first bytes and keeps the canvas renderer's images in a cache
// keyed by URL. A lookup turns the URL into a key, loads on a miss, and for data URLs picks the
// SVG or the general image loader from the decoded bytes. A handle of 0 stands for no image.
// Releasing frees the handles through the canvas, so it has to run while that canvas is still set.
constexpr size_t kLongestPlainKey = 256;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The position after the declaration "<!" ... ">" that starts at i: quoted strings and comments
// skipped, brackets of an internal subset nested; npos when it does not end.
size_t SkipDeclaration(std::string_view text, size_t i) {
    // In <!DOCTYPE svg [<!ENTITY a "x>y">]> the bracket raises depth to 1, the quoted '>' is
    // skipped, the entity's own '>' is ignored at depth 1, and the last one ends the declaration
    // at depth 0.
    int depth = 0;
    for (i += 2; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == std::string_view::npos)
                return i;
        } else if (StartsWith(text.substr(i), "<!--")) {
            i = text.find("-->", i + 4);
            if (i == std::string_view::npos)
                return i;
            // This lands on the '>' of "-->", and the loop's increment passes it, so it is not
            // taken for the end of the declaration.
            i += 2;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool IsSvgData(const void *bytes, int32_t count) {
    if (!bytes || count <= 0)
        return false;
    // Only the first 4096 bytes are searched; a prolog that fills them without reaching a tag
    // gives false.
    std::string_view text(static_cast<const char *>(bytes), size_t(std::min(count, 4096)));
    if (StartsWith(text, "\xEF\xBB\xBF"))
        text.remove_prefix(3);
    size_t i = 0;
    while (i != std::string_view::npos && i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 33) {
            ++i;
            continue;
        }
        std::string_view rest = text.substr(i);
        if (StartsWith(rest, "<?")) {
            i = text.find("?>", i + 2);
            if (i != std::string_view::npos)
                i += 2;
        } else if (StartsWith(rest, "<!--")) {
            i = text.find("-->", i + 4);
            if (i != std::string_view::npos)
                i += 3;
        } else if (StartsWith(rest, "<!")) {
            // Comments must be tested before this branch, since they also begin with "<!". An
            // unfinished construct yields npos, which ends the loop with false.
            i = SkipDeclaration(text, i);
        } else {
            // The first thing that is neither blank nor prolog decides; the length test comes
            // first so that the indexing stays inside the text.
            return rest.size() >= 4 && rest[0] == '<' && std::tolower(static_cast<unsigned char>(rest[1])) == 's' &&
                   std::tolower(static_cast<unsigned char>(rest[2])) == 'v' &&
                   std::tolower(static_cast<unsigned char>(rest[3])) == 'g';
        }
    }
    return false;
}

// Keeps long data URLs out of the map's keys: one of 70000 bytes becomes "data:70000:" and 16 hex
// digits. Two such URLs share an entry only if their length and both hashes agree.
std::string MakeImageCacheKey(const std::string &url) {
    if (url.size() <= kLongestPlainKey || !StartsWith(url, "data:"))
        return url;
    uint32_t fnv = 0x811C9DC5u, djb = 5381;
    // Reading bytes as unsigned gives the same hash whether char is signed or not, and the 32-bit
    // arithmetic wraps by definition.
    for (unsigned char c : url) {
        fnv = (fnv ^ c) * 16777619u;
        djb = djb * 33 + c;
    }
    char hashes[24];
    std::snprintf(hashes, sizeof hashes, "%08X%08X", fnv, djb);
    return "data:" + std::to_string(url.size()) + ":" + hashes;
}

TZendraImageHandle TZendraSvgCanvasRenderer::GetCachedImage(const std::string &url) {
    if (!Canvas || url.empty())
        return 0;
    if (!ImageCache)
        ImageCache = std::make_unique<std::unordered_map<std::string, TZendraImageHandle>>();
    std::string key = MakeImageCacheKey(url);
    if (auto found = ImageCache->find(key); found != ImageCache->end())
        return found->second;
    if (!StartsWith(url, "data:")) {
        // Failures are not cached: the file may appear later.
        TZendraImageHandle image = Canvas->LoadImageFile(url);
        // Only a successful load is stored, so a missing file is tried again at the next request.
        if (image)
            (*ImageCache)[key] = image;
        return image;
    }
    // A data URL is decoded at most once, whether or not it gives an image.
    (*ImageCache)[key] = 0;
    std::unique_ptr<TMemoryStream> stream;
    // A failure here leaves the 0 stored above, which the next call finds and returns without
    // decoding.
    if (!DecodeDataUri(url, stream))
        return 0;
    const std::vector<uint8_t> &bytes = stream->Bytes();
    TZendraImageHandle image = 0;
    // The size test must come before the casts to int32_t; larger data goes to the stream loader.
    if (bytes.size() <= size_t(INT32_MAX) && IsSvgData(bytes.data(), int32_t(bytes.size())))
        image = Canvas->LoadSvgImage(bytes.data(), int32_t(bytes.size()));
    else
        image = Canvas->LoadImageFromStream(stream.get());
    (*ImageCache)[key] = image;
    return image;
}

void TZendraSvgCanvasRenderer::ReleaseImages() {
    if (!ImageCache)
        return;
    if (Canvas)
        for (const auto &[key, image] : *ImageCache)
            if (image)
                Canvas->FreeImage(image);
    // The next lookup builds a new cache; handles given out earlier must not be used after this.
    ImageCache.reset();
}

} // namespace zendra
