/*
 * Decodes into a private stream and gives it to the caller only once it holds at least one byte,
 * so each false return leaves the caller's stream null. The Base64 marker is looked for first, and
 * only when it is missing are the prefix and the comma checked.
 */
#include "zendra_data_uri.h"

#include <string>

#include "base64_stream.h"
#include "zendra_url.h"

namespace zendra {

bool DecodeDataUri(std::string_view uri, std::unique_ptr<TMemoryStream> &stream) {
    stream.reset();
    auto decoded = std::make_unique<TMemoryStream>();

    constexpr std::string_view kBase64Marker = ";base64,";
    size_t marker = uri.find(kBase64Marker);
    if (marker != std::string_view::npos) {
        std::string_view payload = uri.substr(marker + kBase64Marker.size());
        if (payload.empty())
            return false;
        TReadOnlyStream source(payload.data(), payload.size());
        TBase64DecodingStream base64(source);
        uint8_t block[4096];
        // A read of 0 bytes ends the payload; a short block is written with its real length.
        while (size_t n = base64.Read(block, sizeof block))
            decoded->Write(block, n);
    } else {
        size_t comma = uri.find(',');
        if (uri.size() < 6 || uri.substr(0, 5) != "data:" || comma == std::string_view::npos)
            return false;
        // The same escapes as a URL: "%" and two hex digits, "+" for a space.
        std::string bytes = UrlDecode(uri.substr(comma + 1));
        decoded->Write(bytes.data(), bytes.size());
    }
    if (decoded->Size() == 0)
        return false;
    // The caller reads from the first byte, not from where the writes ended.
    decoded->SetPosition(0);
    stream = std::move(decoded);
    return true;
}

} // namespace zendra
