// The JSON reader on any bytes: the UTF-8 decoder, the parser, and the writer on what parsed,
// whose compact text must parse back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "json.h"
#include "xmljson_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::u16string text;
    try {
        text = mgr::DecodeUtf8(data, size, true);
    } catch (const mgr::EXmlJsonUnicodeError &) {
        return 0;
    }
    if (mgr::DecodeUtf8(mgr::EncodeUtf8(text), false) != text)
        std::abort();
    mgr::TJsonDocument document;
    document.MaxDepth = 64;
    try {
        document.Parse(text);
    } catch (const mgr::EJsonError &) {
        return 0;
    }
    std::u16string compact = document.Root->WriteToString(false);
    mgr::TJsonDocument again;
    again.MaxDepth = 64;
    again.Parse(compact);
    if (again.Root->WriteToString(false) != compact ||
        again.Root->WriteToString(true) != document.Root->WriteToString(true))
        std::abort();
    return 0;
}
