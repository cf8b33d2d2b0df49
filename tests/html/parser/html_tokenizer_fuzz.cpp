// Feeds arbitrary bytes to the tokenizer in every text state, with and without CDATA, and checks
// that it ends, that every token's text is valid UTF-8 and that attribute names are unique.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "dom_startup.h"
#include "html_tokenizer.h"
#include "zendra_unicode.h"

using namespace zendra;

namespace {

void CheckUtf8(const std::string &s) {
    if (Utf8Repair(s) != s)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = (ZendraDomStartup(), true);
    (void)started;
    if (size == 0)
        return 0;
    // The first byte picks the initial state and the CDATA flag.
    static constexpr TZendraTokenizerState kStates[] = {tsData,       tsRcdata,    tsRawtext,
                                                        tsScriptData, tsPlaintext, tsCdataSection};
    TZendraTokenizer tokenizer(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    tokenizer.SetState(kStates[data[0] % 6]);
    tokenizer.SetCdataAllowed(data[0] & 0x80);
    tokenizer.SetLastStartTagName("script");
    TZendraToken token;
    for (size_t guard = 0;; ++guard) {
        if (guard > 4 * size + 16)
            std::abort(); // more tokens than the input can hold: a loop
        tokenizer.NextToken(token);
        if (token.Kind == tkEndOfFile)
            break;
        CheckUtf8(token.Data);
        CheckUtf8(token.Name);
        std::set<std::string> names;
        for (const TZendraHtmlAttribute &a : token.Attributes) {
            CheckUtf8(a.Value);
            if (a.Name.empty() || !names.insert(a.Name).second)
                std::abort();
        }
    }
    return 0;
}
