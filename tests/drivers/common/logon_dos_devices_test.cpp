/*
 * Checks the DOS device directory path of the calling logon session, whose logon id follows the
 * token in effect on the thread. LogonPath asks the library and returns either the path or the
 * failure status as text, Expected builds the same path from a known id, and the test compares the
 * two for the system, a user and an impersonating system thread.
 */
#include "logon_dos_devices.h"

#include <cstdio>
#include <string>

#include "kernel_fixture.h"
#include "px_test_user.h"
#include "unicode_text.h"

namespace {

class LogonDosDevicesTest : public KernelTest {};

std::string LogonPath(ULONG session, WCHAR letter) {
    PUNICODE_STRING path = nullptr;
    NTSTATUS status = PxGetCallerLogonPath(session, letter, &path);
    if (!NT_SUCCESS(status))
        return "status " + std::to_string(status);
    std::string text = Narrow(path);
    EXPECT_EQ(path->Buffer[path->Length / 2], 0);
    PxFreeString(&path);
    return text;
}

// For session 0, the system logon id and C this gives \Sessions\0\DosDevices\00000000-000003E7\C:,
// with the high part first and both parts padded to eight digits.
std::string Expected(ULONG session, const LUID &logon, char letter) {
    char text[96];
    snprintf(text, sizeof text, "\\Sessions\\%u\\DosDevices\\%08X-%08X\\%c:", session, (ULONG)logon.HighPart,
             logon.LowPart, letter);
    return text;
}

TEST_F(LogonDosDevicesTest, CallerLogonPath) {
    LUID system = SYSTEM_LUID;
    EXPECT_EQ(LogonPath(0, u'C'), Expected(0, system, 'C'));
    EXPECT_EQ(LogonPath(0, u'1'), "status " + std::to_string(STATUS_INVALID_PARAMETER));

    PxTestUser user(54321, 2);
    user.Run([&] { EXPECT_EQ(LogonPath(PsGetCurrentProcessSessionId(), u'q'), Expected(2, user.LogonId, 'q')); });

    // A system thread impersonating the user speaks with the user's logon id.
    PxTestUser other(54322, 0);
    PACCESS_TOKEN impersonation = nullptr;
    ASSERT_EQ(tvnt::CreateLogonToken(other.LogonId, TokenImpersonation, SecurityImpersonation, &impersonation),
              STATUS_SUCCESS);
    ASSERT_EQ(PsImpersonateClient(PsGetCurrentThread(), impersonation, FALSE, FALSE, SecurityImpersonation),
              STATUS_SUCCESS);
    EXPECT_EQ(LogonPath(0, u'Z'), Expected(0, other.LogonId, 'Z'));
    // The last check needs the thread back on its own token, so that the system's id must appear
    // again.
    PsRevertToSelf();
    ObDereferenceObject(impersonation);
    EXPECT_EQ(LogonPath(0, u'Z'), Expected(0, system, 'Z'));
}

} // namespace
