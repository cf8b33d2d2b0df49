// Fixtures for the image tests and the image benchmark: a scratch folder, Debian's image tools run
// in it, and PNG files put together chunk by chunk.
#pragma once

#include "raw_animation.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zendra::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TScratchFolder {
public:
    TScratchFolder();
    ~TScratchFolder();
    const std::filesystem::path &Path() const { return Folder; }
    std::string operator/(const std::string &name) const { return (Folder / name).string(); }

private:
    std::filesystem::path Folder;
};

// Runs a shell command in the folder; its exit status (0 is success).
int RunIn(const TScratchFolder &folder, const std::string &command);
std::vector<uint8_t> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// Decodes with the engine's probes; false when no decoder took the bytes. The frames come out
// coalesced.
bool DecodeBytes(const std::vector<uint8_t> &bytes, TZendraRawAnimation &raw);
// Turns each frame's changed rectangle into the whole composed canvas, as reference decoders give
// frames; answers raw.
TZendraRawAnimation &CoalesceFrames(TZendraRawAnimation &raw);

// PNG pieces: the signature, one chunk (length, type, data, CRC), and zlib data.
std::vector<uint8_t> PngSignature();
void AppendChunk(std::vector<uint8_t> &png, const char (&type)[5], const std::vector<uint8_t> &data);
std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t> &raw);
void PutU32BE(std::vector<uint8_t> &out, uint32_t value);
// acTL announcing frames and plays, and fcTL of one frame.
std::vector<uint8_t> AnimationControl(uint32_t frames, uint32_t plays);
std::vector<uint8_t> FrameControl(uint32_t sequence, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                                  uint16_t delayNumerator, uint16_t delayDenominator, uint8_t dispose, uint8_t blend);
// A still PNG made animated: acTL and an fcTL for the whole image go before its first IDAT, so the
// default image is the one frame.
std::vector<uint8_t> StillToApng(const std::vector<uint8_t> &png);

// "" when the buffers agree (each byte within tolerance, or only where mask says so); otherwise
// the count of differing pixels and the first of them, for a failure message.
std::string PixelDifference(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &theirs, int32_t width,
                            int tolerance = 0);

// B, G, R, A straight pixels from ImageMagick's RGBA output of the same size.
std::vector<uint8_t> RgbaToBgra(const std::vector<uint8_t> &rgba);

} // namespace zendra::test
