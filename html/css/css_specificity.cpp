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
            // The ids is and not count only through their argument. Another pseudo-class with a
            // list counts one for itself and, unless IsWhere is set, adds its largest argument: a
            // largest entry of 0,1,0,0 gives 0,1,1,0.
            if (item.NameId != zsid_is && item.NameId != zsid_not)
                ++s.Counters[2];
            const TZendraCssSelector *largest = nullptr;
            for (const auto &nested : *item.Selectors) {
                nested->CalcSpecificity();
                if (!largest || CompareSpecificity(nested->Specificity, largest->Specificity) > 0)
                    largest = nested.get();
                // The flag comes from every nested selector, not just the largest, even where
                // IsWhere keeps the specificity out.
                link.HasDynamicPseudo = link.HasDynamicPseudo || nested->HasDynamicPseudo;
            }
            if (largest && !item.IsWhere)
                AddSpecificity(s, largest->Specificity);
        } else {
            ++s.Counters[2];
        }
    }
}

uint64_t Biased(int32_t counter) {
    // Flipping the sign bit makes unsigned order follow signed order: -1 becomes 0x7FFFFFFF and 0
    // becomes 0x80000000.
    return uint64_t(uint32_t(counter) ^ 0x80000000u);
}

// Index takes no part, so keys equal in specificity and Order are not after each other and the
// merge keeps them in list order.
bool SortsAfter(const TZendraCascadeKey &a, const TZendraCascadeKey &b) {
    if (a.High != b.High)
        return a.High > b.High;
    if (a.Low != b.Low)
        return a.Low > b.Low;
    return a.Order > b.Order;
}

} // namespace

TZendraCascadeKey CascadeKeyOf(const TZendraCssSelector &selector, uint32_t index) {
    // Packing two counters to a word, the earlier one in the high half, lets two integer
    // comparisons rank all four counters from first to last.
    const int32_t *c = selector.Specificity.Counters;
    return {Biased(c[0]) << 32 | Biased(c[1]), Biased(c[2]) << 32 | Biased(c[3]), selector.Order, index};
}

// Bottom-up merge sort over runs of width 1, 2, 4, ...; an element of the left run that is not
// greater is taken first, so equal elements keep their order.
void SortCascadeKeys(std::vector<TZendraCascadeKey> &keys) {
    size_t n = keys.size();
    std::vector<TZendraCascadeKey> buffer(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t left = 0; left < n; left += 2 * width) {
            // Both ends are cut to n for the last runs: with n = 5, width = 2 and left = 4, mid
            // and right are 5 and the lone key is just copied.
            size_t mid = std::min(left + width, n), right = std::min(left + 2 * width, n);
            size_t i = left, j = mid, k = left;
            while (i < mid && j < right)
                buffer[k++] = SortsAfter(keys[i], keys[j]) ? keys[j++] : keys[i++];
            while (i < mid)
                buffer[k++] = keys[i++];
            while (j < right)
                buffer[k++] = keys[j++];
        }
        // Each pass leaves its longer runs in buffer; the swap makes them the input of the next
        // pass or, after the last, the result.
        keys.swap(buffer);
    }
}

int32_t CompareSpecificity(const TZendraSpecificity &a, const TZendraSpecificity &b) {
    for (int i = 0; i < 4; ++i) {
        if (a.Counters[i] != b.Counters[i]) {
            // The difference is taken in 64 bits and clamped, as 2147483647 minus -1 would
            // overflow an int32_t.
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
    // links[0] is this selector, so counting down starts at the leftmost link. Each link ends with
    // its own counters plus those of all links to its left: for a type followed by a class,
    // 0,0,0,1 and then 0,0,1,1.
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
    size_t n = list.size();
    if (n < 2)
        return;
    // The keys copy Specificity and Order, so CalcSpecificity must have run on the selectors
    // before.
    std::vector<TZendraCascadeKey> keys(n);
    for (size_t i = 0; i < n; ++i)
        keys[i] = CascadeKeyOf(*list[i], uint32_t(i));
    SortCascadeKeys(keys);
    ReorderByCascadeKeys(list, keys);
}

bool IsStructuralPseudoClass(int32_t id) {
    // The range test relies on the numbering of the ids; the assertion stops the build if its ends
    // or zsid_empty move.
    static_assert(zsid_root == 156 && zsid_lang == 169 && zsid_empty == 177);
    return (id >= zsid_root && id <= zsid_lang) || id == zsid_empty;
}

} // namespace zendra
