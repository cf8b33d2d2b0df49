/*
 * Recognises switches by comparing everything after the first character.
 */
#include "command_line.h"

namespace mgr {

// For the word "hide", "-hide" and "/hide" match; "--hide" and "/Hide" do not.
bool IsSwitch(const std::string &argument, const std::string &word) {
    return argument.size() == word.size() + 1 && (argument[0] == '-' || argument[0] == '/') &&
           argument.compare(1, std::string::npos, word) == 0;
}

bool HasSwitch(const TParams &arguments, const std::string &word) {
    for (size_t i = 1; i < arguments.size(); ++i)
        if (IsSwitch(arguments[i], word))
            return true;
    return false;
}

} // namespace mgr
