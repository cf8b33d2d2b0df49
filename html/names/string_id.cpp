#include "string_id.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr std::string_view kFixedNames[] = {
#define ZENDRA_STRING_ID(id, spelling) spelling,
#include "string_id_names.inc"
#undef ZENDRA_STRING_ID
};
static_assert(std::size(kFixedNames) == kFixedStringIdCount);

// Open addressing over a power-of-two array of slots, each a name's hash and id, at most half
// full: a lookup reads one slot or a few neighbours and then the one name they point at, never a
// chain of nodes spread over the heap. A deque keeps every name at its address as it grows, so
// the views handed out by IdToString stay valid.
class NameTable {
public:
    NameTable() {
        Slots.assign(2048, Slot{});
        for (std::string_view spelling : kFixedNames)
            Intern(spelling);
        Intern("");
        Intern("*");
    }

    int32_t Intern(std::string_view name) {
        uint32_t hash = Hash(name);
        size_t at = Probe(name, hash);
        if (Slots[at].Id >= 0)
            return Slots[at].Id;
        auto id = static_cast<int32_t>(Views.size());
        Views.push_back(Names.emplace_back(name));
        Slots[at] = Slot{hash, id};
        if (Views.size() * 2 > Slots.size())
            Grow();
        return id;
    }

    // -1 when the name was never interned.
    int32_t Find(std::string_view name) const { return Slots[Probe(name, Hash(name))].Id; }

    std::string_view Name(int32_t id) const {
        return id < 0 || static_cast<size_t>(id) >= Views.size() ? std::string_view() : Views[size_t(id)];
    }
    int32_t Count() const { return static_cast<int32_t>(Views.size()); }

private:
    struct Slot {
        uint32_t Hash = 0;
        int32_t Id = -1; // -1: empty
    };

    // Eight bytes at a time, each word mixed in by a multiply.
    static uint32_t Hash(std::string_view name) {
        const char *p = name.data();
        size_t n = name.size();
        uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        if (n > 0) {
            uint64_t word = 0;
            std::memcpy(&word, p, n);
            h = (h ^ word) * 0x94D049BB133111EBull;
        }
        h ^= h >> 32;
        return static_cast<uint32_t>(h);
    }

    // The slot holding the name, or the empty slot where it would go.
    size_t Probe(std::string_view name, uint32_t hash) const {
        size_t mask = Slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot &slot = Slots[at];
            if (slot.Id < 0 || (slot.Hash == hash && Views[size_t(slot.Id)] == name))
                return at;
        }
    }

    void Grow() {
        std::vector<Slot> old(Slots.size() * 2, Slot{});
        old.swap(Slots);
        size_t mask = Slots.size() - 1;
        for (const Slot &slot : old) {
            if (slot.Id < 0)
                continue;
            size_t at = slot.Hash & mask;
            while (Slots[at].Id >= 0)
                at = (at + 1) & mask;
            Slots[at] = slot;
        }
    }

    std::deque<std::string> Names;
    std::vector<std::string_view> Views; // of Names, by id
    std::vector<Slot> Slots;
};

NameTable &Table() {
    static NameTable table;
    return table;
}

bool IsCustomPropertyName(std::string_view name) {
    return name.size() > 2 && name[0] == '-' && name[1] == '-';
}

} // namespace

void RegisterStringIds() {
    Table();
}

int32_t InternString(std::string_view name) {
    return Table().Intern(name);
}

int32_t StringToId(std::string_view name) {
    if (IsCustomPropertyName(name))
        return InternString(name);
    char buffer[64];
    if (name.size() <= sizeof buffer) {
        for (size_t i = 0; i < name.size(); ++i)
            buffer[i] = AsciiLowerChar(name[i]);
        return InternString(std::string_view(buffer, name.size()));
    }
    return InternString(AsciiLowerCase(name));
}

std::string_view IdToString(int32_t id) {
    return Table().Name(id);
}

bool IsCssPropertyName(std::string_view name) {
    if (IsCustomPropertyName(name))
        return true;
    int32_t id = Table().Find(AsciiLowerCase(name));
    return id >= kFirstCssPropertyId && id <= kLastCssPropertyId;
}

int32_t StringIdCount() {
    return Table().Count();
}

} // namespace zendra
