// The boxes layout made for an element, in the order they were made. Most elements have one box
// (a text run broken over lines, an inline box over lines or a replaced block have more), so one
// is held in place and only more take an array of their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zendra {

class TZendraRenderItem;

class TZendraRenderItemList {
public:
    TZendraRenderItemList() = default;
    ~TZendraRenderItemList() {
        if (Capacity != 0)
            delete[] Many;
    }
    TZendraRenderItemList(const TZendraRenderItemList &) = delete;
    TZendraRenderItemList &operator=(const TZendraRenderItemList &) = delete;

    TZendraRenderItem **begin() { return Capacity != 0 ? Many : &One; }
    TZendraRenderItem **end() { return begin() + Size; }
    TZendraRenderItem *const *begin() const { return Capacity != 0 ? Many : &One; }
    TZendraRenderItem *const *end() const { return begin() + Size; }
    bool empty() const { return Size == 0; }
    size_t size() const { return Size; }
    TZendraRenderItem *front() const { return *begin(); }
    TZendraRenderItem *back() const { return begin()[Size - 1]; }

    void push_back(TZendraRenderItem *item) {
        if (Capacity == 0 && Size == 0) {
            One = item;
            Size = 1;
            return;
        }
        if (Size == Capacity || Capacity == 0) {
            const uint32_t grown = std::max<uint32_t>(4, Capacity * 2);
            auto **items = new TZendraRenderItem *[grown];
            std::copy(begin(), end(), items);
            if (Capacity != 0)
                delete[] Many;
            Many = items;
            Capacity = grown;
        }
        Many[Size++] = item;
    }
    // Takes [first, last) out, keeping the order of the rest. A list left with one box or none
    // gives its array back: normalisation lists a box's successor before the box goes, and most
    // elements keep one box.
    TZendraRenderItem **erase(TZendraRenderItem **first, TZendraRenderItem **last) {
        std::move(last, end(), first);
        Size -= uint32_t(last - first);
        if (Capacity != 0 && Size <= 1) {
            const ptrdiff_t at = first - Many;
            TZendraRenderItem *only = Size != 0 ? Many[0] : nullptr;
            delete[] Many;
            Capacity = 0;
            One = only;
            return &One + at;
        }
        return first;
    }
    void clear() { Size = 0; }

private:
    union {
        TZendraRenderItem *One = nullptr; // while there is no array
        TZendraRenderItem **Many;
    };
    uint32_t Size = 0, Capacity = 0;
};

} // namespace zendra
