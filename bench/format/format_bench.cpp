// Formatting cost: FAT32 and exFAT formatted into a dynamic memory store against mkfs.fat
// and mkfs.exfat on a sparse file of the same size, in the same run; and the store's memory
// against the bytes the layout writes.
#include "fat_format.h"
#include "format_bench_support.h"

namespace {

constexpr ULONGLONG kGiB = 1ull << 30;
constexpr ULONGLONG kTiB = 1ull << 40;

void Compare(const char *name, ULONG code, ULONGLONG size, const char *peer, int rounds) {
    fmtbench::Figures ours = fmtbench::FormatIntoStore(code, size, "BENCH", rounds);
    fmtbench::SparseWriter fat32 = [](FmtWriteRoutine write, PVOID context, ULONGLONG length) {
        return FmtFat(FMT_FS_FAT32, 512, 0, write, context, length, "BENCH");
    };
    fmtbench::SparseWriter exfat = [](FmtWriteRoutine write, PVOID context, ULONGLONG length) {
        return FmtExfat(512, 0, write, context, length, "BENCH");
    };
    double layout = fmtbench::LayoutBytes(code == FMT_FS_FAT32 ? fat32 : exfat, size);
    fmtbench::Report(name, ours, peer, fmtbench::Peer(peer, size, rounds), layout);
}

} // namespace

int main() {
    fmtbench::Scratch();
    fmtbench::Kernel kernel;
    Compare("format.fat32.32g", FMT_FS_FAT32, 32 * kGiB, "mkfs.fat -F 32", 5);
    Compare("format.fat32.2t", FMT_FS_FAT32, 2 * kTiB, "mkfs.fat -F 32", 3);
    Compare("format.exfat.64g", 4, 64 * kGiB, "mkfs.exfat", 5);
    Compare("format.exfat.2t", 4, 2 * kTiB, "mkfs.exfat", 3);
    return 0;
}
