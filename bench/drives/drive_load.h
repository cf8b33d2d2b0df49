// The load the drives benchmark puts on a folder: one file of 64 MiB written in 1 MiB pieces
// and synced, then read back in 1 MiB pieces, then read at random in 4 KiB pieces for a
// second, then written at random 8192 times in 4 KiB pieces and synced, each part reaching
// the file system below the folder; and a copy of a tree of small files into it. The page
// cache of the file (and of what lies below the driver) is dropped before each read pass; the
// random reads go in passes over every block once, with no read-ahead below the driver, so
// that each of them reaches the device.
#pragma once

#include <string>
#include <vector>

namespace tvbench::drives {

struct LoadFigures {
    double SeqWrite = 0, SeqRead = 0, RandRead = 0, RandWrite = 0; // MiB/s, MiB/s, IOPS, IOPS
    double SmallCopy = 0;                                          // files/s
};

// The figures of one run of the load in folder; zeros (and a message) when the file cannot
// be made there. below: files whose pages are dropped too before a read pass (the device
// file or block device the driver reads), so that reads reach the device.
// readsOnly: the random reads alone (after the file is written), for a slow peer.
LoadFigures RunLoad(const std::string &folder, const std::vector<std::string> &below = {}, bool readsOnly = false);

// Copies the tree at source (cp -r) into folder and syncs it; files per second, 0 on failure.
// The copy is removed afterwards.
double CopySmallFiles(const std::string &source, size_t files, const std::string &folder);
// Makes a tree of count small files (1 to 8 KiB, 100 to a folder) at folder.
bool MakeSmallFiles(const std::string &folder, size_t count);

} // namespace tvbench::drives
