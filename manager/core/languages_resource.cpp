/*
 * Presents the compiled-in translation bytes as a string_view, without copying them.
 */
#include "language.h"
#include "resources.h"

namespace mgr {

std::string_view LanguagesResource() {
    return std::string_view(reinterpret_cast<const char *>(TvLanguagesResource), TvLanguagesResourceSize);
}

} // namespace mgr
