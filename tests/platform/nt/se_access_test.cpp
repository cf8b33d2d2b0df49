// Access checks: who may open the control device and a per-user volume device, with
// generic rights mapped through the file mapping, and the rules of DACL evaluation.
#include "se_test_support.h"

namespace {

class AccessTest : public KernelTest {};

constexpr ACCESS_MASK FileAll = 0x1F01FF;
// Both are bits that the users' entry in the volume descriptor grants, so this request needs no
// rights to the data.
constexpr ACCESS_MASK ReadAttributesSync = 0x80 | SYNCHRONIZE;
// No expected mask has every bit set, so this value can stand for a refusal in the same column as
// granted masks.
constexpr ACCESS_MASK Denied = 0xFFFFFFFF;

// Checks desired against sd as the calling thread's subject, in UserMode.
ACCESS_MASK Check(PSECURITY_DESCRIPTOR sd, ACCESS_MASK desired, KPROCESSOR_MODE mode = UserMode) {
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    // The context is locked because SeAccessCheck is told TRUE, that the caller holds the lock.
    // Unlocking and releasing follow in that order, before the result is judged.
    SeLockSubjectContext(&subject);
    ACCESS_MASK granted = 0;
    // STATUS_PENDING counts as success for NT_SUCCESS, so a refusal that left status unwritten
    // would fail the comparison with ok.
    NTSTATUS status = STATUS_PENDING;
    PPRIVILEGE_SET privileges = nullptr;
    BOOLEAN ok = SeAccessCheck(sd, &subject, TRUE, desired, 0, &privileges, IoGetFileObjectGenericMapping(), mode,
                               &granted, &status);
    SeUnlockSubjectContext(&subject);
    SeReleaseSubjectContext(&subject);
    EXPECT_EQ(ok != FALSE, NT_SUCCESS(status));
    if (ok)
        return granted;
    // Denied therefore means exactly STATUS_ACCESS_DENIED. A test that expects another refusal has
    // to call SeAccessCheck itself.
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
    return Denied;
}

// The volume device of user 1001: the engine's descriptor plus full access for its creator.
PSECURITY_DESCRIPTOR PerUserDescriptor() {
    UCHAR sid[SECURITY_MAX_SID_SIZE];
    tvnt::BuildUserSid(1001, sid, sizeof sid);
    // 0x120088 lets ordinary users read attributes and extended attributes, read the descriptor
    // and synchronize, but lacks 0x1, reading data. The creator's entry names the SID, so it holds
    // for that user alone.
    std::string text = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120088;;;BU)(A;;FA;;;" + SidText(sid) + ")";
    // The text is plain ASCII, so widening it character by character is enough. The caller frees
    // the descriptor with SeTestTag.
    return FromSddl(std::u16string(text.begin(), text.end()));
}

TEST_F(AccessTest, DeviceOpenMatrix) {
    // The second argument is the session. user and userElsewhere share the SID made from 1001 and
    // differ just in session, which must not change the result.
    TestUser admin(1000, 1, true), user(1001, 1, false), userElsewhere(1001, 2, false), other(1002, 1, false);
    PSECURITY_DESCRIPTOR control = FromSddl(u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;BU)");
    PSECURITY_DESCRIPTOR volume = PerUserDescriptor();
    ASSERT_NE(control, nullptr);
    ASSERT_NE(volume, nullptr);
    TestUser *nobody = nullptr; // SYSTEM: the test thread in the System process
    // GENERIC_READ maps to 0x120089 and GENERIC_WRITE to 0x120116, together 0x12019F. For the
    // other user a read of the volume fails as a whole, since bit 0x1 is missing from 0x120088,
    // while MAXIMUM_ALLOWED returns just what the entries give.
    struct Row {
        const char *Name;
        TestUser *Who;
        PSECURITY_DESCRIPTOR Sd;
        ACCESS_MASK Desired;
        ACCESS_MASK Expected;
    } rows[] = {
        {"admin control read-write", &admin, control, GENERIC_READ | GENERIC_WRITE, 0x12019F},
        {"user control read-write", &user, control, GENERIC_READ | GENERIC_WRITE, 0x12019F},
        {"other user control all", &other, control, GENERIC_ALL, FileAll},
        {"SYSTEM control maximum", nobody, control, MAXIMUM_ALLOWED, FileAll},
        {"admin volume all", &admin, volume, GENERIC_ALL, FileAll},
        {"creator volume all", &user, volume, GENERIC_ALL, FileAll},
        {"creator other session volume all", &userElsewhere, volume, GENERIC_ALL, FileAll},
        {"other user volume read", &other, volume, GENERIC_READ, Denied},
        {"other user volume attributes", &other, volume, ReadAttributesSync, ReadAttributesSync},
        {"other user volume maximum", &other, volume, MAXIMUM_ALLOWED, 0x120088},
        {"other user volume delete", &other, volume, DELETE, Denied},
        {"SYSTEM volume write", nobody, volume, GENERIC_WRITE, 0x120116},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        // Check captures the subject of the calling thread, so it must run inside Run to be judged
        // as that user; without a user it runs directly on the test thread.
        if (row.Who == nullptr)
            EXPECT_EQ(Check(row.Sd, row.Desired), row.Expected);
        else
            row.Who->Run([&] { EXPECT_EQ(Check(row.Sd, row.Desired), row.Expected); });
    }
    // Kernel-mode requests are not checked.
    other.Run([&] { EXPECT_EQ(Check(volume, GENERIC_READ, KernelMode), 0x120089u); });
    ExFreePoolWithTag(control, SeTestTag);
    ExFreePoolWithTag(volume, SeTestTag);
}

TEST_F(AccessTest, EvaluationRules) {
    TestUser user(1001, 1, false);
    UCHAR sid[SECURITY_MAX_SID_SIZE];
    tvnt::BuildUserSid(1001, sid, sizeof sid);
    std::string me = SidText(sid);
    struct Row {
        const char *Name;
        // Kept narrow so that the SID text can be joined in; it is widened just before parsing.
        std::string Sddl;
        // FW is 0x120116 and shares READ_CONTROL and SYNCHRONIZE (0x120000) with a generic read,
        // 0x120089, so denying writes refuses that read too. 0x1 | 0x80 has no bit in common with
        // it and passes.
        ACCESS_MASK Desired;
        // A missing DACL grants everything, an empty one nothing except the owner's READ_CONTROL
        // and WRITE_DAC. Entries count in order: a bit already granted is not lost to a later
        // deny. Rights from several entries add up, so 0x1 from IU and 0x2 from AU satisfy 0x3.
        ACCESS_MASK Expected;
    } rows[] = {
        {"no DACL grants all", "O:BA", GENERIC_ALL, FileAll},
        {"no DACL maximum", "", MAXIMUM_ALLOWED, FileAll},
        {"empty DACL denies", "D:", READ_CONTROL, Denied},
        {"owner keeps read-control and write-dac", "O:" + me + "D:", READ_CONTROL | WRITE_DAC,
         READ_CONTROL | WRITE_DAC},
        {"owner gets no more", "O:" + me + "D:", WRITE_OWNER, Denied},
        {"deny first wins", "D:(D;;FW;;;BU)(A;;FA;;;WD)", GENERIC_WRITE, Denied},
        {"deny first leaves the rest", "D:(D;;FW;;;BU)(A;;FA;;;WD)", 0x1 | 0x80, 0x81},
        {"deny shares the standard rights", "D:(D;;FW;;;BU)(A;;FA;;;WD)", GENERIC_READ, Denied},
        {"allow before deny wins", "D:(A;;FA;;;WD)(D;;FW;;;BU)", GENERIC_WRITE, 0x120116},
        {"maximum minus denied", "D:(D;;0x2;;;" + me + ")(A;;FA;;;WD)", MAXIMUM_ALLOWED, FileAll & ~0x2},
        {"inherit-only entry ignored", "D:(A;IO;FA;;;WD)", GENERIC_READ, Denied},
        {"entries add up", "D:(A;;0x1;;;IU)(A;;0x2;;;AU)", 0x3, 0x3},
        {"group not held", "D:(A;;FA;;;BA)", GENERIC_READ, Denied},
    };
    user.Run([&] {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.Name);
            PSECURITY_DESCRIPTOR sd = FromSddl(std::u16string(row.Sddl.begin(), row.Sddl.end()));
            // ASSERT returns from the lambda only, so a descriptor that fails to parse ends the
            // remaining rows but still lets Run finish.
            ASSERT_NE(sd, nullptr);
            EXPECT_EQ(Check(sd, row.Desired), row.Expected);
            ExFreePoolWithTag(sd, SeTestTag);
        }
    });
}

TEST_F(AccessTest, ImpersonationDecidesAndNeedsItsLevel) {
    TestUser admin(1000, 1, true), other(1002, 1, false);
    PSECURITY_DESCRIPTOR sd = FromSddl(u"D:(A;;FA;;;BA)");
    PACCESS_TOKEN client = nullptr, identify = nullptr;
    // Both tokens belong to the same administrator logon and differ just in level, so the
    // different results below come from the level.
    ASSERT_EQ(tvnt::CreateLogonToken(admin.LogonId, TokenImpersonation, SecurityImpersonation, &client),
              STATUS_SUCCESS);
    ASSERT_EQ(tvnt::CreateLogonToken(admin.LogonId, TokenImpersonation, SecurityIdentification, &identify),
              STATUS_SUCCESS);
    other.Run([&] {
        EXPECT_EQ(Check(sd, GENERIC_READ), Denied);
        ASSERT_EQ(PsImpersonateClient(PsGetCurrentThread(), client, FALSE, FALSE, SecurityImpersonation),
                  STATUS_SUCCESS);
        // The client token now decides instead of the thread's own user, who was refused the same
        // request a moment ago.
        EXPECT_EQ(Check(sd, GENERIC_READ), 0x120089u);
        // This replaces the first impersonation without a revert in between.
        ASSERT_EQ(PsImpersonateClient(PsGetCurrentThread(), identify, FALSE, FALSE, SecurityIdentification),
                  STATUS_SUCCESS);
        // Check accepts STATUS_ACCESS_DENIED alone, so the call is made directly here. The context
        // is not locked, hence the FALSE.
        SECURITY_SUBJECT_CONTEXT subject;
        SeCaptureSubjectContext(&subject);
        // granted and status start with the opposite of what is expected, 1 and success, which
        // shows that the refusal writes both.
        ACCESS_MASK granted = 1;
        NTSTATUS status = 0;
        EXPECT_FALSE(SeAccessCheck(sd, &subject, FALSE, GENERIC_READ, 0, nullptr, IoGetFileObjectGenericMapping(),
                                   UserMode, &granted, &status));
        EXPECT_EQ(status, STATUS_BAD_IMPERSONATION_LEVEL);
        EXPECT_EQ(granted, 0u);
        SeReleaseSubjectContext(&subject);
        // The last check needs this revert: it must see the other user's own token again and be
        // refused.
        PsRevertToSelf();
        EXPECT_EQ(Check(sd, GENERIC_READ), Denied);
    });
    ObDereferenceObject(client);
    ObDereferenceObject(identify);
    ExFreePoolWithTag(sd, SeTestTag);
}

TEST_F(AccessTest, AccessStateCarriesTheCaller) {
    TestUser user(1001, 1, false);
    user.Run([&] {
        ACCESS_STATE state;
        ASSERT_EQ(SeCreateAccessState(&state, nullptr, GENERIC_READ, IoGetFileObjectGenericMapping()), STATUS_SUCCESS);
        // The generic right is already mapped when the state is created, so later checks work with
        // file rights.
        EXPECT_EQ(state.RemainingDesiredAccess, 0x120089u);
        // The thread does not impersonate, so there is no client token and the user is found in
        // the primary one.
        EXPECT_EQ(state.SubjectSecurityContext.ClientToken, nullptr);
        ASSERT_NE(state.SubjectSecurityContext.PrimaryToken, nullptr);
        EXPECT_FALSE(SeTokenIsAdmin(state.SubjectSecurityContext.PrimaryToken));
        // Gives back the tokens captured in the state, so they must not be used after this.
        SeDeleteAccessState(&state);
    });
}

} // namespace
