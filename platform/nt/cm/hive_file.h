// The hive file: the non-volatile keys of the registry in one checked, versioned file in
// the state folder. Private to the kernel library.
//
// Layout, little-endian:
//   header (32 bytes)
//     +0  8  magic "TVREGHIV"
//     +8  4  version (1)
//     +12 4  flags (0)
//     +16 8  payload bytes
//     +24 4  CRC-32 of the payload
//     +28 4  CRC-32 of bytes 0..27
//   payload: the root key, recursively
//     key:   u16 name chars, name (UTF-16), u16 class chars, class, i64 last write time,
//            u32 value count, values, u32 subkey count, subkeys
//     value: u16 name chars, name, u32 type, u32 data bytes, data
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cm/hive.h"

namespace tvnt::internal {

// Non-volatile keys under and including root; call under CmLock.
std::vector<UCHAR> CmSerializeHive(const CmKey &root);
// Checks everything; on any fault returns null and says why in `error`.
std::shared_ptr<CmKey> CmParseHive(const std::vector<UCHAR> &file, std::string &error);

// Writes the file atomically: a temporary file, fsync, the old file kept as the previous
// generation, rename, fsync of the folder. False (with errno kept) on failure.
bool CmWriteHiveFile(const std::string &folder, const std::vector<UCHAR> &bytes);
// Loads the newest good generation from the folder; null when there is none. Faults are
// reported on stderr; a bad current file is set aside so it cannot replace a good one.
std::shared_ptr<CmKey> CmLoadHiveFile(const std::string &folder);

extern const char kCmHiveFileName[];

} // namespace tvnt::internal
