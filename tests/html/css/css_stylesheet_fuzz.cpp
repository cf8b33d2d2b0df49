// Feeds arbitrary bytes as a style sheet (author text, collecting font faces) and checks what it
// holds: every selector points at a style and a media context of the sheet, orders are the
// addition order, the index files each selector once, and media evaluation never changes a flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "css_stylesheet.h"
#include "dom_startup.h"

using namespace zendra;

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = (ZendraDomStartup(), true);
    (void)started;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    TZendraFontFaceRegistry fonts;
    TZendraStylesheet sheet;
    sheet.FontFaces = &fonts.Entries;
    sheet.ParseText(text, "http://base/", size % 3, nullptr, true);
    std::set<const TZendraStyle *> styles;
    for (const auto &s : sheet.Styles)
        styles.insert(&s);
    std::set<const TZendraMediaQueryListList *> contexts;
    for (const auto &c : sheet.MediaContexts)
        contexts.insert(c.get());
    for (size_t i = 0; i < sheet.Selectors.size(); ++i) {
        const TZendraCssSelector &s = *sheet.Selectors[i];
        Check(s.Order == int32_t(i) && styles.count(s.Style) && (!s.Media || contexts.count(s.Media)));
    }
    Check(sheet.NextOrder == int32_t(sheet.Selectors.size()));
    for (const auto &entry : fonts.Entries)
        Check(!entry->Family.empty() && !entry->Sources.empty());
    TZendraMediaFeatures screen;
    screen.MediaType = 3;
    screen.Width = 1024;
    screen.Height = 768;
    sheet.UpdateMedia(screen);
    std::vector<bool> flags;
    for (const auto &c : sheet.MediaContexts)
        flags.push_back(c->Matches());
    sheet.MediaResultChanged(screen, TZendraMediaFeatures());
    for (size_t i = 0; i < flags.size(); ++i)
        Check(sheet.MediaContexts[i]->Matches() == flags[i]);
    // After sorting, each selector sits in exactly one of the lists an element that it matches
    // would consult, and every list keeps cascade order.
    sheet.SortSelectors();
    for (const auto &s : sheet.Selectors) {
        // Keyed by where each list starts: an element consults a list once.
        std::map<const TZendraIndexedSelector *, TZendraStylesheet::TSelectorList> lists;
        auto consult = [&lists](TZendraStylesheet::TSelectorList list) {
            if (!list.empty())
                lists.emplace(list.data(), list);
        };
        consult(sheet.UnindexedSelectors());
        consult(sheet.SelectorsByTag(s->Compound.TagId));
        for (const auto &item : s->Compound.Items) {
            if (item.Kind == skId)
                consult(sheet.SelectorsById(item.NameId));
            if (item.Kind == skClass)
                consult(sheet.SelectorsByClass(item.NameId));
        }
        size_t found = 0;
        for (const auto &[first, list] : lists) {
            for (size_t i = 0; i < list.size(); ++i) {
                const TZendraCssSelector *at = list[i].Selector;
                found += at == s.get();
                Check(list[i].Rank < sheet.Selectors.size() && sheet.Selectors[list[i].Rank].get() == at);
                if (i == 0)
                    continue;
                const TZendraCssSelector *before = list[i - 1].Selector;
                Check(list[i - 1].Rank < list[i].Rank);
                Check(CompareSpecificity(before->Specificity, at->Specificity) < 0 ||
                      (CompareSpecificity(before->Specificity, at->Specificity) == 0 && before->Order < at->Order));
            }
        }
        Check(found == 1);
    }
    return 0;
}
