/*
 * Tests the driver's security helpers by turning their results into text and comparing it with
 * literals. In the DACL tests NewObject makes an object, SetSddl or a hand-built descriptor may
 * give it a starting DACL, PxSetDeviceDacl changes it, and DaclText reads the outcome back from
 * the object. Further tests cover copying and parsing SIDs, impersonation by SID, the kept system
 * process, and process notification and lookup. Some state outlives a single call: the thread's
 * impersonation token, the kept process, the registered callback and the armed pool failure. A
 * test that sets one clears it again before it ends.
 */
#include "security.h"

#include <atomic>
#include <string>

#include "kernel_fixture.h"
#include "px_test_user.h"
#include "unicode_text.h"

namespace {

class SecurityTest : public KernelTest {};

// A SID that cannot be converted gives "?", so a comparison fails with readable output. TRUE makes
// the conversion allocate the string buffer, which is why it has to be freed once Narrow has read
// it.
std::string SidText(PSID sid) {
    UNICODE_STRING text{};
    if (!NT_SUCCESS(RtlConvertSidToUnicodeString(&text, sid, TRUE)))
        return "?";
    std::string out = Narrow(&text);
    RtlFreeUnicodeString(&text);
    return out;
}

// "A;flags;mask;SID" per entry, joined by spaces; "(none)" without a DACL.
std::string DaclText(PVOID object) {
    // sd stays null when the call succeeds but the object has no descriptor, which is told apart
    // from a failed call.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!NT_SUCCESS(PxGetObjectSecurity(object, 0, &sd)))
        return "(failed)";
    if (sd == nullptr)
        return "(no descriptor)";
    BOOLEAN present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    std::string out = "(none)";
    // A DACL that is present but null is reported as "(none)" too, since there are no entries to
    // walk in either case.
    if (NT_SUCCESS(RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &defaulted)) && present && dacl != nullptr) {
        // Cleared before the loop, so a DACL with zero entries gives an empty string and cannot be
        // mistaken for "(none)".
        out.clear();
        for (ULONG i = 0; i < dacl->AceCount; ++i) {
            PVOID raw = nullptr;
            RtlGetAce(dacl, i, &raw);
            // Allowed, denied and mandatory label entries share one layout of header, mask and
            // SID, so the allowed type can read the kinds these tests build. Flags and mask print
            // as unpadded hex: an allowed entry for everyone with mask 0x1200A0 becomes
            // "A;0;1200a0;S-1-1-0".
            auto *ace = static_cast<PACCESS_ALLOWED_ACE>(raw);
            // The longest head is like "A;ff;ffffffff;", 14 characters and a terminator.
            char head[48];
            snprintf(head, sizeof head, "%s;%x;%x;",
                     ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE  ? "A"
                     : ace->Header.AceType == ACCESS_DENIED_ACE_TYPE ? "D"
                                                                     : "?",
                     ace->Header.AceFlags, ace->Mask);
            if (!out.empty())
                out += ' ';
            out += head;
            out += SidText(&ace->SidStart);
        }
    }
    PxFree(sd);
    return out;
}

// Any object carries a descriptor slot; a user's token stands in for a device here.
PVOID NewObject() {
    // The token is returned with a reference that the calling test gives up with
    // ObDereferenceObject. The checks here are EXPECT because a gtest ASSERT can only be used in a
    // function returning void.
    tvnt::LogonIdentity identity;
    identity.Uid = 54329;
    LUID logon{};
    EXPECT_EQ(tvnt::CreateLogonSession(identity, &logon), STATUS_SUCCESS);
    PACCESS_TOKEN token = nullptr;
    EXPECT_EQ(tvnt::CreateLogonToken(logon, TokenPrimary, SecurityAnonymous, &token), STATUS_SUCCESS);
    tvnt::EndLogonSession(logon); // ends with the token
    return token;
}

// Replaces the object's DACL with the one in the string. A failed ASSERT returns from this helper
// alone, and the calling test goes on. The parsed descriptor is needed until it has been applied
// and is freed right after.
void SetSddl(PVOID object, const char16_t *sddl) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, reinterpret_cast<PCWSTR>(sddl));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(SeSddlToSecurityDescriptor(&text, PxTag("Xtst"), &sd, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(ObSetSecurityObjectByPointer(object, DACL_SECURITY_INFORMATION, sd), STATUS_SUCCESS);
    ExFreePoolWithTag(sd, 0);
}

// Keeps the SID of a uid inside the object itself, so the pointer from Sid() is good only while
// the UserSid lives and must not be freed. SECURITY_MAX_SID_SIZE has room for 15 sub-authorities,
// the most a SID can have.
struct UserSid {
    UCHAR Bytes[SECURITY_MAX_SID_SIZE] = {};
    explicit UserSid(ULONG uid) { EXPECT_EQ(tvnt::BuildUserSid(uid, Bytes, sizeof Bytes), STATUS_SUCCESS); }
    PSID Sid() { return Bytes; }
};

// PxSetDeviceDacl is expected to append one entry and to keep the allowed and denied entries
// already there, in their order and with their flags. An object without a descriptor, or with an
// empty DACL, ends up with the new entry alone.
TEST_F(SecurityTest, ExtendDacl) {
    UserSid user(54321);
    std::string u = SidText(user.Sid());
    // PX_ACE_ALLOW or PX_ACE_DENY in flags picks the kind of the new entry, and the low bits
    // become its AceFlags: PX_ACE_ALLOW | 3 gives "A;3;1200a0;S-1-1-0".
    struct Case {
        const char *name;
        const char16_t *sddl; // null: the object has no descriptor
        ULONG flags;
        ACCESS_MASK mask;
        bool everyone; // else the user
        std::string expected;
    };
    // GA shows up as 10000000 and GW as 40000000, so generic rights must be stored unmapped. OICI
    // is 1 + 2 = 3, and OICIIO is 1 + 2 + 8 = b. The deny case wants the new entry behind an
    // existing allowed one, so denied entries are not sorted to the front.
    const Case cases[] = {
        {"no descriptor, everyone may traverse", nullptr, PX_ACE_ALLOW, 0x1200A0, true, "A;0;1200a0;S-1-1-0"},
        {"control-device DACL, creator gets all", u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", PX_ACE_ALLOW, 0x1F01FF, false,
         "A;0;10000000;S-1-5-18 A;0;10000000;S-1-5-32-544 A;0;1f01ff;" + u},
        {"deny goes last", u"D:(A;;GA;;;WD)", PX_ACE_DENY, 0x1F01FF, false, "A;0;10000000;S-1-1-0 D;0;1f01ff;" + u},
        {"inheritance bits of the new entry", u"D:(A;;GA;;;SY)", PX_ACE_ALLOW | 3, 0x1200A0, true,
         "A;0;10000000;S-1-5-18 A;3;1200a0;S-1-1-0"},
        {"denied entries keep their flags", u"D:(D;OICI;GW;;;BU)(A;;GA;;;WD)", PX_ACE_ALLOW, 0x1200A0, false,
         "D;3;40000000;S-1-5-32-545 A;0;10000000;S-1-1-0 A;0;1200a0;" + u},
        {"inherit-only allowed entries stay inherit-only", u"D:(A;OICIIO;GA;;;BU)", PX_ACE_ALLOW, 0x1200A0, true,
         "A;b;10000000;S-1-5-32-545 A;0;1200a0;S-1-1-0"},
        {"empty DACL", u"D:", PX_ACE_ALLOW, 0x1200A0, true, "A;0;1200a0;S-1-1-0"},
    };
    PSID everyone = nullptr;
    ASSERT_EQ(PxBuildWellKnownSid(&everyone), STATUS_SUCCESS);
    for (const Case &c : cases) {
        // A new object per case keeps the entries added by one case out of the next one's text.
        PVOID object = NewObject();
        if (c.sddl != nullptr)
            SetSddl(object, c.sddl);
        PxAceSpec spec{c.flags, c.mask};
        EXPECT_EQ(PxSetDeviceDacl(object, &spec, c.everyone ? everyone : user.Sid()), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(DaclText(object), c.expected) << c.name;
        ObDereferenceObject(object);
    }
    PxFree(everyone);
}

// An entry that is neither allowed nor denied must vanish when the DACL is extended, while its
// neighbours stay in order and the new entry goes last. The label's type has no letter in DaclText
// and prints as "?".
TEST_F(SecurityTest, OtherEntryKindsAreDropped) {
    // A DACL holding a label entry between two allowed ones.
    UCHAR aclBytes[256];
    auto *acl = reinterpret_cast<PACL>(aclBytes);
    ASSERT_EQ(RtlCreateAcl(acl, sizeof aclBytes, ACL_REVISION), STATUS_SUCCESS);
    ASSERT_EQ(RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, SeExports->SeLocalSystemSid), STATUS_SUCCESS);
    ASSERT_EQ(
        RtlAddMandatoryAce(acl, ACL_REVISION, 0, SeExports->SeLowMandatorySid, SYSTEM_MANDATORY_LABEL_ACE_TYPE, 1),
        STATUS_SUCCESS);
    ASSERT_EQ(RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, SeExports->SeWorldSid), STATUS_SUCCESS);
    // This descriptor only points at acl, so aclBytes has to stay valid until the object has been
    // given the DACL.
    SECURITY_DESCRIPTOR sd;
    ASSERT_EQ(RtlCreateSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION), STATUS_SUCCESS);
    ASSERT_EQ(RtlSetDaclSecurityDescriptor(&sd, TRUE, acl, FALSE), STATUS_SUCCESS);
    PVOID object = NewObject();
    ASSERT_EQ(ObSetSecurityObjectByPointer(object, DACL_SECURITY_INFORMATION, &sd), STATUS_SUCCESS);
    // Shows that the label really reached the object. Without this step the last check would also
    // pass if the label had been lost on the way in.
    ASSERT_EQ(DaclText(object), "A;0;10000000;S-1-5-18 ?;0;1;S-1-16-4096 A;0;80000000;S-1-1-0");
    PxAceSpec spec{PX_ACE_ALLOW, 0x1200A0};
    ASSERT_EQ(PxSetDeviceDacl(object, &spec, SeExports->SeAliasUsersSid), STATUS_SUCCESS);
    EXPECT_EQ(DaclText(object), "A;0;10000000;S-1-5-18 A;0;80000000;S-1-1-0 A;0;1200a0;S-1-5-32-545");
    ObDereferenceObject(object);
}

// A refused call may not change the object at all, so the DACL text taken at the start is compared
// again after each attempt.
TEST_F(SecurityTest, RefusedChangesLeaveTheDacl) {
    PVOID object = NewObject();
    SetSddl(object, u"D:(A;;GA;;;SY)");
    const std::string before = DaclText(object);
    UCHAR badSid[12] = {9, 1}; // revision 9
    struct Case {
        const char *name;
        ULONG flags;
        ACCESS_MASK mask;
        PSID sid;
        NTSTATUS status;
    };
    // Flags 3 holds inheritance bits alone and names neither allow nor deny. A missing SID and a
    // malformed one are told apart by their status.
    const Case cases[] = {
        {"no entry kind", 3, 0x1200A0, SeExports->SeWorldSid, PX_STATUS_NO_ACE_KIND},
        {"mask 0", PX_ACE_ALLOW, 0, SeExports->SeWorldSid, STATUS_INVALID_PARAMETER},
        {"no SID", PX_ACE_ALLOW, 0x1200A0, nullptr, STATUS_INVALID_PARAMETER},
        {"bad SID", PX_ACE_ALLOW, 0x1200A0, badSid, STATUS_INVALID_SID},
    };
    for (const Case &c : cases) {
        PxAceSpec spec{c.flags, c.mask};
        EXPECT_EQ(PxSetDeviceDacl(object, &spec, c.sid), c.status) << c.name;
        EXPECT_EQ(DaclText(object), before) << c.name;
    }
    // The arguments are valid this time, so the failure comes from the armed descriptor
    // allocation. It is switched off before DaclText runs, because reading the DACL needs a
    // descriptor of its own.
    tvnt::FailPoolAllocationAfter(1, PX_TAG_SECURITY_DESCRIPTOR);
    PxAceSpec spec{PX_ACE_ALLOW, 0x1200A0};
    EXPECT_EQ(PxSetDeviceDacl(object, &spec, SeExports->SeWorldSid), STATUS_INSUFFICIENT_RESOURCES);
    tvnt::FailPoolAllocationAfter(0);
    EXPECT_EQ(DaclText(object), before);
    ObDereferenceObject(object);
}

// The SIDs handed out by PxBuildWellKnownSid, PxCopySid and PxGetTokenUserSid belong to the
// caller, who frees them with PxFree.
TEST_F(SecurityTest, Sids) {
    PSID everyone = nullptr;
    ASSERT_EQ(PxBuildWellKnownSid(&everyone), STATUS_SUCCESS);
    EXPECT_EQ(SidText(everyone), "S-1-1-0");
    PSID copy = nullptr;
    ASSERT_EQ(PxCopySid(everyone, &copy), STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualSid(copy, everyone));
    PxFree(copy);
    PxFree(everyone);
    // Revision 1 is valid, but the limit is 15 sub-authorities. A SID with 200 would take 8 + 4 *
    // 200 = 808 bytes and this buffer has 12, so the count has to be checked before anything is
    // copied.
    UCHAR bad[12] = {1, 200}; // 200 sub-authorities
    // copy still holds the pointer freed above, so the null check that follows shows that a failed
    // call resets its output.
    EXPECT_EQ(PxCopySid(bad, &copy), STATUS_INVALID_SID);
    EXPECT_EQ(copy, nullptr);

    PxTestUser user(54321, 0);
    // Takes a reference on the token, which PsDereferencePrimaryToken drops at the end of the
    // test.
    PACCESS_TOKEN token = PsReferencePrimaryToken(user.Process);
    ASSERT_NE(token, nullptr);
    PSID sid = nullptr;
    ASSERT_EQ(PxGetTokenUserSid(token, &sid), STATUS_SUCCESS);
    UserSid expected(54321);
    EXPECT_TRUE(RtlEqualSid(sid, expected.Sid())) << SidText(sid);
    PxFree(sid);
    PsDereferencePrimaryToken(token);
}

// Parses the text and converts the SID back, or gives "status " and the decimal code. No SID text
// begins that way, so one expected string per case covers both outcomes.
std::string FromString(const char16_t *text) {
    UNICODE_STRING view;
    RtlInitUnicodeString(&view, reinterpret_cast<PCWSTR>(text));
    // Starting from a non-null value gives the null check its meaning: a failed parse has to clear
    // the pointer, not just leave it alone.
    PSID sid = reinterpret_cast<PSID>(1);
    NTSTATUS status = PxSidFromString(&view, &sid);
    if (!NT_SUCCESS(status)) {
        EXPECT_EQ(sid, nullptr);
        return "status " + std::to_string(status);
    }
    std::string out = SidText(sid);
    PxFree(sid);
    return out;
}

TEST_F(SecurityTest, SidFromString) {
    // Built with std::to_string just as in FromString, so both sides print the code alike.
    std::string invalid("status ");
    invalid += std::to_string(STATUS_INVALID_SID);
    // A sub-authority has 32 bits, so 4294967295 passes and 4294967296 does not; 281474976710656
    // is 2^48, one more than the authority can hold. One to 15 sub-authorities are accepted, each
    // must be made of digits alone, and the text has to begin with a capital S and revision 1.
    const struct {
        const char16_t *Text;
        std::string Expected;
    } cases[] = {
        {u"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001"},
        {u"S-1-1-0", "S-1-1-0"},
        {u"S-1-5-4294967295", "S-1-5-4294967295"},
        {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
        {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", invalid}, // 16 sub-authorities
        {u"S-1-5-4294967296", invalid},
        {u"S-1-281474976710656-1", invalid}, // authority past 48 bits
        {u"S-1-5", invalid},
        {u"S-1-5-", invalid},
        {u"S-1-5--1", invalid},
        {u"S-1-5-1x", invalid},
        {u"S-2-5-1", invalid},
        {u"s-1-5-1", invalid},
        {u"", invalid},
    };
    for (const auto &c : cases) {
        // The message narrows each char16_t to char, which loses nothing because the table holds
        // ASCII text.
        EXPECT_EQ(FromString(c.Text), c.Expected)
            << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    }
}

// The thread acts as an ordinary user of the SID, whoever the account is, until it
// reverts; SIDs that are no account's are refused and leave the thread as it was.
TEST_F(SecurityTest, ImpersonateSid) {
    UserSid user(54321);
    ASSERT_EQ(PxImpersonateSid(user.Sid()), STATUS_SUCCESS);
    // Starts as anonymous, so the check below fails if the level is not written.
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    PACCESS_TOKEN token = PsReferenceImpersonationToken(PsGetCurrentThread(), nullptr, nullptr, &level);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(level, SecurityImpersonation);
    EXPECT_FALSE(SeTokenIsAdmin(token));
    PVOID information = nullptr;
    // The query allocates the group list, which is given back with ExFreePool after the walk.
    ASSERT_EQ(SeQueryInformationToken(token, TokenGroups, &information), STATUS_SUCCESS);
    auto *groups = static_cast<PTOKEN_GROUPS>(information);
    std::string names;
    for (ULONG i = 0; i < groups->GroupCount; ++i) {
        // TOKEN_GROUPS declares Groups with a single element although GroupCount can be larger, so
        // entry i is reached from the field's byte offset.
        auto *entry = reinterpret_cast<PSID_AND_ATTRIBUTES>(reinterpret_cast<PUCHAR>(groups) +
                                                            FIELD_OFFSET(TOKEN_GROUPS, Groups)) +
                      i;
        if (!names.empty())
            names += ' ';
        names += SidText(entry->Sid);
    }
    // Everyone, Users and Authenticated Users, in this order. Administrators, S-1-5-32-544, must
    // not be among them.
    EXPECT_EQ(names, "S-1-1-0 S-1-5-32-545 S-1-5-11");
    ExFreePool(information);
    PsDereferenceImpersonationToken(token);
    // Asked while the thread still impersonates, so the caller has to be the impersonated user and
    // not the owner of the process.
    PSID caller = nullptr;
    ASSERT_EQ(PxGetCallerUserSid(&caller), STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualSid(caller, user.Sid())) << SidText(caller);
    PxFree(caller);
    PxRevertImpersonation();
    // Null means the thread carries no impersonation token any more, which is also the starting
    // point for the refusals below.
    EXPECT_EQ(PsReferenceImpersonationToken(PsGetCurrentThread(), nullptr, nullptr, nullptr), nullptr);

    UCHAR badSid[12] = {9, 1}; // revision 9
    // Local System and Administrators are well-formed SIDs, yet they get the same status as the
    // malformed one because they are no user's account.
    const struct {
        PSID Sid;
        NTSTATUS Status;
    } refused[] = {
        {SeExports->SeLocalSystemSid, STATUS_INVALID_SID},
        {SeExports->SeAliasAdminsSid, STATUS_INVALID_SID},
        {badSid, STATUS_INVALID_SID},
        {nullptr, STATUS_INVALID_PARAMETER},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(PxImpersonateSid(r.Sid), r.Status) << &r - refused;
        EXPECT_EQ(PsReferenceImpersonationToken(PsGetCurrentThread(), nullptr, nullptr, nullptr), nullptr);
    }
    // The SID was accepted above, so this covers running out of memory inside the call. The thread
    // must not be left impersonating afterwards.
    tvnt::FailPoolAllocationAfter(1, PX_TAG_SECURITY_DESCRIPTOR);
    EXPECT_EQ(PxImpersonateSid(user.Sid()), STATUS_INSUFFICIENT_RESOURCES);
    tvnt::FailPoolAllocationAfter(0);
    EXPECT_EQ(PsReferenceImpersonationToken(PsGetCurrentThread(), nullptr, nullptr, nullptr), nullptr);
}

// The kept process is shared by everything that uses these helpers, so the test expects none at
// the start and releases its own before the end.
TEST_F(SecurityTest, KeptSystemProcess) {
    EXPECT_EQ(PxGetSystemProcess(), nullptr);
    ASSERT_EQ(PxSetSystemProcess(PsGetCurrentProcess()), STATUS_SUCCESS);
    EXPECT_EQ(PxGetSystemProcess(), PsInitialSystemProcess);
    ASSERT_NE(PxGetSystemProcessHandle(), nullptr);
    ASSERT_NE(PxGetSystemProcessInfo(), nullptr);
    EXPECT_EQ(PxGetSystemProcessInfo()->UniqueProcessId, (ULONG_PTR)PsGetProcessId(PsInitialSystemProcess));
    // Setting a new one releases the old one.
    PxTestUser user(54321, 0);
    // The information has to be refreshed along with the pointer: it now carries the id of the
    // user's process, whose parent is the initial system process.
    ASSERT_EQ(PxSetSystemProcess(user.Process), STATUS_SUCCESS);
    EXPECT_EQ(PxGetSystemProcessInfo()->UniqueProcessId, (ULONG_PTR)PsGetProcessId(user.Process));
    EXPECT_EQ(PxGetSystemProcessInfo()->InheritedFromUniqueProcessId,
              (ULONG_PTR)PsGetProcessId(PsInitialSystemProcess));
    // Runs while user is still in scope, so the kept process is let go before the test user is
    // torn down.
    PxReleaseSystemProcess();
    EXPECT_EQ(PxGetSystemProcess(), nullptr);
    EXPECT_EQ(PxGetSystemProcessHandle(), nullptr);
    EXPECT_EQ(PxSetSystemProcess(nullptr), STATUS_SUCCESS);
}

// The callback has no context argument, so its results travel through these globals. The test
// resets gCalls before it registers.
std::atomic<int> gCalls;
std::atomic<HANDLE> gLastId;

VOID CountCreation(HANDLE processId, PEPROCESS process) {
    EXPECT_EQ(PsGetProcessId(process), processId);
    gLastId = processId;
    ++gCalls;
}

TEST_F(SecurityTest, ProcessCreationNotification) {
    EXPECT_EQ(PxRegisterProcessNotify(nullptr), STATUS_SUCCESS) << "nothing registered yet";
    gCalls = 0;
    ASSERT_EQ(PxRegisterProcessNotify(CountCreation), STATUS_SUCCESS);
    // If this call added a second registration, one new process would be counted twice and gCalls
    // would read 2 below.
    ASSERT_EQ(PxRegisterProcessNotify(CountCreation), STATUS_SUCCESS) << "a second call only swaps the callback";
    {
        PxTestUser user(54321, 0);
        EXPECT_EQ(gCalls.load(), 1);
        EXPECT_EQ(gLastId.load(), PsGetProcessId(user.Process));
    }
    ASSERT_EQ(PxRegisterProcessNotify(nullptr), STATUS_SUCCESS);
    { PxTestUser user(54322, 0); }
    EXPECT_EQ(gCalls.load(), 1) << "no calls after removal";
    // Asks the kernel itself to remove the routine. That it is not found shows that registering
    // null took the routine off, rather than merely dropping the callback behind it.
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(PxProcessNotify, TRUE), STATUS_PROCEDURE_NOT_FOUND);
}

TEST_F(SecurityTest, ProcessLookup) {
    PEPROCESS process = nullptr;
    ASSERT_EQ(PsLookupProcessByProcessId(PsGetProcessId(PsInitialSystemProcess), &process), STATUS_SUCCESS);
    EXPECT_EQ(process, PsInitialSystemProcess);
    ObDereferenceObject(process);
    HANDLE id = nullptr;
    {
        PxTestUser user(54321, 0);
        id = PsGetProcessId(user.Process);
        ASSERT_EQ(PsLookupProcessByProcessId(id, &process), STATUS_SUCCESS);
        EXPECT_EQ(process, user.Process);
        // A successful lookup adds a reference. Keeping this one would hold the process past the
        // end of the block, and the lookup below would still find it.
        ObDereferenceObject(process);
    }
    // process still holds the old pointer here, so the null check that follows shows that a failed
    // lookup clears its output.
    EXPECT_EQ(PsLookupProcessByProcessId(id, &process), STATUS_INVALID_CID) << "gone with its last reference";
    EXPECT_EQ(process, nullptr);
}

} // namespace
