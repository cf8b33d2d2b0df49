// Specificity and the dynamic flag of selector chains, and the stable sort into cascade order.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "css_selector.h"

namespace zendra {

namespace {

void AddSpecificity(TZendraSpecificity &to, const TZendraSpecificity &from) {
    for (int i = 0; i < 4; ++i)
        to.Counters[i] += from.Counters[i];
}

// The specificity of one link's own compound; nested selectors are calculated on the way.
void CalcCompound(TZendraCssSelector &link) {
    TZendraSpecificity &s = link.Specificity;
    s = {};
    link.HasDynamicPseudo = false;
    if (link.Compound.TagId != UniversalId)
        s.Counters[3] = 1;
    for (const TZendraAttrSelector &item : link.Compound.Items) {
        if (item.Kind == skPseudoClass && !IsStructuralPseudoClass(item.NameId))
            link.HasDynamicPseudo = true;
        if (item.Kind == skId) {
            ++s.Counters[1];
        } else if (item.Kind == skPseudoElement) {
            ++s.Counters[3];
        } else if (item.Kind == skPseudoClass && item.Selectors) {
            if (item.NameId != zsid_is && item.NameId != zsid_not)
                ++s.Counters[2];
            const TZendraCssSelector *largest = nullptr;
            for (const auto &nested : *item.Selectors) {
                nested->CalcSpecificity();
                if (!largest || CompareSpecificity(nested->Specificity, largest->Specificity) > 0)
                    largest = nested.get();
                link.HasDynamicPseudo = link.HasDynamicPseudo || nested->HasDynamicPseudo;
            }
            if (largest && !item.IsWhere)
                AddSpecificity(s, largest->Specificity);
        } else {
            ++s.Counters[2];
        }
    }
}

// What the cascade sorts a selector by, copied out of it so that the sort reads one contiguous
// list rather than every selector over and over: the four counters, each moved into the unsigned
// range, packed first to last into two words that compare as the counters do, then the order.
// Index is the selector's place in the list being sorted.
struct SortKey {
    uint64_t High, Low;
    int32_t Order;
    uint32_t Index;
};

uint64_t Biased(int32_t counter) {
    return uint64_t(uint32_t(counter) ^ 0x80000000u);
}

SortKey KeyOf(const TZendraCssSelector &selector, uint32_t index) {
    const int32_t *c = selector.Specificity.Counters;
    return {Biased(c[0]) << 32 | Biased(c[1]), Biased(c[2]) << 32 | Biased(c[3]), selector.Order, index};
}

bool SortsAfter(const SortKey &a, const SortKey &b) {
    if (a.High != b.High)
        return a.High > b.High;
    if (a.Low != b.Low)
        return a.Low > b.Low;
    return a.Order > b.Order;
}

TZendraCssSelector &Deref(std::unique_ptr<TZendraCssSelector> &p) {
    return *p;
}
TZendraCssSelector &Deref(TZendraCssSelector *p) {
    return *p;
}

// Bottom-up merge sort of the keys over runs of width 1, 2, 4, ...; an element of the left run
// that is not greater is taken first, so equal elements keep their order. The list then takes
// the order of its keys.
template <class Ptr> void MergeSortSelectors(std::vector<Ptr> &list) {
    size_t n = list.size();
    if (n < 2)
        return;
    std::vector<SortKey> keys(n), buffer(n);
    for (size_t i = 0; i < n; ++i)
        keys[i] = KeyOf(Deref(list[i]), uint32_t(i));
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t left = 0; left < n; left += 2 * width) {
            size_t mid = std::min(left + width, n), right = std::min(left + 2 * width, n);
            size_t i = left, j = mid, k = left;
            while (i < mid && j < right)
                buffer[k++] = SortsAfter(keys[i], keys[j]) ? keys[j++] : keys[i++];
            while (i < mid)
                buffer[k++] = keys[i++];
            while (j < right)
                buffer[k++] = keys[j++];
        }
        keys.swap(buffer);
    }
    std::vector<Ptr> sorted;
    sorted.reserve(n);
    for (const SortKey &key : keys)
        sorted.push_back(std::move(list[key.Index]));
    list.swap(sorted);
}

} // namespace

int32_t CompareSpecificity(const TZendraSpecificity &a, const TZendraSpecificity &b) {
    for (int i = 0; i < 4; ++i) {
        if (a.Counters[i] != b.Counters[i]) {
            int64_t d = int64_t(a.Counters[i]) - b.Counters[i];
            return int32_t(
                std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        }
    }
    return 0;
}

void TZendraCssSelector::CalcSpecificity() {
    // From the leftmost link to this one, each adding the chain to its left, without recursing
    // along the chain. Chains are short, so their links are gathered on the stack unless there
    // are many.
    constexpr size_t kShortChain = 16;
    TZendraCssSelector *shortChain[kShortChain];
    std::vector<TZendraCssSelector *> longChain;
    size_t count = 0;
    for (TZendraCssSelector *link = this; link; link = link->Left.get())
        ++count;
    if (count > kShortChain)
        longChain.resize(count);
    TZendraCssSelector **links = count > kShortChain ? longChain.data() : shortChain;
    size_t at = 0;
    for (TZendraCssSelector *link = this; link; link = link->Left.get())
        links[at++] = link;
    const TZendraCssSelector *previous = nullptr;
    for (size_t i = count; i-- > 0;) {
        TZendraCssSelector &link = *links[i];
        CalcCompound(link);
        if (previous) {
            AddSpecificity(link.Specificity, previous->Specificity);
            link.HasDynamicPseudo = link.HasDynamicPseudo || previous->HasDynamicPseudo;
        }
        previous = &link;
    }
}

void SortCssSelectors(TZendraCssSelectorList &list) {
    MergeSortSelectors(list);
}

void SortCssSelectors(std::vector<TZendraCssSelector *> &list) {
    MergeSortSelectors(list);
}

bool IsStructuralPseudoClass(int32_t id) {
    static_assert(zsid_root == 156 && zsid_lang == 169 && zsid_empty == 177);
    return (id >= zsid_root && id <= zsid_lang) || id == zsid_empty;
}

} // namespace zendra
