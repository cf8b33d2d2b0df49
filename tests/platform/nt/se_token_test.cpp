// Tokens: the administrator test, session and logon ids, what the information classes
// report, opening tokens by handle, privileges, and logon-session termination.
#include <atomic>

#include "se_test_support.h"

namespace {

// Checks what tokens report about the caller and how long a logon session lives. Most tests create
// TestUser objects and run code inside their processes; CurrentFacts then reads the identity
// through the subject context, the way a driver would, and the result is compared with the session
// that was created. Other tests open tokens by handle, check groups and privileges, and follow a
// session from creation to its termination callback.
class TokenTest : public KernelTest {};

struct Facts {
    bool Admin;
    ULONG Session;
    LUID Logon;
    std::string User;
};

// Goes through the captured subject context, which prefers the thread's impersonation token and
// falls back to the process's primary token. The same call therefore answers for the client while
// impersonating and for the process after the revert.
Facts CurrentFacts() {
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    PACCESS_TOKEN token = SeQuerySubjectContextToken(&subject);
    Facts facts{};
    facts.Admin = SeTokenIsAdmin(token);
    EXPECT_EQ(SeQuerySessionIdToken(token, &facts.Session), STATUS_SUCCESS);
    EXPECT_EQ(SeQueryAuthenticationIdToken(token, &facts.Logon), STATUS_SUCCESS);
    PVOID information = nullptr;
    // The query allocates the buffer and the caller frees it. The SID lies inside that buffer, so
    // it is turned into text before the free.
    EXPECT_EQ(SeQueryInformationToken(token, TokenUser, &information), STATUS_SUCCESS);
    facts.User = SidText(static_cast<PTOKEN_USER>(information)->User.Sid);
    ExFreePool(information);
    // The token is only borrowed from the subject context, so the release comes after its last
    // use.
    SeReleaseSubjectContext(&subject);
    return facts;
}

std::string UserSid(ULONG uid) {
    UCHAR sid[SECURITY_MAX_SID_SIZE];
    EXPECT_EQ(tvnt::BuildUserSid(uid, sid, sizeof sid), STATUS_SUCCESS);
    return SidText(sid);
}

TEST_F(TokenTest, IdentityOfEachCaller) {
    // user and again share uid and session and must get the same logon id; elsewhere differs only
    // in the session and must get another.
    TestUser admin(0, 1, true), user(1001, 3, false), again(1001, 3, false), elsewhere(1001, 4, false);
    EXPECT_TRUE(RtlEqualLuid(&user.LogonId, &again.LogonId)) << "one logon session per (user, session)";
    EXPECT_FALSE(RtlEqualLuid(&user.LogonId, &elsewhere.LogonId));
    EXPECT_EQ(UserSid(1001).rfind("S-1-5-21-", 0), 0u);
    // The last SID part is not the uid itself: uid 1001 ends in 2001.
    EXPECT_EQ(UserSid(1001).substr(UserSid(1001).size() - 5), "-2001");

    // Outside Run the test thread is SYSTEM in kernel mode: session 0 and the fixed SYSTEM logon
    // id 0x3E7.
    Facts system = CurrentFacts();
    EXPECT_TRUE(system.Admin);
    EXPECT_EQ(system.Session, 0u);
    EXPECT_EQ(system.Logon.LowPart, 0x3E7u);
    EXPECT_EQ(system.User, "S-1-5-18");
    EXPECT_EQ(ExGetPreviousMode(), KernelMode);

    struct Row {
        const char *Name;
        TestUser *Who;
        bool Admin;
        ULONG Session;
        ULONG Uid;
    } rows[] = {
        {"administrator", &admin, true, 1, 0},
        {"user", &user, false, 3, 1001},
        {"user elsewhere", &elsewhere, false, 4, 1001},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        row.Who->Run([&] {
            Facts facts = CurrentFacts();
            EXPECT_EQ(facts.Admin, row.Admin);
            EXPECT_EQ(facts.Session, row.Session);
            EXPECT_TRUE(RtlEqualLuid(&facts.Logon, &row.Who->LogonId));
            EXPECT_EQ(facts.User, UserSid(row.Uid));
            EXPECT_EQ(PsGetCurrentProcessSessionId(), row.Session);
            EXPECT_EQ(ExGetPreviousMode(), UserMode);
        });
    }
    // Leaving the user's process must also put the previous mode back.
    EXPECT_EQ(ExGetPreviousMode(), KernelMode);
}

TEST_F(TokenTest, ImpersonationTokenComesFirst) {
    TestUser admin(1000, 1, true), user(1001, 1, false);
    PACCESS_TOKEN client = nullptr;
    // The token belongs to the non-administrator while the thread will run in the administrator's
    // process, so each check can tell which of the two tokens answered.
    ASSERT_EQ(tvnt::CreateLogonToken(user.LogonId, TokenImpersonation, SecurityImpersonation, &client), STATUS_SUCCESS);
    admin.Run([&] {
        HANDLE handle = nullptr;
        // A thread that does not impersonate has no token of its own, and the open call does not
        // fall back to the process token.
        EXPECT_EQ(ZwOpenThreadTokenEx(NtCurrentThread(), TOKEN_READ, FALSE, OBJ_KERNEL_HANDLE, &handle),
                  STATUS_NO_TOKEN);
        ASSERT_EQ(PsImpersonateClient(PsGetCurrentThread(), client, TRUE, FALSE, SecurityImpersonation),
                  STATUS_SUCCESS);
        Facts facts = CurrentFacts();
        EXPECT_FALSE(facts.Admin);
        EXPECT_TRUE(RtlEqualLuid(&facts.Logon, &user.LogonId));

        ASSERT_EQ(ZwOpenThreadTokenEx(NtCurrentThread(), TOKEN_READ, FALSE, OBJ_KERNEL_HANDLE, &handle),
                  STATUS_SUCCESS);
        TOKEN_STATISTICS statistics{};
        ULONG length = 0;
        EXPECT_EQ(ZwQueryInformationToken(handle, TokenStatistics, &statistics, sizeof statistics, &length),
                  STATUS_SUCCESS);
        EXPECT_TRUE(RtlEqualLuid(&statistics.AuthenticationId, &user.LogonId));
        EXPECT_EQ(statistics.TokenType, TokenImpersonation);
        EXPECT_EQ(statistics.ImpersonationLevel, SecurityImpersonation);
        UCHAR small[8];
        // Eight bytes cannot hold the group list; the call must fail and still report the length
        // needed.
        EXPECT_EQ(ZwQueryInformationToken(handle, TokenGroups, small, sizeof small, &length), STATUS_BUFFER_TOO_SMALL);
        EXPECT_GT(length, sizeof small);
        ZwClose(handle);

        // Each variable starts with the opposite of what is expected, so an output that is never
        // written fails the checks below.
        BOOLEAN copyOnOpen = FALSE, effectiveOnly = TRUE;
        SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
        PACCESS_TOKEN held = PsReferenceImpersonationToken(PsGetCurrentThread(), &copyOnOpen, &effectiveOnly, &level);
        // The thread holds the very token object it was given, not a duplicate. The call adds a
        // reference, which is dropped before the revert.
        EXPECT_EQ(held, client);
        EXPECT_TRUE(copyOnOpen);
        EXPECT_FALSE(effectiveOnly);
        EXPECT_EQ(level, SecurityImpersonation);
        PsDereferenceImpersonationToken(held);
        PsRevertToSelf();

        // The primary token stays the process's own.
        ASSERT_EQ(ZwOpenProcessTokenEx(NtCurrentProcess(), TOKEN_QUERY, OBJ_KERNEL_HANDLE, &handle), STATUS_SUCCESS);
        // 99 is no session of this test, so an unwritten result shows.
        ULONG session = 99;
        EXPECT_EQ(ZwQueryInformationToken(handle, TokenSessionId, &session, sizeof session, &length), STATUS_SUCCESS);
        EXPECT_EQ(session, 1u);
        ZwClose(handle);
        EXPECT_TRUE(CurrentFacts().Admin);
    });
    ObDereferenceObject(client);
}

TEST_F(TokenTest, GroupsAndPrivileges) {
    TestUser admin(1000, 1, true), user(1001, 1, false);
    // Lists a token's groups in token order. The logon SID is printed as "logon" because it
    // differs from one logon session to the next.
    auto groups = [](TestUser &who) {
        PACCESS_TOKEN token = PsReferencePrimaryToken(who.Process);
        PVOID information = nullptr;
        EXPECT_EQ(SeQueryInformationToken(token, TokenGroups, &information), STATUS_SUCCESS);
        auto *list = static_cast<PTOKEN_GROUPS>(information);
        // Groups is declared with a single element although GroupCount entries follow, so the list
        // is walked through a plain pointer.
        auto *entries =
            reinterpret_cast<PSID_AND_ATTRIBUTES>(reinterpret_cast<PUCHAR>(list) + FIELD_OFFSET(TOKEN_GROUPS, Groups));
        std::string text;
        for (ULONG i = 0; i < list->GroupCount; i++) {
            std::string sid = SidText(entries[i].Sid);
            if (entries[i].Attributes & SE_GROUP_LOGON_ID)
                sid = "logon";
            text += (text.empty() ? "" : " ") + sid;
        }
        ExFreePool(information);
        PsDereferencePrimaryToken(token);
        return text;
    };
    // The two lists differ only in S-1-5-32-544, the Administrators group, and their order is part
    // of the check.
    EXPECT_EQ(groups(admin), "S-1-1-0 S-1-5-32-544 S-1-5-32-545 S-1-5-4 S-1-5-11 S-1-2-0 logon");
    EXPECT_EQ(groups(user), "S-1-1-0 S-1-5-32-545 S-1-5-4 S-1-5-11 S-1-2-0 logon");

    // A kernel-mode caller passes whatever its token holds; with UserMode the token decides, and
    // here it is SYSTEM's.
    EXPECT_TRUE(SeSinglePrivilegeCheck(SeExports->SeManageVolumePrivilege, KernelMode));
    EXPECT_TRUE(SeSinglePrivilegeCheck(SeExports->SeTcbPrivilege, UserMode)) << "SYSTEM holds them all";
    // Held means enabled, not merely present: the administrator has the load-driver privilege but
    // it is disabled, so the check says no.
    struct Row {
        const char *Name;
        TestUser *Who;
        LUID Privilege;
        bool Held;
    } rows[] = {
        {"user change notify", &user, SeExports->SeChangeNotifyPrivilege, true},
        {"user manage volume", &user, SeExports->SeManageVolumePrivilege, false},
        {"admin impersonate", &admin, SeExports->SeImpersonatePrivilege, true},
        {"admin load driver (present, disabled)", &admin, SeExports->SeLoadDriverPrivilege, false},
        {"admin tcb", &admin, SeExports->SeTcbPrivilege, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        row.Who->Run([&] { EXPECT_EQ(SeSinglePrivilegeCheck(row.Privilege, UserMode) != FALSE, row.Held); });
    }
}

// At namespace scope because the callback takes only the logon id, and atomic because it may run
// on another thread while the test polls.
std::atomic<int> Terminated{0};
std::atomic<ULONG> TerminatedLow{0};

// The id is stored before the count goes up, so a test that sees the new count also sees the
// matching id.
NTSTATUS OnTerminated(PLUID LogonId) {
    TerminatedLow = LogonId->LowPart;
    Terminated++;
    return STATUS_SUCCESS;
}

TEST_F(TokenTest, TerminationRoutinesRunOnceWhenTheLastTokenGoes) {
    Terminated = 0;
    ASSERT_EQ(SeRegisterLogonSessionTerminatedRoutine(OnTerminated), STATUS_SUCCESS);
    tvnt::LogonIdentity identity;
    identity.Uid = 1001;
    identity.SessionId = 1;
    LUID logon{};
    ASSERT_EQ(tvnt::CreateLogonSession(identity, &logon), STATUS_SUCCESS);
    // Only marked sessions are announced; registering the routine is not enough, as the unmarked
    // session further down shows.
    ASSERT_EQ(SeMarkLogonSessionForTerminationNotification(&logon), STATUS_SUCCESS);
    PACCESS_TOKEN token = nullptr;
    ASSERT_EQ(tvnt::CreateLogonToken(logon, TokenPrimary, SecurityAnonymous, &token), STATUS_SUCCESS);

    // Ending the session closes it to new tokens at once, but the callback waits until the last
    // existing token is gone.
    ASSERT_EQ(tvnt::EndLogonSession(logon), STATUS_SUCCESS);
    EXPECT_EQ(Terminated, 0) << "a token of the session is still alive";
    PACCESS_TOKEN late = nullptr;
    EXPECT_EQ(tvnt::CreateLogonToken(logon, TokenPrimary, SecurityAnonymous, &late), STATUS_NO_SUCH_LOGON_SESSION);
    EXPECT_EQ(tvnt::EndLogonSession(logon), STATUS_NO_SUCH_LOGON_SESSION);
    ObDereferenceObject(token);
    // The callback may come a little after the dereference, so the test polls for up to 200 x 5
    // ms, about one second.
    for (int i = 0; i < 200 && Terminated == 0; i++) {
        LARGE_INTEGER wait = Milliseconds(5);
        KeDelayExecutionThread(KernelMode, FALSE, &wait);
    }
    EXPECT_EQ(Terminated, 1);
    EXPECT_EQ(TerminatedLow, logon.LowPart);

    // Without tokens the routines run at once; an unmarked session tells nobody.
    LUID second{}, unmarked{};
    identity.SessionId = 2;
    ASSERT_EQ(tvnt::CreateLogonSession(identity, &second), STATUS_SUCCESS);
    identity.SessionId = 3;
    ASSERT_EQ(tvnt::CreateLogonSession(identity, &unmarked), STATUS_SUCCESS);
    // Marked twice on purpose: the count must still rise by one only, from 1 to 2.
    ASSERT_EQ(SeMarkLogonSessionForTerminationNotification(&second), STATUS_SUCCESS);
    ASSERT_EQ(SeMarkLogonSessionForTerminationNotification(&second), STATUS_SUCCESS);
    ASSERT_EQ(tvnt::EndLogonSession(second), STATUS_SUCCESS);
    EXPECT_EQ(Terminated, 2);
    ASSERT_EQ(tvnt::EndLogonSession(unmarked), STATUS_SUCCESS);
    EXPECT_EQ(Terminated, 2);

    // The first call removes the routine, so the second finds nothing; it also keeps OnTerminated
    // from being called after this test.
    EXPECT_EQ(SeUnregisterLogonSessionTerminatedRoutine(OnTerminated), STATUS_SUCCESS);
    EXPECT_EQ(SeUnregisterLogonSessionTerminatedRoutine(OnTerminated), STATUS_NOT_FOUND);
}

} // namespace
