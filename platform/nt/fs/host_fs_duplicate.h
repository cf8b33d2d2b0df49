// FSCTL_DUPLICATE_EXTENTS_TO_FILE on the host volume. Private to fs/.
#pragma once

#include "fs/host_fs.h"

namespace tvnt::fs {

// Makes a range of another open file of this volume appear in open's file (input: a
// DUPLICATE_EXTENTS_DATA). The host shares the blocks where its file system can
// (FICLONERANGE) and copies them inside the host kernel otherwise.
NTSTATUS HostFsDuplicateExtents(PIRP irp, PFILE_OBJECT file, OpenFile *open, PVOID input, ULONG inputLength);

} // namespace tvnt::fs
