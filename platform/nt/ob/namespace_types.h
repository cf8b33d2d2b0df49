// Bodies of the namespace's own object types. Private to the object manager.
#pragma once

#include <map>
#include <string>

#include "internal/ob.h"

namespace tvnt::internal {

struct ObDirectoryBody {
    std::map<std::u16string, PVOID> Entries; // upper-cased name -> object (one reference each)
};

struct ObSymbolicLinkBody {
    std::u16string Target;
    LARGE_INTEGER CreationTime;
};

// The name record behind ObjectHeader::NameInfo.
struct ObNameInfo {
    ObDirectoryBody *Directory; // the directory holding the entry
    std::u16string Name;        // as given at creation
};

POBJECT_TYPE ObDirectoryType();
POBJECT_TYPE ObSymbolicLinkType();

// The root directory "\" (made on first use, lives as long as the library).
ObDirectoryBody *ObRootDirectory();

} // namespace tvnt::internal
