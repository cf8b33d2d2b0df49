// The manager's command-line switches: "-" or "/" followed by exactly the word, letter case
// included.
#pragma once

#include <string>
#include <vector>

namespace mgr {

using TParams = std::vector<std::string>;

bool IsSwitch(const std::string &argument, const std::string &word);
// Whether any argument after argument 0 is the switch.
bool HasSwitch(const TParams &arguments, const std::string &word);

} // namespace mgr
