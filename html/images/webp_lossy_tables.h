// The fixed tables of the lossy codec: quantiser steps, the default and update probabilities of the
// coefficient tokens, the key-frame subblock-mode probabilities, the coefficient order and bands.
#pragma once

#include <cstdint>

namespace zendra {

constexpr int kTokenTypes = 4, kTokenBands = 8, kTokenContexts = 3, kTokenNodes = 11;
constexpr int kSubblockModes = 10;

extern const uint8_t kDcQuantSteps[128];
extern const uint16_t kAcQuantSteps[128];
extern const uint8_t kDefaultTokenProbabilities[kTokenTypes][kTokenBands][kTokenContexts][kTokenNodes];
extern const uint8_t kTokenUpdateProbabilities[kTokenTypes][kTokenBands][kTokenContexts][kTokenNodes];
// [above mode][left mode][tree node]
extern const uint8_t kKeyFrameSubblockModeProbabilities[kSubblockModes][kSubblockModes][kSubblockModes - 1];
// Coefficient position -> index in the 4 x 4 block, and position -> band (position 16 is band 0).
extern const uint8_t kZigzag[16];
extern const uint8_t kCoefficientBands[17];

} // namespace zendra
