// The built-in user-agent style sheet, generated from tools/user_agent.css. A document parses it
// into its master sheet when its caller passes no master css.
#pragma once

#include <string_view>

namespace zendra {

std::string_view UserAgentStyleSheet();

} // namespace zendra
