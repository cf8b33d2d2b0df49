// A file whose memory Linux backs with 2 MiB pages. Private to the kernel library.
#pragma once

namespace tvnt::internal {

// An unnamed file on a tmpfs of the process's own that uses huge pages wherever a whole
// aligned 2 MiB block of the file is allocated, or -1 when this process may not make one
// (making a file system needs CAP_SYS_ADMIN). Nothing is mounted where others can see it.
int MmOpenHugePageFile();

} // namespace tvnt::internal
