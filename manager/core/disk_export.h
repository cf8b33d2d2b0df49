// Export and import of disk definitions as JSON: the file names its platform, then one object
// per configured disk. An import is checked whole before anything changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "user_volume_list.h"

namespace mgr {

// Writes every disk of the list to the file, replacing it.
void ExportDisksJson(const TUserVolumeList &volumes, const std::string &fileName);
// Reads and checks the file: a disk per element of "disks", in order. The first bad field
// refuses the whole file with EFormattedError naming it; nothing is stored in the engine.
std::vector<std::unique_ptr<TUserVolume>> ImportDisksJson(const std::string &fileName);
// Replaces the configured disks with the file's: reads and checks it, unmounts every disk
// (saving those that save to their image), deletes every auto volume and stores the new ones.
// Refused before anything changes when the list was not read from the engine; a failure
// after the old definitions were deleted stores them again and passes the error on.
void ImportDisks(TUserVolumeList &volumes, const std::string &fileName);

} // namespace mgr
