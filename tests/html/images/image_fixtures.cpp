/*
 * Supplies what the image tests share: files and shell commands in a scratch folder, PNG data
 * assembled chunk by chunk, and decoded frames brought into a form that can be compared. Decoding
 * goes through the engine's format probe and then composes each frame to the full canvas.
 * Comparison reports a readable difference instead of a bare failure.
 */
#include "image_fixtures.h"

#include "animation_probe.h"
#include "frame_assembly.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace zendra::test {

namespace fs = std::filesystem;

TScratchFolder::TScratchFolder() {
    std::random_device random;
    Folder = fs::temp_directory_path() / ("zendra-images-" + std::to_string(random()));
    fs::create_directories(Folder);
}

TScratchFolder::~TScratchFolder() {
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
}

int RunIn(const TScratchFolder &folder, const std::string &command) {
    // The braces make the redirection cover every command in the list, and a failed cd skips them
    // all with a nonzero status.
    std::string line = "cd '" + folder.Path().string() + "' && { " + command + "; } >/dev/null 2>&1";
    return std::system(line.c_str());
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

bool DecodeBytes(const std::vector<uint8_t> &bytes, TZendraRawAnimation &raw) {
    TReadOnlyStream stream(bytes.data(), bytes.size());
    const bool decoded = DecodeAnimatedFrames(&stream, raw) != TZendraAnimationFormat::None;
    CoalesceFrames(raw);
    return decoded;
}

TZendraRawAnimation &CoalesceFrames(TZendraRawAnimation &raw) {
    TZendraFrameComposer composer;
    std::vector<TZendraFrameBuffer> whole;
    // Every canvas is composed and copied before any frame is overwritten: composing reads the
    // original rectangles, which the second loop replaces.
    for (size_t i = 0; i < raw.Frames.size(); ++i)
        whole.push_back(composer.Show(raw, int32_t(i)));
    for (size_t i = 0; i < raw.Frames.size(); ++i) {
        TZendraRawAnimFrame &f = raw.Frames[i];
        f.X = f.Y = 0, f.Width = raw.Width, f.Height = raw.Height;
        f.Pixels = std::move(whole[i]);
    }
    return raw;
}

std::vector<uint8_t> PngSignature() {
    return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
}

void PutU32BE(std::vector<uint8_t> &out, uint32_t value) {
    // Highest byte first, as PNG stores numbers: 258 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void AppendChunk(std::vector<uint8_t> &png, const char (&type)[5], const std::vector<uint8_t> &data) {
    PutU32BE(png, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so its start is noted after the
    // length is written.
    size_t typeAt = png.size();
    // The array's fifth char is the string's terminator and stays out of the file.
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uLong crc = crc32(0, png.data() + typeAt, uInt(png.size() - typeAt));
    PutU32BE(png, uint32_t(crc));
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t> &raw) {
    // compress needs room for the worst case; it then sets size to the bytes really used, and the
    // buffer is cut to that.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    if (compress(out.data(), &size, raw.data(), uLong(raw.size())) != Z_OK)
        throw std::runtime_error("zlib compress failed");
    out.resize(size);
    return out;
}

std::vector<uint8_t> AnimationControl(uint32_t frames, uint32_t plays) {
    std::vector<uint8_t> d;
    PutU32BE(d, frames);
    PutU32BE(d, plays);
    return d;
}

std::vector<uint8_t> FrameControl(uint32_t sequence, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                                  uint16_t delayNumerator, uint16_t delayDenominator, uint8_t dispose, uint8_t blend) {
    // Five 4-byte fields, two 2-byte ones and two single bytes make the 26 bytes of an fcTL.
    std::vector<uint8_t> d;
    for (uint32_t v : {sequence, width, height, x, y})
        PutU32BE(d, v);
    for (uint16_t v : {delayNumerator, delayDenominator}) {
        d.push_back(uint8_t(v >> 8));
        d.push_back(uint8_t(v));
    }
    d.push_back(dispose);
    d.push_back(blend);
    return d;
}

// Takes a well-formed PNG and copies its chunks unchanged, CRCs included, adding the two control
// chunks on the way.
std::vector<uint8_t> StillToApng(const std::vector<uint8_t> &png) {
    std::vector<uint8_t> out(png.begin(), png.begin() + 8);
    uint32_t width = 0, height = 0;
    // A chunk has 12 bytes besides its data: length, type and CRC.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        const uint8_t *type = png.data() + at + 4;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            width = uint32_t(type[4]) << 24 | type[5] << 16 | type[6] << 8 | type[7];
            height = uint32_t(type[8]) << 24 | type[9] << 16 | type[10] << 8 | type[11];
        }
        // width doubles as the flag: nonzero once IHDR was read, and zeroed after the insertion so
        // that further IDAT chunks get no second set of controls.
        if (std::memcmp(type, "IDAT", 4) == 0 && width != 0) {
            AppendChunk(out, "acTL", AnimationControl(1, 0));
            AppendChunk(out, "fcTL", FrameControl(0, width, height, 0, 0, 1, 10, 0, 0));
            width = 0;
        }
        out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + length);
        at += 12 + length;
    }
    return out;
}

std::string PixelDifference(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &theirs, int32_t width,
                            int tolerance) {
    if (ours.size() != theirs.size())
        return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
    size_t count = 0, first = 0;
    for (size_t p = 0; p + 3 < ours.size(); p += 4)
        for (int k = 0; k < 4; ++k)
            if (std::abs(int(ours[p + k]) - int(theirs[p + k])) > tolerance) {
                if (count++ == 0)
                    first = p;
                // A pixel counts once, however many of its channels differ.
                break;
            }
    if (count == 0)
        return "";
    auto pixel = [](const std::vector<uint8_t> &b, size_t p) {
        return std::to_string(b[p]) + "," + std::to_string(b[p + 1]) + "," + std::to_string(b[p + 2]) + "," +
               std::to_string(b[p + 3]);
    };
    // first is a byte offset: at width 40, byte 168 is pixel 42, reported as (2, 1).
    size_t index = first / 4;
    return std::to_string(count) + " pixels differ, first at (" + std::to_string(index % size_t(width)) + ", " +
           std::to_string(index / size_t(width)) + "): ours " + pixel(ours, first) + " theirs " + pixel(theirs, first);
}

std::vector<uint8_t> RgbaToBgra(const std::vector<uint8_t> &rgba) {
    std::vector<uint8_t> out(rgba);
    // Only red and blue trade places; green and alpha stay.
    for (size_t i = 0; i + 3 < out.size(); i += 4)
        std::swap(out[i], out[i + 2]);
    return out;
}

} // namespace zendra::test
