/*
 * Builds the object path of a drive letter in the caller's own logon session. The logon id comes
 * from a token, is printed into a newly allocated string, and that string goes to the caller, who
 * frees it with PxFreeString; *path is written only on success.
 */
#include "logon_dos_devices.h"

namespace {

constexpr ULONG LogonPathCapacity = 256;

} // namespace

NTSTATUS PxGetCallerLogonPath(ULONG sessionId, WCHAR letter, PUNICODE_STRING *path) {
    if (path == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Only a drive letter: anything else would name another object of the directory.
    bool upper = letter >= u'A' && letter <= u'Z';
    bool lower = letter >= u'a' && letter <= u'z';
    if (!upper && !lower)
        return STATUS_INVALID_PARAMETER;

    // The impersonation token speaks for the thread when there is one.
    BOOLEAN copyOnOpen = FALSE;
    BOOLEAN effectiveOnly = FALSE;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    LUID logonId{};
    PACCESS_TOKEN token = PsReferenceImpersonationToken(PsGetCurrentThread(), &copyOnOpen, &effectiveOnly, &level);
    // Starts as a failure so that a thread without an impersonation token takes the primary token
    // branch, just as a failed query does.
    NTSTATUS status = STATUS_NO_TOKEN;
    if (token != nullptr) {
        status = SeQueryAuthenticationIdToken(token, &logonId);
        PsDereferenceImpersonationToken(token);
    }
    if (!NT_SUCCESS(status)) {
        PEPROCESS process = PsGetCurrentProcess();
        if (process == nullptr)
            return STATUS_INVALID_PARAMETER;
        token = PsReferencePrimaryToken(process);
        if (token == nullptr)
            return STATUS_NO_TOKEN;
        status = SeQueryAuthenticationIdToken(token, &logonId);
        PsDereferencePrimaryToken(token);
        if (!NT_SUCCESS(status))
            return status;
    }

    PUNICODE_STRING name = nullptr;
    status = PxAllocUnicodeString(&name, nullptr, 0, LogonPathCapacity);
    if (!NT_SUCCESS(status))
        return status;
    // Capacity is in bytes. Printing is limited to 256, and the 2 bytes beyond are kept for the
    // terminator, since RtlUnicodeStringPrintf adds none.
    name->MaximumLength = LogonPathCapacity; // the terminator stays behind the text
    status = RtlUnicodeStringPrintf(name, u"\\Sessions\\%u\\DosDevices\\%08X-%08X\\%C:", sessionId,
                                    (ULONG)logonId.HighPart, logonId.LowPart, (int)letter);
    name->MaximumLength = LogonPathCapacity + sizeof(WCHAR);
    if (!NT_SUCCESS(status)) {
        PxFreeString(&name);
        return status;
    }
    // Session 1, logon id 0:3E7 and letter c give 43 characters, so Length is 86 and the zero goes
    // to index 43.
    name->Buffer[name->Length / sizeof(WCHAR)] = 0;
    *path = name;
    return STATUS_SUCCESS;
}
