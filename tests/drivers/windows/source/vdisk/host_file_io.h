// A user-mode VdIoOps over a host file (pread, pwrite, ftruncate, fsync): the shape the image
// probe of the access library will use. It counts what it changes so tests can prove a reader
// wrote nothing.
#pragma once

#include <string>

#include "vd_io.h"

struct HostFile {
    int Fd = -1;
    unsigned Writes = 0;
    unsigned SizeChanges = 0;
    unsigned Flushes = 0;
    unsigned FailAfterWrites = ~0u; // writes beyond this many fail (I/O error injection)
};

// Opens path (read-write unless readOnly); false when it cannot be opened.
bool HostFileOpen(HostFile *file, const std::string &path, bool readOnly = false);
void HostFileClose(HostFile *file);
VdIoOps HostFileOps(HostFile *file);
