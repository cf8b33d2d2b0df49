// Whole files read for the canvas's loaders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendra {

// The largest file the loaders read whole: more than any picture within the pixel cap needs.
constexpr uint64_t kLargestCanvasFile = uint64_t(1) << 30;
// The largest font or style sheet read whole: well above the largest real font families.
constexpr uint64_t kLargestTextResourceFile = uint64_t(64) << 20;

// False when the file is not a regular file (a folder, a device, a pipe), is larger than
// `largest` or cannot be read.
bool ReadWholeFile(const std::string &fileName, std::vector<uint8_t> &bytes, uint64_t largest = kLargestCanvasFile);

} // namespace zendra
