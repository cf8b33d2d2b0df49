// Interned names: every name the engine compares often becomes a 32-bit id. Ids 0 to 380 are the
// fixed names of TZendraStringId; any other name gets the next free id when first interned.
// The table is process-wide, grows only, and is built by RegisterStringIds at start-up. It has no
// lock: all interning happens on the thread that owns the documents.
// In code, ids are compared with the enumerators, e.g. zsid_div (37) or zsid_nth_child.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zendra {

enum TZendraStringId : int32_t {
#define ZENDRA_STRING_ID(id, spelling) id,
#include "string_id_names.inc"
#undef ZENDRA_STRING_ID
};

constexpr int32_t kFixedStringIdCount = zsid_monochrome + 1;
static_assert(kFixedStringIdCount == 381);

// The CSS property names, the range style storage indexes by.
constexpr int32_t kFirstCssPropertyId = zsid_background;
constexpr int32_t kLastCssPropertyId = zsid_counter_increment;
static_assert(kFirstCssPropertyId == 178 && kLastCssPropertyId == 338);

// The empty name and "*" (the universal selector) are interned right after the fixed names.
constexpr int32_t EmptyNameId = kFixedStringIdCount;
constexpr int32_t UniversalId = kFixedStringIdCount + 1;

// Builds the table: the fixed names in id order, then "" and "*". The table also builds itself
// on first use, so a fixed id is never wrong; the explicit call fixes when that happens relative
// to the other start-up tables, whose names take the ids from 383 on.
void RegisterStringIds();

// Interns the name lower-cased (ASCII), except a custom property ("--" and more), kept as is.
int32_t StringToId(std::string_view name);
// Exact, case-sensitive interning.
int32_t InternString(std::string_view name);
// The name behind an id, or empty for an id never handed out. The view stays valid for the life
// of the process.
std::string_view IdToString(int32_t id);
// A custom property, or a known name (ASCII lower-cased) in the CSS property range; never
// interns anything.
bool IsCssPropertyName(std::string_view name);
// Number of ids handed out so far.
int32_t StringIdCount();

} // namespace zendra
