// Fuzzes what the host does with text a page supplies: URL resolution against folder and web
// bases, percent-decoding, the scheme tests, image keys, text pieces and case transforms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "native_container.h"
#include "text_split.h"
#include "url_resolution.h"

using namespace zendra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find('\n');
    const std::string_view url = input.substr(0, cut);
    const std::string_view base = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    (void)ResolveHostUrl(url, base);
    (void)PercentDecode(input);
    (void)IsUrlWithScheme(input);
    (void)IsHttpUrl(input);
    static TZendraNativeContainer host(nullptr); // no canvas: nothing is loaded or drawn
    host.BaseUrl = std::string(base);
    (void)host.ImageKey(url, {});
    size_t pieces = 0;
    SplitTextPieces(
        input, [](std::string_view, int32_t, void *count) { ++*static_cast<size_t *>(count); }, &pieces);
    for (int32_t transform = 1; transform <= 3; ++transform) {
        std::string text(input);
        host.TransformText(text, transform);
    }
    return 0;
}
