// Whole files read for the canvas's loaders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendra {

// The largest file the loaders read whole: more than any picture within the pixel cap needs.
constexpr uint64_t kLargestCanvasFile = uint64_t(1) << 30;

// False when the file is not a regular file, is larger than kLargestCanvasFile or cannot be read.
bool ReadWholeFile(const std::string &fileName, std::vector<uint8_t> &bytes);

} // namespace zendra
