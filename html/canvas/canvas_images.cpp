// The canvas's still-image loading: streams and files decoded by the still-image readers into
// canvas images.
#include "canvas_files.h"
#include "still_image.h"
#include "zendra_canvas.h"

#include <filesystem>
#include <fstream>

namespace zendra {

namespace {

// The whole stream from its start; false when it is empty or a read fails.
bool ReadWholeStream(TStream &stream, std::vector<uint8_t> &bytes) {
    try {
        uint64_t size = stream.Seek(0, TSeekOrigin::End);
        stream.Seek(0, TSeekOrigin::Beginning);
        if (size == 0 || size > SIZE_MAX / 2)
            return false;
        bytes.resize(size_t(size));
        return stream.Read(bytes.data(), bytes.size()) == bytes.size();
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

bool ReadWholeFile(const std::string &fileName, std::vector<uint8_t> &bytes, uint64_t largest) {
    bytes.clear();
    std::error_code error;
    // A folder opens as a stream on some systems and reports a size that is none.
    if (!std::filesystem::is_regular_file(fileName, error))
        return false;
    std::ifstream file(fileName, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    std::streamoff size = file.tellg();
    if (size < 0 || uint64_t(size) > largest)
        return false;
    bytes.resize(size_t(size));
    file.seekg(0);
    return bool(file.read(reinterpret_cast<char *>(bytes.data()), size));
}

TZendraImageHandle TZendraCanvas::LoadImageFromStream(TStream *stream) {
    std::vector<uint8_t> bytes;
    TZendraStillImage image;
    if (!stream || !ReadWholeStream(*stream, bytes) || !DecodeStillImage(bytes.data(), bytes.size(), image))
        return 0;
    return CreateImage(image.Width, image.Height, image.Pixels.data(), image.Width * 4);
}

TZendraImageHandle TZendraCanvas::LoadImageFromFileStream(const std::string &fileName) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(fileName, bytes) || bytes.empty())
        return 0;
    TReadOnlyStream stream(bytes.data(), bytes.size());
    return LoadImageFromStream(&stream);
}

} // namespace zendra
