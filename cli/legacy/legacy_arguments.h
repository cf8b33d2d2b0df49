// The old switch syntax ("/add:R", "-size:4G", "/force") and its translation into the
// control tool's words.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tvlegacy {

// Every parameter error; the message is the text shown after "Error: ".
class EArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TSwitchEntry {
    const char *OldName; // lower case
    const char *NewOption;
    bool TakesValue;
};

// The nine old option switches, in their fixed order.
extern const TSwitchEntry SwitchTable[9];

// The row whose old name equals name exactly (name is lower case already).
bool FindSwitch(const std::string &name, size_t *index);

// Raises EArgError "argument no longer supported: PARAMETER".
[[noreturn]] void RaiseArgError(const std::string &parameter);

// Appends the words of every parameter, in order; seen tells whether /add or /del was met.
void BuildToolArguments(const std::vector<std::string> &parameters, std::vector<std::string> &words, bool &seen);

} // namespace tvlegacy
