// The names of the host volume: an NT path below the volume ("\home\me\disk.img") is a
// list of host path components ("home", "me", "disk.img") under the host root. Case is
// kept; the separator is the backslash only. Private to fs/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nt/types.h"
#include "nt/status.h"

namespace tvnt::fs {

struct HostName {
    std::vector<std::string> Components; // UTF-8, each checked; empty names the root
    bool TrailingSeparator = false;      // "\dir\": only a directory may answer
};

// Parses the volume-relative part of an NT path. A component that is empty, "." or "..",
// longer than 255 UTF-16 units, or holds a control character, a wildcard, ':', '|', '/'
// or a lone surrogate is STATUS_OBJECT_NAME_INVALID: such names cannot be host names
// without meaning something else.
NTSTATUS ParseHostName(std::u16string_view ntName, HostName &out);

// "\a\b" from components; "\" for the root.
std::u16string HostNameToNt(const std::vector<std::string> &components);

} // namespace tvnt::fs
