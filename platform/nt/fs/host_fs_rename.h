// FileRenameInformation on the host volume. Private to fs/.
#pragma once

#include "fs/host_fs.h"

namespace tvnt::fs {

// Renames the open file to info's name (a full NT path on the same volume), keeping the
// open on the renamed file. length is the size of the caller's buffer.
NTSTATUS HostFsRename(PIRP irp, PFILE_OBJECT file, OpenFile *open, const FILE_RENAME_INFORMATION *info, ULONG length);

} // namespace tvnt::fs
