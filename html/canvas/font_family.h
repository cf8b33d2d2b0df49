// Font family names as the host resolves them: the generic CSS families and the legacy Windows
// names mapped to the families Windows installs, and the resolution of a CSS family list to the
// first installed family. What counts as installed is the caller's to say.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zendra {

// The Windows family of a generic CSS family ("monospace" is "Consolas"); any other name comes
// back unchanged, in its own case.
std::string MapGenericFontFamily(std::string_view name);
// The current family of a legacy name ("helvetica" is "Arial"); empty for any other name.
std::string MapLegacyFontName(std::string_view name);

using TZendraFamilyInstalled = std::function<bool(const std::string &family)>;

// The first entry of the comma-separated list that is installed, directly or through the generic
// and then the legacy table; "Segoe UI" when it is installed, else "Arial" when none is.
std::string ResolveFontFamily(std::string_view familyList, const TZendraFamilyInstalled &installed);

} // namespace zendra
