#include "string_id.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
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

// Open addressing over a power-of-two array of slots, at most two thirds full, each holding a
// name's hash, its id and where its characters are: a lookup reads one slot or a few neighbours,
// then the one name a matching hash points at. The characters of the names, each after its
// length, lie one after another in blocks that never move, so the views handed out by IdToString
// stay valid; the table and the names it reads stay small enough to be found in the caches.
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
        const char *chars = Store(name);
        Views.emplace_back(chars, name.size());
        Slots[at] = Slot{chars, hash, id};
        if (Views.size() * 3 > Slots.size() * 2)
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
        const char *Chars = nullptr; // after their length
        uint32_t Hash = 0;
        int32_t Id = -1; // -1: empty
    };
    static constexpr size_t kBlockSize = 64 * 1024;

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

    static bool Holds(const Slot &slot, std::string_view name) {
        uint32_t length;
        std::memcpy(&length, slot.Chars - sizeof length, sizeof length);
        return length == name.size() && std::memcmp(slot.Chars, name.data(), name.size()) == 0;
    }

    // The slot holding the name, or the empty slot where it would go.
    size_t Probe(std::string_view name, uint32_t hash) const {
        size_t mask = Slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot &slot = Slots[at];
            if (slot.Id < 0 || (slot.Hash == hash && Holds(slot, name)))
                return at;
        }
    }

    // A copy of the name after its length; a name longer than a block gets a block of its own.
    const char *Store(std::string_view name) {
        uint32_t length = static_cast<uint32_t>(name.size());
        size_t need = sizeof length + name.size();
        if (Blocks.empty() || BlockUsed + need > BlockSize) {
            BlockSize = std::max(kBlockSize, need);
            Blocks.push_back(std::make_unique<char[]>(BlockSize));
            BlockUsed = 0;
        }
        char *entry = Blocks.back().get() + BlockUsed;
        BlockUsed += need;
        std::memcpy(entry, &length, sizeof length);
        if (!name.empty())
            std::memcpy(entry + sizeof length, name.data(), name.size());
        return entry + sizeof length;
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

    std::vector<std::unique_ptr<char[]>> Blocks;
    size_t BlockUsed = 0, BlockSize = 0; // of the last block
    std::vector<std::string_view> Views; // of the names, by id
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
