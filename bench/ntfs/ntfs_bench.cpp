// ntfs [SIZE_GIB...]: NTFS formatted into a dynamic memory store against mkntfs -Q on a
// sparse file of the same size (8 GiB, 256 GiB and 2 TiB by default), in the same run: time,
// the store's memory against the peer's file, and against the bytes the layout writes.
#include <cstdlib>
#include <string>
#include <vector>

#include "format_bench_support.h"

int main(int argc, char **argv) {
    std::vector<ULONGLONG> sizesGiB = {8, 256, 2048};
    if (argc > 1) {
        sizesGiB.clear();
        for (int i = 1; i < argc; ++i) {
            sizesGiB.push_back(std::strtoull(argv[i], nullptr, 10));
        }
    }
    fmtbench::Scratch();
    fmtbench::Kernel kernel;
    for (ULONGLONG gib : sizesGiB) {
        ULONGLONG size = gib << 30;
        fmtbench::Figures ours = fmtbench::FormatIntoStore(3, size, "Bench", 3);
        double layout =
            fmtbench::LayoutBytes([](FmtWriteRoutine write, PVOID context,
                                     ULONGLONG length) { return FmtNtfsWith(512, 0, write, context, length, "Bench"); },
                                  size);
        fmtbench::Figures peer = fmtbench::Peer(std::string(TV_MKNTFS) + " -Q -F -q", size, 3);
        fmtbench::Report("format.ntfs." + std::to_string(gib) + "g", ours, "mkntfs", peer, layout);
    }
    return 0;
}
