// Pictures held against the golden PNGs of tests/treegrid/golden (TVUI_UPDATE_GOLDEN=1 writes them):
// at most one pixel in 500 may differ by more than 24 in a channel.
#pragma once

#include "png_writer.h"
#include "still_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace arbolix_test {

// bits: B,G,R,A rows top-down without padding.
inline void HoldAgainstGolden(const std::vector<uint8_t> &bits, int32_t width, int32_t height,
                              const std::string &name) {
    const std::string path = std::string(ARBOLIX_GOLDEN_DIR) + "/" + name;
    // Being set is enough, whatever the value. In this mode the picture is written and nothing is
    // compared.
    if (std::getenv("TVUI_UPDATE_GOLDEN")) {
        std::ofstream out(path, std::ios::binary);
        zendra::TZendraPngWriter writer([&](const uint8_t *bytes, size_t size) {
            out.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(size));
            // A failed write is passed on to the encoder as false.
            return bool(out);
        });
        ASSERT_TRUE(writer.Start(width, height, {}));
        ASSERT_TRUE(writer.AddRows(bits.data(), width * 4, height));
        ASSERT_TRUE(writer.Finish());
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path << " is missing (TVUI_UPDATE_GOLDEN=1 writes it)";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zendra::TZendraStillImage golden;
    ASSERT_TRUE(zendra::DecodeStillImage(bytes.data(), bytes.size(), golden));
    // Both sizes must match before the loop, which indexes the golden pixels by the length of
    // bits. A failed ASSERT leaves this function, not the calling test.
    ASSERT_EQ(golden.Width, width);
    ASSERT_EQ(golden.Height, height);
    size_t off = 0;
    // Steps pixel by pixel over the three colour channels. Alpha is ignored, and the break counts
    // a pixel once however many channels differ.
    for (size_t i = 0; i < bits.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(bits[i + c]) - int(golden.Pixels[i + c])) > 24) {
                ++off;
                break;
            }
    // The division rounds down: 300 x 25 pixels allow 15 differences, and a picture below 500
    // pixels allows none.
    EXPECT_LE(off, bits.size() / 4 / 500) << name << ": " << off << " pixels differ";
}

} // namespace arbolix_test
