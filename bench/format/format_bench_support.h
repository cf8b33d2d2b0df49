// What the formatter benchmarks share: the kernel booted for the run, a format into a fresh
// dynamic memory store (time and the memory the store took), the same writer on a sparse
// file (the bytes the layout really writes: zero writes punch holes, as the store keeps
// all-zero chunks unallocated), and a peer formatter on a sparse file of the same size.
#pragma once

#include <string>

#include "bench_scratch.h"
#include "formatting/format_store.h"

namespace fmtbench {

// The folder on tmpfs the peers' files live in; made on the first call, which comes first in main.
const TBenchScratch &Scratch();

struct Figures {
    double Milliseconds = 0; // median over the rounds
    double Bytes = 0;        // store memory, or the bytes a sparse file holds
};

// Boots the kernel and the lookaside lists for the whole run; exits on failure.
class Kernel {
public:
    Kernel();
    ~Kernel();
};

// FormattingFormatStore(spec) over a fresh dynamic memory store of the size, each round.
Figures FormatIntoStore(ULONG spec, ULONGLONG size, const char *label, int rounds);
// One run of write(..., context) over a fresh sparse file: the bytes the file then holds.
using SparseWriter = NTSTATUS (*)(FmtWriteRoutine write, PVOID context, ULONGLONG size);
double LayoutBytes(SparseWriter writer, ULONGLONG size);
// `command 'FILE'` over a fresh sparse file of the size, each round.
Figures Peer(const std::string &command, ULONGLONG size, int rounds);

// NAME_time, NAME_store (store memory against the peer's file) and NAME_store_per_layout.
void Report(const std::string &name, const Figures &ours, const std::string &peerName, const Figures &peer,
            double layoutBytes);

} // namespace fmtbench
