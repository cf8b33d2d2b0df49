// Short and long FAT names as they are stored, read and made.
#include "fat_entries.h"

#include <cstring>
#include <cwctype>

#include "fat_bytes.h"

namespace tvfat {
namespace {

// Where the 13 characters of a long-name entry lie in its 32 bytes.
constexpr int LongUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// A short name's characters as shown: OEM bytes above 0x7F are taken as Latin-1.
std::u16string ShortName(const uint8_t *e) {
    std::u16string base, ext;
    // A first byte of 0xE5 marks a free slot, so a name that really begins with that character is
    // stored with 0x05 and turned back here.
    for (int i = 0; i < 8; i++)
        base += (char16_t)(i == 0 && e[0] == 0x05 ? 0xE5 : e[i]);
    for (int i = 8; i < 11; i++)
        ext += (char16_t)e[i];
    // Blanks pad the fixed-width fields, so they are cut from the end only; a blank inside a name
    // stays.
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    while (!ext.empty() && ext.back() == u' ')
        ext.pop_back();
    auto lower = [](std::u16string &part) {
        for (char16_t &c : part)
            if (c >= u'A' && c <= u'Z')
                c = (char16_t)(c + 32);
    };
    if (e[12] & LowerBase)
        lower(base);
    if (e[12] & LowerExt)
        lower(ext);
    return ext.empty() ? base : base + u"." + ext;
}

bool Refused(char16_t c) {
    return c < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos;
}

// A character a short name may hold as it is (upper-case ASCII, digits and the allowed marks).
bool ShortChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           (c < 0x80 && std::u16string_view(u"$%'-_@~`!(){}^#&").find(c) != std::u16string_view::npos);
}

// FNV-1a, taken over whole 16-bit units rather than bytes; the multiplication wraps at 32 bits.
uint32_t NameHash(const std::u16string &name) {
    uint32_t hash = 2166136261u;
    for (char16_t c : name)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

} // namespace

uint32_t Entry::First(bool fat32) const {
    // The upper half at byte 20 counts on FAT32 only; on FAT12 and FAT16 it is left out of the
    // number.
    return Le16(Short + 26) | (fat32 ? Le16(Short + 20) << 16 : 0);
}

uint32_t Entry::Size() const {
    return Le32(Short + 28);
}

// Rotates the sum right by one bit, then adds the next byte, dropping the carry. ParseFolder and
// LongSlots both rely on it to tie long entries to their short one.
uint8_t ShortChecksum(const uint8_t name[11]) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++)
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

std::vector<Entry> ParseFolder(const uint8_t *raw, size_t slots, bool fat32, uint32_t *end) {
    std::vector<Entry> entries;
    std::u16string longName;
    int expect = 0; // the next long-name ordinal wanted, 0 when none is being read
    uint8_t checksum = 0;
    uint32_t longStart = 0;
    *end = (uint32_t)slots;
    for (uint32_t slot = 0; slot < slots; slot++) {
        const uint8_t *e = raw + (size_t)slot * 32;
        if (e[0] == 0) {
            *end = slot;
            break;
        }
        // A free slot breaks a run of long-name entries, so the parts gathered so far must not be
        // given to a later short entry.
        if (e[0] == FreeMark) {
            expect = 0;
            continue;
        }
        // Tested before the label bit is looked at, because AttrLongName contains that bit and a
        // long-name entry would otherwise pass for a label.
        if ((e[11] & 0x3F) == AttrLongName) {
            int ordinal = e[0] & 0x1F;
            // The last part of a name comes first on disk, flagged 0x40, and gives the number of
            // parts. A name of 20 units reads as 0x42, then 0x01.
            if (e[0] & 0x40) {
                // Twenty parts hold 260 units, enough for the 255 of MaxNameUnits.
                if (ordinal == 0 || ordinal > 20) {
                    expect = 0;
                    continue;
                }
                longName.assign((size_t)ordinal * 13, u'\0');
                checksum = e[13];
                longStart = slot;
                expect = ordinal;
            } else if (expect == 0 || ordinal != expect || e[13] != checksum) {
                expect = 0;
                continue;
            }
            for (int i = 0; i < 13; i++)
                longName[(size_t)(ordinal - 1) * 13 + i] = (char16_t)Le16(e + LongUnitOffsets[i]);
            expect = ordinal - 1 == 0 ? -1 : ordinal - 1; // -1: complete, the short entry comes next
            continue;
        }
        Entry entry;
        entry.Slot = slot;
        std::memcpy(entry.Short, e, 32);
        bool dot = e[0] == '.' && (std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0);
        entry.Shown = !dot && (e[11] & AttrLabel) == 0;
        // The long name is used only if the run is complete and its checksum fits this short
        // entry; otherwise the short name stands and Slots stays 1.
        if (expect == -1 && checksum == ShortChecksum(e)) {
            // A name that fills its last part has no terminator; find then returns npos and substr
            // takes the whole string.
            size_t length = longName.find(u'\0');
            entry.Name = longName.substr(0, length);
            // With long entries in slots 4 and 5 and the short one in slot 6, this gives 6 - 4 + 1
            // = 3.
            entry.Slots = slot - longStart + 1;
        }
        if (entry.Name.empty())
            entry.Name = ShortName(e);
        expect = 0;
        // A shown entry must have a name the tree can hold; one that has none stays unlisted.
        if (entry.Shown && (entry.Name.empty() || entry.Name == u"." || entry.Name == u".." ||
                            entry.Name.find(u'/') != std::u16string::npos))
            entry.Shown = false;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool ValidName(const std::u16string &name) {
    if (name.empty() || name.size() > MaxNameUnits || name == u"." || name == u"..")
        return false;
    if (name.back() == u'.' || name.back() == u' ')
        return false;
    for (char16_t c : name)
        if (Refused(c))
            return false;
    return true;
}

std::u16string Fold(const std::u16string &name) {
    std::u16string folded = name;
    for (char16_t &c : folded) {
        if (c < 0x80) {
            if (c >= u'a' && c <= u'z')
                c = (char16_t)(c - 32);
        } else if (c < 0xD800 || c > 0xDFFF) {
            // Surrogate halves are passed over since they are no characters by themselves. The
            // result of towupper depends on the LC_CTYPE locale, which RunFatDriver sets before it
            // mounts.
            c = (char16_t)std::towupper((wint_t)c);
        }
    }
    return folded;
}

bool FitsShort(const std::u16string &name, uint8_t out[11], uint8_t *caseBits) {
    // Splitting at the first dot leaves a second one in the extension, where it is refused:
    // "a.b.c" needs a long name.
    size_t dot = name.find(u'.');
    std::u16string base = name.substr(0, dot);
    std::u16string ext = dot == std::u16string::npos ? u"" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find(u'.') != std::u16string::npos)
        return false;
    if (dot != std::u16string::npos && ext.empty())
        return false;
    *caseBits = 0;
    // Copies one part upper-cased and padded with blanks, noting which cases it met. "readme.TXT"
    // fits with LowerBase set, while "Readme" mixes cases and fails. Digits and marks count as
    // neither case.
    auto part = [&](const std::u16string &text, uint8_t *field, size_t width, uint8_t lowerBit) {
        bool upper = false, lower = false;
        for (size_t i = 0; i < width; i++) {
            char16_t c = i < text.size() ? text[i] : u' ';
            if (c >= u'a' && c <= u'z') {
                lower = true;
                c = (char16_t)(c - 32);
            } else if (c >= u'A' && c <= u'Z') {
                upper = true;
            } else if (c != u' ' && !ShortChar(c)) {
                return false;
            } else if (c == u' ' && i < text.size()) {
                return false;
            }
            field[i] = (uint8_t)c;
        }
        if (upper && lower)
            return false;
        if (lower)
            *caseBits |= lowerBit;
        return true;
    };
    if (!part(base, out, 8, LowerBase) || !part(ext, out + 8, 3, LowerExt))
        return false;
    if (out[0] == 0xE5)
        out[0] = 0x05;
    return true;
}

// "My Report.final.docx" with n = 1 folds to upper case, loses its blank and inner dot, and
// becomes MYREPO~1 with extension DOC.
void ShortAlias(const std::u16string &name, unsigned n, uint8_t out[11]) {
    std::u16string upper = Fold(name);
    size_t dot = upper.rfind(u'.');
    if (dot == 0)
        dot = std::u16string::npos; // a leading dot starts no extension
    std::u16string base, ext;
    auto keep = [](char16_t c, std::u16string &into) {
        if (c == u' ' || c == u'.')
            return;
        into += ShortChar(c) ? c : u'_';
    };
    for (size_t i = 0; i < upper.size() && (dot == std::u16string::npos || i < dot); i++)
        keep(upper[i], base);
    if (dot != std::u16string::npos)
        for (size_t i = dot + 1; i < upper.size() && ext.size() < 3; i++)
            keep(upper[i], ext);
    if (base.empty())
        base.assign(1, u'_');
    std::string tail = std::to_string(n);
    tail.insert(tail.begin(), '~');
    if (n > 4) {
        // Past a few, a hash of the whole name tells names of one beginning apart at once.
        static const char hex[] = "0123456789ABCDEF";
        // From n = 5 on, the base is two characters of the name, four hex digits of the hash and
        // ~1. The odd multiplier gives each further n other low 16 bits, repeating only after
        // 65536 tries.
        uint32_t hash = NameHash(name) + (n - 5) * 0x9E3779B1u;
        std::u16string mixed = base.substr(0, 2);
        for (int shift = 12; shift >= 0; shift -= 4)
            mixed += (char16_t)hex[(hash >> shift) & 0xF];
        base = mixed;
        tail = "~1";
    }
    // The base gives way to the tail, so both together never exceed the 8-byte field.
    size_t room = 8 - tail.size();
    if (base.size() > room)
        base.resize(room);
    for (char c : tail)
        base += (char16_t)c;
    std::memset(out, ' ', 11);
    for (size_t i = 0; i < base.size(); i++)
        out[i] = (uint8_t)base[i];
    for (size_t i = 0; i < ext.size(); i++)
        out[8 + i] = (uint8_t)ext[i];
}

std::vector<uint8_t> LongSlots(const std::u16string &name, const uint8_t shortName[11]) {
    // Rounds up: 13 units take one entry, 14 take two.
    size_t count = (name.size() + 12) / 13;
    std::vector<uint8_t> slots(count * 32, 0);
    // The checksum covers the final 11 bytes, so the short name must be settled before this call;
    // a later change would detach the long name.
    uint8_t sum = ShortChecksum(shortName);
    for (size_t ordinal = 1; ordinal <= count; ordinal++) {
        // The highest ordinal goes to the front, the order in which ParseFolder expects the parts.
        uint8_t *e = slots.data() + (count - ordinal) * 32;
        e[0] = (uint8_t)(ordinal | (ordinal == count ? 0x40 : 0));
        e[11] = AttrLongName;
        e[13] = sum;
        for (int i = 0; i < 13; i++) {
            size_t at = (ordinal - 1) * 13 + i;
            // One zero follows the name and 0xFFFF fills the rest. For 20 units the second part
            // holds seven units, the zero and five fillers; a name of exactly 13 gets neither.
            uint32_t unit = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
            Put16(e + LongUnitOffsets[i], unit);
        }
    }
    return slots;
}

} // namespace tvfat
