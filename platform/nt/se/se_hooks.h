// What the object manager and the process layer call when an object goes, so that the
// security state it carries goes with it. Private to the kernel library.
#pragma once

#include "internal/ke.h"
#include "internal/ob.h"

namespace tvnt::internal {

// Frees the object's security descriptor (ObjectHeader::SecurityDescriptor).
void SeDeleteObjectSecurity(ObjectHeader *header);
// Drops the process's primary token.
void SeDeleteProcessSecurity(PKPROCESS process);
// Drops the thread's impersonation token and the reference on the user process it ran in.
void SeDeleteThreadSecurity(PKTHREAD thread);

} // namespace tvnt::internal
