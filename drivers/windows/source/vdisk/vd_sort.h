// In-place heap sort: no recursion, no extra memory, bounded time on hostile tables.
#pragma once

#include <nt/types.h>

// Orders items ascending by less. The first loop builds a heap with the largest item at the root;
// each later pass swaps that root to the end and sifts the new root down in the shortened heap.
// Equal items may change their order.
template <typename T, typename Less> void VdHeapSort(T *items, ULONG count, Less less) {
    auto siftDown = [&](ULONG root, ULONG end) {
        for (;;) {
            ULONG child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && less(items[child], items[child + 1]))
                child++;
            if (!less(items[root], items[child]))
                return;
            T t = items[root];
            items[root] = items[child];
            items[child] = t;
            root = child;
        }
    };
    if (count < 2)
        return;
    for (ULONG i = count / 2; i-- > 0;)
        siftDown(i, count);
    for (ULONG end = count - 1; end > 0; end--) {
        T t = items[0];
        items[0] = items[end];
        items[end] = t;
        siftDown(0, end);
    }
}
