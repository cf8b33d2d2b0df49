#include "css_ancestor_filter.h"

#include "css_selector.h"

namespace zendra {

namespace {

enum : uint32_t { nkTag = 1, nkId = 2, nkClass = 3 };

// Two slots of 12 bits in the low 24 bits; bit 24 marks the hash as present.
uint32_t NameHash(uint32_t kind, int32_t id) {
    uint32_t h = uint32_t(id) * 4 + kind;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return (h & 0xffffffu) | 0x1000000u;
}

class THashCollector {
public:
    explicit THashCollector(TZendraAncestorHashes &into) : Into(into) {}
    bool Full() const { return Count == Into.Values.size(); }
    void Add(uint32_t kind, int32_t id) {
        if (!Full())
            Into.Values[Count++] = NameHash(kind, id);
    }

private:
    TZendraAncestorHashes &Into;
    size_t Count = 0;
};

} // namespace

TZendraAncestorHashes AncestorHashesOf(const TZendraCssSelector &selector) {
    TZendraAncestorHashes hashes;
    THashCollector collector(hashes);
    for (const TZendraCssSelector *link = &selector; link->Left && !collector.Full(); link = link->Left.get()) {
        // The compound left of a descendant or child combinator is an ancestor of the compound
        // to its right, and so of the subject: that one is the subject, an ancestor of it, or a
        // sibling of one, which has the same ancestors.
        if (link->Combinator != ccDescendant && link->Combinator != ccChild)
            continue;
        const TZendraCompoundSelector &compound = link->Left->Compound;
        // Only what the compound itself requires: names under :is(), :not() and the like are
        // alternatives or exclusions.
        for (const TZendraAttrSelector &item : compound.Items) {
            if (item.Kind == skId)
                collector.Add(nkId, item.NameId);
            else if (item.Kind == skClass)
                collector.Add(nkClass, item.NameId);
        }
        if (compound.TagId != UniversalId)
            collector.Add(nkTag, compound.TagId);
    }
    return hashes;
}

void TZendraAncestorFilter::Push(int32_t tagId, int32_t idId, std::span<const int32_t> classIds) {
    if (tagId >= 0)
        Add(NameHash(nkTag, tagId));
    if (idId >= 0)
        Add(NameHash(nkId, idId));
    for (int32_t classId : classIds)
        Add(NameHash(nkClass, classId));
}

void TZendraAncestorFilter::Pop(int32_t tagId, int32_t idId, std::span<const int32_t> classIds) {
    if (tagId >= 0)
        Remove(NameHash(nkTag, tagId));
    if (idId >= 0)
        Remove(NameHash(nkId, idId));
    for (int32_t classId : classIds)
        Remove(NameHash(nkClass, classId));
}

bool TZendraAncestorFilter::MayMatch(const TZendraAncestorHashes &hashes) const {
    constexpr uint32_t mask = (1u << kSlotBits) - 1;
    for (uint32_t h : hashes.Values) {
        if (h == 0)
            break;
        if (Counters[h & mask] == 0 || Counters[(h >> kSlotBits) & mask] == 0)
            return false;
    }
    return true;
}

void TZendraAncestorFilter::Add(uint32_t hash) {
    constexpr uint32_t mask = (1u << kSlotBits) - 1;
    for (uint32_t slot : {hash & mask, (hash >> kSlotBits) & mask})
        if (Counters[slot] != kStuck)
            ++Counters[slot];
}

void TZendraAncestorFilter::Remove(uint32_t hash) {
    constexpr uint32_t mask = (1u << kSlotBits) - 1;
    for (uint32_t slot : {hash & mask, (hash >> kSlotBits) & mask})
        if (Counters[slot] != kStuck)
            --Counters[slot];
}

} // namespace zendra
