// The image half of ImgCreateBackend: a memory volume loaded from a native or raw image or
// a virtual disk (and still bound to it for saving, unless load-only), or a volume whose
// data stays in its image file.
#pragma once

#include <ntddk.h>

struct TvBackend;

// Mount flags as ImgCreateBackend's (TvMountFlags); *problem is the ImageProblem code. A
// refused image is never changed: a short file (problem 3), a wrong magic (1), a wrong
// version (4), a size or layout that does not match its header (3). A virtual disk takes
// only a memory volume without hard-disk emulation (1, 19), and VdOpen's refusals keep
// their problem; a failed copy of its blocks is problem 7. The one repair made
// is the cut of a file exactly one header block too long.
NTSTATUS ImgLoadImage(ULONG mountFlags, ULONG numaNode, PCUNICODE_STRING path, TvBackend **out, ULONG *problem);

// Writes a piece read from an image into the store at offset, unless it is all zero (the
// new store holds zeros already, and a chunk table allocates nothing for them). The
// caller holds the store's busy flag.
NTSTATUS ImgStoreNonZero(TvBackend *backend, ULONGLONG offset, const VOID *data, ULONG length);
