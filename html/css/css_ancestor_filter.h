// The ancestor filter: while the cascade walks the tree it keeps the tag, id and class names of
// the ancestors of the element being styled in a counting bloom filter, and each indexed
// selector carries hashes of the names its ancestor compounds require. A selector one of whose
// names no ancestor carries cannot match and is skipped before it is matched. The filter can
// answer "maybe" wrongly, never "no": a name that is there is always found.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zendra {

class TZendraCssSelector;

// Hashes of up to three names that some ancestor of the subject must carry: the tags, ids and
// classes of the compounds left of a descendant or child combinator (the ancestors of the
// subject, whatever sibling combinators lie between). 0 is an empty slot.
struct TZendraAncestorHashes {
    std::array<uint32_t, 3> Values{};
};
TZendraAncestorHashes AncestorHashesOf(const TZendraCssSelector &selector);

class TZendraAncestorFilter {
public:
    // An element's names enter when its children are styled and leave after them, so the
    // filter holds exactly the names of the ancestors of the element being styled. tagId, idId
    // and classIds are the ids the selector matcher compares; a negative id is none.
    void Push(int32_t tagId, int32_t idId, std::span<const int32_t> classIds);
    void Pop(int32_t tagId, int32_t idId, std::span<const int32_t> classIds);

    // False only when some name the selector needs in an ancestor is carried by none.
    bool MayMatch(const TZendraAncestorHashes &hashes) const;

private:
    static constexpr uint32_t kSlotBits = 12;
    // Counters stop at their largest value and then stay, so that a name many ancestors carry
    // is never counted out.
    static constexpr uint8_t kStuck = 255;
    void Add(uint32_t hash);
    void Remove(uint32_t hash);
    std::array<uint8_t, 1u << kSlotBits> Counters{};
};

} // namespace zendra
