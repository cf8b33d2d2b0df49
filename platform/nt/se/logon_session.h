// The logon-session table: one entry per live (user, session) pair, counting the tokens
// that belong to it. Private to se/.
#pragma once

#include "se/se_internal.h"

namespace tvnt::internal {

inline bool IsSystemLogon(const LUID &id) {
    return id.LowPart == 0x3E7 && id.HighPart == 0;
}

// Counts one more token of a live session and tells who it belongs to.
NTSTATUS SeReferenceLogonSession(const LUID &logonId, LogonIdentity *identity);
// The token is gone; the last one of an ended session ends it for good.
void SeDereferenceLogonSession(const LUID &logonId);

} // namespace tvnt::internal
