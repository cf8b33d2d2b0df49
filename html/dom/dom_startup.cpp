#include "dom_startup.h"

#include "named_entities.h"
#include "string_id.h"

namespace zendra {

void ZendraDomStartup() {
    RegisterStringIds();
    InitEntityTables();
}

} // namespace zendra
