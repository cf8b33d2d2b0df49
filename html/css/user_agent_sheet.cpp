/*
 * Serves the built-in sheet as a view of static text, without its terminating zero.
 */
#include "user_agent_sheet.h"

namespace zendra {

std::string_view UserAgentStyleSheet() {
    static constexpr char kSheet[] =
#include "user_agent_sheet.inc"
        ;
    return {kSheet, sizeof kSheet - 1};
}

} // namespace zendra
