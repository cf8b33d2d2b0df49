// The control codes the engine serves and the handler of each.
#pragma once

#include "control/control_request.h"

// The handler of code, or null for a code the engine does not serve.
CtlHandler CtlFindHandler(ULONG code);
