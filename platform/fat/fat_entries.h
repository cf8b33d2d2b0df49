// A folder's 32-byte entries: short 8.3 entries and the long-name entries before them, read
// from the bytes of a folder and made for new names. Pure: no device, no tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvfat {

constexpr uint8_t AttrReadOnly = 0x01;
constexpr uint8_t AttrHidden = 0x02;
constexpr uint8_t AttrSystem = 0x04;
constexpr uint8_t AttrLabel = 0x08;
constexpr uint8_t AttrFolder = 0x10;
constexpr uint8_t AttrArchive = 0x20;
constexpr uint8_t AttrLongName = 0x0F;
constexpr uint8_t FreeMark = 0xE5;
constexpr uint8_t LowerBase = 0x08; // the reserved byte's case bits
constexpr uint8_t LowerExt = 0x10;
constexpr size_t MaxNameUnits = 255;

struct Entry {
    uint32_t Slot = 0;  // index of the short entry in the folder
    uint32_t Slots = 1; // with the long-name entries before it
    bool Shown = true;  // false for ".", ".." and the volume label: kept, never listed
    std::u16string Name;
    uint8_t Short[32] = {};

    uint8_t Attr() const { return Short[11]; }
    uint32_t First(bool fat32) const;
    uint32_t Size() const;
};

// The entries of a folder of `slots` entries, in order. *end is the slot of the end mark (the
// first slot whose name starts with 0), or slots.
std::vector<Entry> ParseFolder(const uint8_t *raw, size_t slots, bool fat32, uint32_t *end);

// A name a new entry may have: 1 to 255 units, none of the characters FAT refuses, not "."
// or "..", not ending in a dot or a blank (which Windows would drop).
bool ValidName(const std::u16string &name);
// Upper case, the form names are compared in (FAT names ignore case).
std::u16string Fold(const std::u16string &name);

// Whether name is stored by a short entry alone: 8.3, each part of one case. Fills the
// 11-byte name and the case bits.
bool FitsShort(const std::u16string &name, uint8_t out[11], uint8_t *caseBits);
// The 11-byte short name for a long name, with the numeric tail ~n (n >= 1).
void ShortAlias(const std::u16string &name, unsigned n, uint8_t out[11]);
uint8_t ShortChecksum(const uint8_t name[11]);
// The long-name entries that spell name for the short name, in on-disk order.
std::vector<uint8_t> LongSlots(const std::u16string &name, const uint8_t shortName[11]);

} // namespace tvfat
