// Resolving the OBJECT_ATTRIBUTES of a key open or create. Private to the kernel library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cm/hive.h"

namespace tvnt::internal {

struct CmPath {
    std::shared_ptr<CmKey> Start; // the root key, or the key of RootDirectory
    std::vector<std::u16string> Components;
};

// Checks the attributes and splits the name; absolute names start at "\Registry".
NTSTATUS CmParsePath(POBJECT_ATTRIBUTES attributes, CmPath &path);

// Under CmLock: follows all components but the last `leave` ones.
NTSTATUS CmWalk(const CmPath &path, size_t leave, std::shared_ptr<CmKey> &key);

} // namespace tvnt::internal
