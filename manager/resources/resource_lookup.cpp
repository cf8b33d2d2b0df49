/*
 * Finds a resource by scanning the table up to its null-named end entry.
 */
#include "resources.h"

std::string_view FindTvResource(std::string_view name) {
    for (const TvResource *r = TvResources; r->Name; ++r)
        if (name == r->Name)
            return {reinterpret_cast<const char *>(r->Data), r->Size};
    return {};
}
