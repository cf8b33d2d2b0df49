// NTFS: the boot sector's geometry and serial, and the label from the $VOLUME_NAME
// attribute of MFT record 3 ($Volume). The free count is not read.
#include "fs_standin.h"

namespace tvnt::fsstandin {
namespace {

constexpr ULONG VolumeRecord = 3;
constexpr ULONG VolumeNameType = 0x60;
constexpr ULONG EndType = 0xFFFFFFFF;
// Fixups step by 512 bytes whatever the volume's sector size is.
constexpr ULONG FixupStride = 512;
constexpr ULONG MaximumLabel = MAXIMUM_VOLUME_LABEL_LENGTH / sizeof(WCHAR);

bool NtfsPowerOfTwo(ULONGLONG value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// The record with its update sequence undone; false when the record is not sound.
bool ApplyFixups(Bytes &record) {
    if (record.size() < 48 || record[0] != 'F' || record[1] != 'I' || record[2] != 'L' || record[3] != 'E')
        return false;
    // The update sequence array holds the sequence number and then one saved pair of bytes per
    // 512-byte stride, so a record of 1024 bytes must have a count of 3.
    ULONG usa = Le16(record, 4), count = Le16(record, 6);
    if (count < 2 || (count - 1) * FixupStride != record.size() || usa < 8 || usa % 2 != 0 ||
        usa + count * 2 > record.size())
        return false;
    for (ULONG i = 1; i < count; i++) {
        size_t tail = (size_t)i * FixupStride - 2;
        // The last two bytes of each stride must repeat the sequence number. A mismatch means the
        // strides were not written together, and the record is refused; otherwise the saved bytes
        // go back in their place.
        if (record[tail] != record[usa] || record[tail + 1] != record[usa + 1])
            return false;
        record[tail] = record[usa + i * 2];
        record[tail + 1] = record[usa + i * 2 + 1];
    }
    return true;
}

// Walks the attributes of a record that ApplyFixups has already restored. The label is changed
// only when a valid name is found, so the caller's value survives a false result.
bool VolumeName(const Bytes &record, std::u16string *label) {
    if ((Le16(record, 22) & 1) == 0) // not in use
        return false;
    size_t at = Le16(record, 20);
    size_t used = Le32(record, 24);
    if (used > record.size())
        used = record.size();
    while (at + 16 <= used) {
        ULONG type = Le32(record, at);
        if (type == EndType)
            return false;
        ULONG length = Le32(record, at + 4);
        // A length of at least 16 keeps the walk moving forward, and the bound against used keeps
        // it inside the record.
        if (length < 16 || length % 8 != 0 || length > used - at)
            return false;
        if (type == VolumeNameType) {
            if (record[at + 8] != 0 || length < 24) // the name is always resident
                return false;
            // The value's offset counts from the start of the attribute. It is checked against
            // length first, so that the subtraction in the next test cannot wrap.
            ULONG valueLength = Le32(record, at + 16), valueOffset = Le16(record, at + 20);
            if (valueLength % 2 != 0 || valueLength / 2 > MaximumLabel || valueOffset > length ||
                valueLength > length - valueOffset)
                return false;
            label->clear();
            for (ULONG i = 0; i < valueLength; i += 2)
                label->push_back((char16_t)Le16(record, at + valueOffset + i));
            return true;
        }
        at += length;
    }
    return false;
}

} // namespace

// Fills facts only after the whole geometry has passed. The label comes last and is optional: if
// record 3 cannot be read or is not sound, the volume is still recognized, with an empty label.
bool RecognizeNtfs(const Bytes &boot, const VolumeRead &read, VolumeFacts *facts) {
    static const char Name[] = "NTFS    ";
    if (boot.size() < 512)
        return false;
    for (int i = 0; i < 8; i++)
        if (boot[3 + i] != (UCHAR)Name[i])
            return false;
    if (boot[510] != 0x55 || boot[511] != 0xAA)
        return false;
    ULONG bps = Le16(boot, 11), spc = boot[13];
    // 0xF8 stands for -8 and gives 1 << 8 = 256 sectors. Values from 0x81 to 0xF3 become 0, which
    // the power-of-two test refuses.
    if (spc > 0x80) // a negative shift: clusters larger than 128 sectors
        spc = spc >= 0xF4 ? 1u << (256 - spc) : 0;
    ULONGLONG sectors = Le64(boot, 40), mft = Le64(boot, 48);
    LONG perRecord = (signed char)boot[64];
    // Fewer than 2^52 sectors of at most 4096 bytes keep the volume's byte count within 64 bits.
    if (bps < 256 || bps > 4096 || !NtfsPowerOfTwo(bps) || !NtfsPowerOfTwo(spc) || sectors < spc || sectors >> 52 != 0)
        return false;
    ULONGLONG clusterBytes = (ULONGLONG)bps * spc;
    // A positive value counts clusters per record, a negative one is a power of two in bytes: -10
    // gives 1024.
    ULONGLONG recordBytes = perRecord > 0                         ? perRecord * clusterBytes
                            : perRecord >= -16 && perRecord <= -9 ? 1ULL << -perRecord
                                                                  : 0;
    ULONGLONG clusters = sectors / spc;
    if (recordBytes < 1024 || recordBytes > 65536 || mft == 0 || mft >= clusters)
        return false;
    facts->Kind = FsKind::Ntfs;
    facts->BytesPerSector = bps;
    facts->SectorsPerCluster = spc;
    facts->TotalClusters = clusters;
    facts->FreeClusters = 0;
    facts->Serial = Le32(boot, 72);
    facts->Label.clear();
    // Records follow each other from the MFT's first cluster. With the MFT at cluster 4, clusters
    // of 4096 bytes and records of 1024, record 3 is at 16384 + 3072 = 19456.
    ULONGLONG offset = mft * clusterBytes + VolumeRecord * recordBytes;
    Bytes record;
    if (offset + recordBytes <= sectors * bps && NT_SUCCESS(read(offset, (ULONG)recordBytes, &record)) &&
        record.size() == recordBytes && ApplyFixups(record))
        VolumeName(record, &facts->Label);
    return true;
}

} // namespace tvnt::fsstandin
