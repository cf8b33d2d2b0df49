// Any bytes through InflateBytes, sized by the first two bytes or unsized: no crash and no leak,
// and a sized success gives exactly the size asked for.
#include "inflate_bytes.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    int64_t expected = int64_t(data[0] | data[1] << 8) - 1024;
    std::vector<uint8_t> input(data + 2, data + size), output;
    bool ok = zendra::InflateBytes(input, output, expected);
    if (ok && expected > 0 && output.size() != size_t(expected))
        std::abort();
    if (!ok && !output.empty())
        std::abort();
    return 0;
}
