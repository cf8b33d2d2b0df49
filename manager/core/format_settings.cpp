#include "format_settings.h"

#include <langinfo.h>
#include <locale.h>

namespace mgr {

TFormatSettings &FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

void LoadFormatSettings() {
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!user)
        return; // the locale is not installed: the C locale's "."
    const char *radix = nl_langinfo_l(RADIXCHAR, user);
    if (radix && *radix)
        FormatSettings().DecimalSeparator = radix;
    freelocale(user);
}

} // namespace mgr
