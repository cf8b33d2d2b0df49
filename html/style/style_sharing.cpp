/*
 * Lets elements with equal declarations hold one declared style and one computed record.
 * ComputeStyle asks the pass's TZendraStyleSharing for a match and takes its record and
 * declarations; on a miss it computes, then offers the result under the key that Find returned.
 * TZendraDeclarationPool does the same for declarations alone while the cascade still fills them,
 * so it compares more strictly. Both file entries under a hash from Shareable, which also turns
 * away styles that read more than their declarations and the parent, and both confirm a hash match
 * by full comparison.
 */
#include "style_sharing.h"

#include <bit>
#include <functional>

#include "css_style.h"
#include "string_id.h"

namespace zendra {

namespace {

bool SameLength(const TZendraCssLength &a, const TZendraCssLength &b) {
    return a.Value == b.Value && a.Percent == b.Percent && a.KeywordIndex == b.KeywordIndex && a.Units == b.Units &&
           a.IsPredefined == b.IsPredefined && a.MathKind == b.MathKind && a.OperandCount == b.OperandCount &&
           a.OperandValues[0] == b.OperandValues[0] && a.OperandValues[1] == b.OperandValues[1] &&
           a.OperandPercents[0] == b.OperandPercents[0] && a.OperandPercents[1] == b.OperandPercents[1];
}

// Comparing the sizes first keeps b[i] in range.
template <class T, class F> bool SameList(const std::vector<T> &a, const std::vector<T> &b, F same) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

// Equal for computing: the order stamps and importance decided the cascade and are read no more;
// while the cascade is under way (strict) they still count.
bool SameValue(const TZendraPropertyValue &a, const TZendraPropertyValue &b, bool strict) {
    // Pooled styles may still receive rules, and the order and importance of a value decide
    // whether a later one replaces it.
    if (strict && (a.Order != b.Order || a.Important != b.Important))
        return false;
    if (a.Kind != b.Kind || a.Keyword != b.Keyword || a.Number != b.Number || !SameLength(a.Length, b.Length) ||
        !a.Color.Equals(b.Color) || a.Color.CurrentColor != b.Color.CurrentColor || a.Text != b.Text)
        return false;
    // Only list kinds need a further look, as the scalar fields were compared above. Token lists
    // would fall to the default and count as equal, but Shareable keeps them out of both tables.
    switch (a.Kind) {
    case pkIntList:
        return a.IntList() == b.IntList();
    case pkStringList:
        return a.StringList() == b.StringList();
    case pkLengthList:
        return SameList(a.LengthList(), b.LengthList(), SameLength);
    case pkSizeList:
        return SameList(a.SizeList(), b.SizeList(), [](const TZendraCssSize &x, const TZendraCssSize &y) {
            return SameLength(x.Width, y.Width) && SameLength(x.Height, y.Height);
        });
    default:
        return true;
    }
}

bool SameDeclarations(const TZendraStyle &a, const TZendraStyle &b, bool strict) {
    if (a.Properties.size() != b.Properties.size())
        return false;
    if (strict && (a.Counter != b.Counter || a.FixedOrder != b.FixedOrder))
        return false;
    // With equal sizes, finding each id of a in b is enough; b can hold no extra property.
    for (const auto &[id, value] : a.Properties) {
        auto it = b.Properties.find(id);
        if (it == b.Properties.end() || !SameValue(value, it->second, strict))
            return false;
    }
    return true;
}

// Relies on the container units standing together in the enum, from cssUnitsCqw to cssUnitsCqmax.
bool IsContainerUnit(TZendraCssUnits units) {
    return units >= cssUnitsCqw && units <= cssUnitsCqmax;
}

// Whether the record depends on the declarations and the parent's record alone, and its hash.
bool Shareable(const TZendraStyle &declared, size_t &hash) {
    if (declared.HasDeferredValues || declared.HasVarValues)
        return false;
    size_t h = declared.Properties.size();
    for (const auto &[id, value] : declared.Properties) {
        if (value.Kind == pkTokenList || value.Deferred || value.HasVar)
            return false;
        if (id == zsid_font_size && value.Kind == pkLength && IsContainerUnit(value.Length.Units))
            return false;
        // Summed, so that the map's order does not count.
        const uint64_t length = uint64_t(std::bit_cast<uint32_t>(value.Length.Value)) << 8 | value.Length.Units;
        // The hash covers id, kind, keyword, length value and unit, but not text, colour or
        // number. Two styles that differ only in colour therefore land on the same hash, and
        // SameDeclarations tells them apart.
        h += std::hash<uint64_t>()(uint64_t(id) << 40 ^ uint64_t(value.Kind) << 32 ^ uint32_t(value.Keyword)) ^
             std::hash<uint64_t>()(length);
    }
    hash = h;
    return true;
}

} // namespace

const TZendraStyleSharing::TShared *TZendraStyleSharing::Find(const TZendraStyle &declared,
                                                              const TZendraCssProperties *parent, bool replaced,
                                                              std::optional<size_t> &key) const {
    size_t hash = 0;
    // Without a parent the key stays unset, so the root's record is neither looked up nor
    // remembered.
    if (!parent || !Shareable(declared, hash))
        return nullptr;
    hash ^= std::hash<const void *>()(parent) + replaced;
    // Set before the search, so that after a miss the caller can file its own record under the
    // same hash.
    key = hash;
    auto [first, last] = Entries.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const TEntry &entry = it->second;
        if (entry.Parent.get() == parent && entry.Replaced == replaced &&
            SameDeclarations(*entry.Shared.Declarations, declared, false))
            return &entry.Shared;
    }
    return nullptr;
}

void TZendraStyleSharing::Remember(std::shared_ptr<TZendraStyle> declared,
                                   std::shared_ptr<const TZendraCssProperties> parent, bool replaced, size_t key,
                                   std::shared_ptr<TZendraCssProperties> record) {
    if (!record->Background->Images.empty())
        return;
    Entries.emplace(key, TEntry{{std::move(record), std::move(declared)}, std::move(parent), replaced});
}

void TZendraDeclarationPool::Intern(std::shared_ptr<TZendraStyle> &declarations) {
    size_t hash = 0;
    if (!declarations || !Shareable(*declarations, hash))
        return;
    // Counter goes into the hash because the strict comparison below tells styles with different
    // counters apart.
    hash ^= size_t(declarations->Counter) * 0x9E3779B97F4A7C15ull;
    auto [first, last] = Entries.equal_range(hash);
    // A style that is already pooled matches by pointer, without comparing its properties.
    for (auto it = first; it != last; ++it)
        if (it->second == declarations || SameDeclarations(*it->second, *declarations, true)) {
            declarations = it->second;
            return;
        }
    Entries.emplace(hash, declarations);
}

void ComputeStyle(TZendraStyleSource &source, std::shared_ptr<TZendraCssProperties> &record,
                  const std::shared_ptr<const TZendraCssProperties> &parent,
                  std::shared_ptr<TZendraStyle> &declarations) {
    TZendraStyleHost *host = source.GetStyleHost();
    TZendraStyleSharing *sharing = host ? host->StyleSharing : nullptr;
    std::optional<size_t> key;
    if (declarations && sharing) {
        if (const auto *shared = sharing->Find(*declarations, parent.get(), source.HasReplacedContent(), key)) {
            record = shared->Record;
            declarations = shared->Declarations;
            return;
        }
    }
    // A record remembered in this pass is also held by its entry, so its count is above one and it
    // is replaced here, not overwritten for the others.
    if (!record || record.use_count() > 1)
        record = std::make_shared<TZendraCssProperties>();
    record->Compute(source);
    // The key is set only if a lookup took place and the declarations can be shared.
    if (key)
        sharing->Remember(declarations, parent, source.HasReplacedContent(), *key, record);
}

} // namespace zendra
