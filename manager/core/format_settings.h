// The user's number format as the manager writes numbers: the decimal separator of the locale
// (LC_NUMERIC, else LC_ALL, else LANG), read once at start-up; "." until then and in the C locale.
#pragma once

#include <string>

namespace mgr {

struct TFormatSettings {
    std::string DecimalSeparator = ".";
};

TFormatSettings &FormatSettings();
// Reads the separator of the user's locale into FormatSettings.
void LoadFormatSettings();

} // namespace mgr
