/*
 * Runs the start-up steps of the document model in a fixed order.
 */
#include "dom_startup.h"

#include "named_entities.h"
#include "string_id.h"
#include "zendra_el_before_after.h"

namespace zendra {

void ZendraDomStartup() {
    RegisterStringIds();
    InitEntityTables();
    CreatePseudoElementInit();
}

} // namespace zendra
