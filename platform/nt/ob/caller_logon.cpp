// The caller's logon session from its token. The security routines are referenced weakly
// so the namespace links before the security component is present.
#include <cstdio>

#include "nt/se.h"
#include "ob/caller_logon.h"

#pragma weak SeCaptureSubjectContext
#pragma weak SeReleaseSubjectContext
#pragma weak SeQueryAuthenticationIdToken
#pragma weak SeQuerySessionIdToken

namespace tvnt::internal {

// Builds the path of a logon session's DOS devices directory, from given ids or from the caller's
// token. Session 1 with logon id 0 and 0x1A2B gives "\Sessions\1\DosDevices\00000000-00001A2B". An
// empty result makes the namespace walk use the global names alone.
std::u16string ObDosDevicesPath(ULONG sessionId, ULONG logonIdHigh, ULONG logonIdLow) {
    char text[64];
    std::snprintf(text, sizeof text, "\\Sessions\\%u\\DosDevices\\%08X-%08X", sessionId, logonIdHigh, logonIdLow);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string ObCallerDosDevicesPath() {
    // A weak function that was not linked has a null address, so this test must precede the calls.
    if (!SeCaptureSubjectContext || !SeQueryAuthenticationIdToken || !SeQuerySessionIdToken)
        return {};
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    PACCESS_TOKEN token = SeQuerySubjectContextToken(&subject);
    std::u16string path;
    LUID logon{};
    ULONG session = 0;
    if (token != nullptr && NT_SUCCESS(SeQueryAuthenticationIdToken(token, &logon)) &&
        NT_SUCCESS(SeQuerySessionIdToken(token, &session))) {
        LUID system = SYSTEM_LUID;
        // For the system's logon the path stays empty.
        if (!RtlEqualLuid(&logon, &system))
            path = ObDosDevicesPath(session, (ULONG)logon.HighPart, logon.LowPart);
    }
    // Reached on success and failure alike once the context is captured.
    SeReleaseSubjectContext(&subject);
    return path;
}

} // namespace tvnt::internal
