// The number of boxes in a render tree, the unit the layout benchmarks count in.
#pragma once

#include <cstddef>
#include <vector>

#include "zendra_render_item.h"

inline size_t CountRenderBoxes(const zendra::TZendraRenderItem *root) {
    size_t n = 0;
    std::vector<const zendra::TZendraRenderItem *> work{root};
    while (!work.empty()) {
        const zendra::TZendraRenderItem *box = work.back();
        work.pop_back();
        if (!box)
            continue;
        ++n;
        for (const auto &child : box->Children)
            work.push_back(child.get());
    }
    return n;
}
