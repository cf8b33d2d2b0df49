// A document's fonts by their description (MakeFontKey): each is asked of the host once, a
// failure too, and handed back when the document goes.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "zendra_font.h"
#include "zendra_types.h"

namespace zendra {

class TZendraFontCache {
public:
    // The cached font of the description, made by make(description, metrics) on first use; none
    // and zero metrics for size 0, which is never asked for.
    template <class F> void *Get(const TZendraFontDescription &description, TZendraFontMetrics &metrics, F &&make) {
        if (description.Size == 0) {
            metrics = {};
            return nullptr;
        }
        std::string key = MakeFontKey(description);
        auto it = Items.find(key);
        if (it == Items.end()) {
            TItem item;
            item.Font = make(description, item.Metrics);
            it = Items.emplace(std::move(key), item).first;
        }
        metrics = it->second.Metrics;
        return it->second.Font;
    }
    // Calls f with every font that was made.
    template <class F> void ForEachFont(F &&f) const {
        for (const auto &[key, item] : Items)
            if (item.Font)
                f(item.Font);
    }
    size_t size() const { return Items.size(); }
    bool empty() const { return Items.empty(); }

private:
    struct TItem {
        void *Font = nullptr; // the host's
        TZendraFontMetrics Metrics;
    };
    std::unordered_map<std::string, TItem> Items;
};

} // namespace zendra
