// Walking a host name one component at a time, never letting the Linux kernel follow a
// link on its own: each step is an openat with O_NOFOLLOW from the directory before, and
// links are followed here, so that the directory found stays the one the name meant while
// the file is open (deletion goes through it). Every step runs with the thread's
// credentials, so the Linux kernel checks the search right on each directory passed.
// Private to fs/.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs/unique_fd.h"
#include "nt/io.h"

namespace tvnt::fs {

struct ResolvedName {
    UniqueFd Directory; // O_PATH of the directory that holds Leaf; the root itself when Leaf is empty
    std::string Leaf;   // the last component after links; empty for the root
    bool Exists = false;
    struct stat Stat = {};          // of the leaf (not followed when it is a link left as is)
    struct stat DirectoryStat = {}; // of Directory
};

// followLeafLink false leaves a link in the last place as the object itself
// (FILE_OPEN_REPARSE_POINT). A missing directory on the way is
// STATUS_OBJECT_PATH_NOT_FOUND; a directory the thread may not search is
// STATUS_ACCESS_DENIED.
NTSTATUS ResolveHostName(const std::vector<std::string> &components, bool followLeafLink, ResolvedName &out);

// One name in the directory open as directory, looked at as it stands there: the directory
// is the descriptor itself, not one found again by its name, and a link in that place is
// the object itself (Stat says so), never followed.
NTSTATUS ResolveNameIn(int directory, const std::string &leaf, ResolvedName &out);

} // namespace tvnt::fs
