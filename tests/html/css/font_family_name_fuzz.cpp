// Feeds arbitrary bytes as font data to ReadFontFamilyName: it must stay inside the bytes given
// (the sanitizers watch every read) and answer valid UTF-8, also for the data cut at any length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "css_font_face.h"
#include "zendra_unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (size_t cut : {size, size / 2}) {
        std::string name = zendra::ReadFontFamilyName(data, cut);
        if (zendra::Utf8Repair(name) != name)
            std::abort();
    }
    return 0;
}
