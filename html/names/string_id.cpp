#include "string_id.h"

#include <deque>
#include <iterator>
#include <unordered_map>

#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr std::string_view kFixedNames[] = {
#define ZENDRA_STRING_ID(id, spelling) spelling,
#include "string_id_names.inc"
#undef ZENDRA_STRING_ID
};
static_assert(std::size(kFixedNames) == kFixedStringIdCount);

// A deque keeps every name at its address as it grows, so the map's keys and the views handed
// out by IdToString stay valid.
struct NameTable {
    std::deque<std::string> names;
    std::unordered_map<std::string_view, int32_t> ids;

    NameTable() {
        ids.reserve(1024);
        for (std::string_view spelling : kFixedNames)
            Intern(spelling);
        Intern("");
        Intern("*");
    }

    int32_t Intern(std::string_view name) {
        if (auto it = ids.find(name); it != ids.end())
            return it->second;
        const std::string &stored = names.emplace_back(name);
        auto id = static_cast<int32_t>(names.size() - 1);
        ids.emplace(stored, id);
        return id;
    }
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
    const NameTable &t = Table();
    if (id < 0 || static_cast<size_t>(id) >= t.names.size())
        return {};
    return t.names[id];
}

bool IsCssPropertyName(std::string_view name) {
    if (IsCustomPropertyName(name))
        return true;
    const NameTable &t = Table();
    auto it = t.ids.find(AsciiLowerCase(name));
    return it != t.ids.end() && it->second >= kFirstCssPropertyId && it->second <= kLastCssPropertyId;
}

int32_t StringIdCount() {
    return static_cast<int32_t>(Table().names.size());
}

} // namespace zendra
