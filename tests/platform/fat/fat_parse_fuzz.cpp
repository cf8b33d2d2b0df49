// Feeds arbitrary bytes to the driver's readers of the on-disk format: the first 512 as a
// boot sector, all of them as a folder's entries. Every geometry accepted must keep its
// regions inside the device, and every entry read must stay inside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fat_boot.h"
#include "fat_entries.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 520) {
        uint64_t device = 0;
        std::memcpy(&device, data + 512, 8);
        std::string problem;
        std::optional<tvfat::Geometry> g = tvfat::ParseBoot(data, device, &problem);
        if (g) {
            Check(g->FatBits == 12 || g->FatBits == 16 || g->FatBits == 32);
            Check(g->DataOffset <= g->VolumeBytes && g->VolumeBytes <= device);
            Check(g->ClusterOffset(g->LastCluster()) + g->ClusterSize <= g->VolumeBytes);
            Check(((uint64_t)g->LastCluster() + 1) * g->FatBits / 8 < g->FatBytes + 1);
        } else {
            Check(!problem.empty());
        }
    }
    std::vector<uint8_t> folder(data, data + size / 32 * 32);
    uint32_t end = 0;
    std::vector<tvfat::Entry> entries = tvfat::ParseFolder(folder.data(), folder.size() / 32, true, &end);
    Check(end <= folder.size() / 32);
    for (const tvfat::Entry &entry : entries) {
        Check(entry.Slot < end && entry.Slots >= 1 && entry.Slots <= entry.Slot + 1);
        Check(entry.Name.size() <= 260);
        if (entry.Shown)
            Check(!entry.Name.empty() && entry.Name.find(u'/') == std::u16string::npos);
    }
    // A name made for an entry reads back as itself.
    std::u16string name(reinterpret_cast<const char16_t *>(data), std::min<size_t>(size / 2, 300));
    if (tvfat::ValidName(name)) {
        uint8_t shortName[11];
        tvfat::ShortAlias(name, 1 + (unsigned)(size % 9), shortName);
        std::vector<uint8_t> slots = tvfat::LongSlots(name, shortName);
        slots.resize(slots.size() + 64, 0);
        std::memcpy(&slots[slots.size() - 64], shortName, 11);
        std::vector<tvfat::Entry> back = tvfat::ParseFolder(slots.data(), slots.size() / 32, true, &end);
        Check(back.size() == 1 && back[0].Name == name);
    }
    return 0;
}
