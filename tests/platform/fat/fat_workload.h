// A random workload on a drive's folder, every call made the same on a copy on tmpfs and the
// results compared as it goes: writes anywhere (past the end too), reads forwards and
// backwards, truncations, appends through a handle of their own, renames (over files still
// open too), second handles, syncs and dropped caches. Failures are the test's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fattest {

// Runs steps calls on files of at most maxSize bytes under drive and copy (which must be
// empty), then closes every handle and compares each file whole; returns the names left.
std::vector<std::string> RunWorkload(const std::string &drive, const std::string &copy, uint64_t maxSize, unsigned seed,
                                     int steps);

// A file's contents read with the page cache dropped first.
std::string ReadAll(const std::string &path);

// fsck.fat finds nothing on the unmounted volume, mtools reads each file as the copy holds
// it, and the volume's label is label.
void CheckImage(const std::string &image, const std::string &copy, const std::vector<std::string> &names,
                const std::string &label);

} // namespace fattest
