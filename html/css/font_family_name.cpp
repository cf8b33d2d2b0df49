// The family name stored in a TrueType or OpenType font: the table directory leads to the naming
// table, whose family records (name id 1) hold UTF-16BE (Windows, Unicode BMP) or Mac Roman
// (Macintosh, Roman) text, both turned into UTF-8. Every offset is checked against the data's
// size in 64 bits, so no value a font holds can reach outside it.
#include "css_font_face.h"

#include "zendra_unicode.h"

namespace zendra {

namespace {

// Offsets of the table directory and the naming table (all numbers big-endian).
constexpr uint64_t kDirectorySize = 12;   // sfntVersion, numTables at 4, searchRange, ...
constexpr uint64_t kTableRecordSize = 16; // tag, checksum, offset at 8, length
constexpr uint64_t kNamingHeaderSize = 6; // version, count at 2, storageOffset at 4
constexpr uint64_t kNameRecordSize = 12;  // platform, encoding, language, name id at 6, length at 8, offset at 10
constexpr uint16_t kFamilyNameId = 1;

// The Unicode code points of Mac Roman bytes 0x80 to 0xFF.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

uint16_t U16(const uint8_t *data, uint64_t at) {
    return uint16_t(data[at] << 8 | data[at + 1]);
}
uint32_t U32(const uint8_t *data, uint64_t at) {
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
}

// UTF-16BE to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string FromUtf16Be(const uint8_t *text, uint64_t units) {
    std::string out;
    for (uint64_t i = 0; i < units; ++i) {
        int32_t unit = U16(text, 2 * i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            int32_t low = U16(text, 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                Utf8AppendChar(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        Utf8AppendChar(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

std::string FromMacRoman(const uint8_t *text, uint64_t length) {
    std::string out;
    for (uint64_t i = 0; i < length; ++i)
        Utf8AppendChar(out, text[i] < 0x80 ? text[i] : kMacRomanHigh[text[i] - 0x80]);
    return out;
}

// Whether the bytes [at, at + length) lie inside the data.
bool Inside(uint64_t at, uint64_t length, uint64_t size) {
    return at <= size && length <= size - at;
}

} // namespace

std::string ReadFontFamilyName(const uint8_t *data, size_t size) {
    std::string name;
    const uint64_t n = size;
    if (!data || n < kDirectorySize)
        return name;
    // The table directory, up to the naming table's record.
    uint64_t table = 0;
    uint16_t tableCount = U16(data, 4);
    for (uint64_t i = 0; i < tableCount; ++i) {
        uint64_t record = kDirectorySize + kTableRecordSize * i;
        if (!Inside(record, kTableRecordSize, n))
            return name;
        if (data[record] == 'n' && data[record + 1] == 'a' && data[record + 2] == 'm' && data[record + 3] == 'e') {
            table = U32(data, record + 8);
            break;
        }
    }
    if (table == 0 || !Inside(table, kNamingHeaderSize, n))
        return name;
    // The naming table's records.
    uint16_t recordCount = U16(data, table + 2);
    uint64_t storage = table + U16(data, table + 4);
    for (uint64_t j = 0; j < recordCount; ++j) {
        uint64_t record = table + kNamingHeaderSize + kNameRecordSize * j;
        if (!Inside(record, kNameRecordSize, n))
            return name;
        uint16_t platform = U16(data, record), encoding = U16(data, record + 2), nameId = U16(data, record + 6);
        uint64_t length = U16(data, record + 8), start = storage + U16(data, record + 10);
        if (nameId != kFamilyNameId || !Inside(start, length, n))
            continue;
        if (platform == 3 && encoding == 1)
            return FromUtf16Be(data + start, length / 2);
        if (platform == 1 && encoding == 0 && name.empty())
            name = FromMacRoman(data + start, length);
    }
    return name;
}

} // namespace zendra
