// The MD5 digest as 32 lower-case hexadecimal digits: the single instance's name and the tray
// icon's identity.
#pragma once

#include <string>

namespace mgr {

std::string Md5Hex(const std::string &bytes);

} // namespace mgr
