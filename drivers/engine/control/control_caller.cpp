/*
 * Captures and locks the caller's security context while its token, borrowed from that context, is
 * tested for administrator rights.
 */
#include "control/control_caller.h"

BOOLEAN CtlCallerIsAdmin() {
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    SeLockSubjectContext(&subject);
    PACCESS_TOKEN token = SeQuerySubjectContextToken(&subject);
    BOOLEAN admin = token != nullptr && SeTokenIsAdmin(token);
    SeUnlockSubjectContext(&subject);
    SeReleaseSubjectContext(&subject);
    return admin;
}
