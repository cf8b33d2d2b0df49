// The FAT's second entries kept across a drive's mount: read before the Linux driver
// mounts the volume, written back (through the device) after it unmounted cleanly.
#include "fs_standin.h"

namespace tvnt::fsstandin {

// Saves one entry for each offset that LocateFatSecondEntries gives, so Saved and Offsets run in
// parallel. Any failure returns an empty mark, with which RestoreFatMark does nothing.
FatMark ReadFatMark(PDEVICE_OBJECT real) {
    FatMark mark;
    Bytes boot;
    if (!NT_SUCCESS(ReadDevice(real, 0, 512, &boot)) || !LocateFatSecondEntries(boot, &mark))
        return {};
    for (ULONGLONG offset : mark.Offsets) {
        Bytes entry;
        if (!NT_SUCCESS(ReadDevice(real, offset, (ULONG)mark.Mask.size(), &entry)))
            return {};
        mark.Saved.push_back(std::move(entry));
    }
    return mark;
}

NTSTATUS RestoreFatMark(PDEVICE_OBJECT real, const FatMark &mark) {
    const ULONGLONG sector = real->SectorSize >= 512 ? real->SectorSize : 512;
    for (size_t copy = 0; copy < mark.Offsets.size() && copy < mark.Saved.size(); copy++) {
        // WriteDeviceSectors takes whole sectors only, so the sector around the entry is read,
        // changed and written back. The entry must not cross into the next sector.
        ULONGLONG start = mark.Offsets[copy] / sector * sector;
        size_t within = (size_t)(mark.Offsets[copy] - start);
        Bytes sectors;
        NTSTATUS status = ReadDevice(real, start, (ULONG)sector, &sectors);
        if (!NT_SUCCESS(status))
            return status;
        bool changed = false;
        for (size_t i = 0; i < mark.Mask.size(); i++) {
            UCHAR &now = sectors[within + i];
            // Only the bits in Mask come from the saved entry. With mask 0x08, saved 0xFF and 0xF7
            // on the device, the byte becomes 0xFF.
            UCHAR wanted = (UCHAR)((now & ~mark.Mask[i]) | (mark.Saved[copy][i] & mark.Mask[i]));
            changed |= wanted != now;
            now = wanted;
        }
        // A sector that already holds the wanted bits is not written.
        if (changed && !NT_SUCCESS(status = WriteDeviceSectors(real, start, std::move(sectors))))
            return status;
    }
    return STATUS_SUCCESS;
}

} // namespace tvnt::fsstandin
