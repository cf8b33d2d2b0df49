// Building a device's DACL the way the engine does: read the object's DACL, copy its
// allowed and denied entries into a new ACL, append one entry, set it on the object.
#include <vector>

#include "se_test_support.h"

namespace {

// Checks what an object's DACL holds after entries are appended by reading it, rebuilding it and
// setting it back. Each table row makes a fresh process object, may give it a descriptor parsed
// from SDDL, runs AddEntry once per addition and compares the text from ObjectDacl with the
// expected string at the same index. AddEntry reads the object's DACL anew on each call, so a
// later addition builds on what an earlier one stored.
class DaclTest : public KernelTest {};

struct Addition {
    ULONG Flags; // bit 3 allowed, bit 2 denied, bits 0-1 inheritance
    ACCESS_MASK Mask;
    const char *Sid; // "WD", "user"
};

// The engine's step, on platform routines only.
NTSTATUS AddEntry(PVOID object, const Addition &add, PSID sid) {
    PSECURITY_DESCRIPTOR kept = nullptr;
    BOOLEAN allocated = FALSE;
    NTSTATUS status = ObGetObjectSecurity(object, &kept, &allocated);
    if (!NT_SUCCESS(status))
        return status;
    SECURITY_INFORMATION information = DACL_SECURITY_INFORMATION;
    ULONG length = 0;
    // Without a buffer the query only reports the size needed, so "too small" is the expected
    // answer here, also for an object that has no descriptor.
    status = SeQuerySecurityDescriptorInfo(&information, nullptr, &length, &kept);
    EXPECT_EQ(status, STATUS_BUFFER_TOO_SMALL);
    std::vector<UCHAR> copy(length + 40);
    length = (ULONG)copy.size();
    status = SeQuerySecurityDescriptorInfo(&information, copy.data(), &length, &kept);
    // The copy stands on its own from here, so the reference goes back before the status is looked
    // at and is released on both paths.
    ObReleaseObjectSecurity(kept, allocated);
    if (!NT_SUCCESS(status))
        return status;

    BOOLEAN present = FALSE, defaulted = FALSE;
    PACL old = nullptr;
    RtlGetDaclSecurityDescriptor(copy.data(), &present, &old, &defaulted);
    // Without a DACL the pointer means nothing; null makes the copy loop below run zero times.
    if (!present)
        old = nullptr;
    // Only the DACL was asked for, so whatever follows the relative header is the old ACL. The
    // extra 16 bytes are the 8-byte ACL header, needed when there was no old ACL, and the 8 bytes
    // of header and mask before an entry's SID. A 28-byte SID alone gives 44.
    ULONG size = RtlLengthSecurityDescriptor(copy.data()) - sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    size += RtlLengthSid(sid) + 16;
    // One block holds the absolute descriptor in its first 40 bytes and the ACL behind it; adding
    // 3 before dividing rounds up to whole ULONGs.
    std::vector<ULONG> block((size + 80 + 3) / 4);
    auto *sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(block.data());
    auto *acl = reinterpret_cast<PACL>(reinterpret_cast<PUCHAR>(block.data()) + 40);
    RtlCreateSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION);
    EXPECT_EQ(RtlCreateAcl(acl, size, ACL_REVISION), STATUS_SUCCESS);
    // Entries that are neither allowed nor denied match no branch and are left out, which is how
    // the audit entry disappears.
    for (ULONG i = 0; old != nullptr && i < old->AceCount; i++) {
        PVOID entry = nullptr;
        RtlGetAce(old, i, &entry);
        auto *ace = static_cast<PACCESS_ALLOWED_ACE>(entry);
        // Allowed entries are added without their flags: in "deny goes last" the OI entry comes
        // out as 0x0, while the denied CI entry keeps 0x2.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
            EXPECT_EQ(RtlAddAccessAllowedAce(acl, old->AclRevision, ace->Mask, &ace->SidStart), STATUS_SUCCESS);
        } else if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE) {
            EXPECT_EQ(RtlAddAccessAllowedAceEx(acl, old->AclRevision, ace->Header.AceFlags, ace->Mask, &ace->SidStart),
                      STATUS_SUCCESS);
            // Allowed and denied entries share one layout, so changing the type byte of the entry
            // just added is enough.
            PVOID added = nullptr;
            RtlGetAce(acl, acl->AceCount - 1, &added);
            static_cast<PACE_HEADER>(added)->AceType = ACCESS_DENIED_ACE_TYPE;
        }
    }
    EXPECT_EQ(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, add.Flags & 3, add.Mask, sid), STATUS_SUCCESS);
    // Only bit 3 decides: Flags 4 becomes a denied entry, while 8 | 3 stays allowed with
    // inheritance flags 3.
    if (!(add.Flags & 8)) {
        PVOID added = nullptr;
        RtlGetAce(acl, acl->AceCount - 1, &added);
        static_cast<PACE_HEADER>(added)->AceType = ACCESS_DENIED_ACE_TYPE;
    }
    // The absolute descriptor points at the ACL rather than holding it, so block must live until
    // the set call returns.
    RtlSetDaclSecurityDescriptor(sd, TRUE, acl, FALSE);
    return ObSetSecurityObjectByPointer(object, DACL_SECURITY_INFORMATION, sd);
}

std::string ObjectDacl(PVOID object) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    BOOLEAN allocated = FALSE;
    EXPECT_EQ(ObGetObjectSecurity(object, &sd, &allocated), STATUS_SUCCESS);
    std::string text = sd != nullptr ? DaclOf(sd) : "(no descriptor)";
    ObReleaseObjectSecurity(sd, allocated);
    return text;
}

struct Case {
    const char *Name;
    std::u16string Sddl; // empty: the object has no descriptor
    bool AuditEntry;     // turn the first entry into an audit entry first
    std::vector<Addition> Additions;
};

TEST_F(DaclTest, EngineAdditionsGiveTheseEntries) {
    TestUser owner(1001, 1, false);
    UCHAR userSid[SECURITY_MAX_SID_SIZE];
    ASSERT_EQ(tvnt::BuildUserSid(1001, userSid, sizeof userSid), STATUS_SUCCESS);
    std::string user = SidText(userSid);
    const std::string base = "A;0x0;0x10000000;S-1-5-18 A;0x0;0x10000000;S-1-5-32-544 A;0x0;0x120088;S-1-5-32-545";
    const std::u16string volume = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120088;;;BU)";
    const Case cases[] = {
        {"creator gets full access", volume, false, {{8, 0x1F01FF, "user"}}},
        {"everyone gets execute", volume, false, {{8, 0x1200A0, "WD"}}},
        {"deny goes last", u"D:(D;CI;FW;;;WD)(A;OI;GA;;;SY)", false, {{4, 0x1F01FF, "user"}}},
        {"inherit bits of the new entry kept", volume, false, {{8 | 3, 0x1F01FF, "user"}}},
        {"audit entry dropped", volume, true, {{8, 0x1200A0, "WD"}}},
        {"no descriptor", u"", false, {{8, 0x1F01FF, "user"}}},
        {"two additions in order", volume, false, {{8, 0x1200A0, "WD"}, {4, 0x2, "user"}}},
    };
    // Paired with cases by index, so a new case needs its string at the same position. Generic
    // masks such as 0x10000000 are expected back unmapped.
    const std::string expected[] = {
        base + " A;0x0;0x1f01ff;" + user,
        base + " A;0x0;0x1200a0;S-1-1-0",
        "D;0x2;0x120116;S-1-1-0 A;0x0;0x10000000;S-1-5-18 D;0x0;0x1f01ff;" + user,
        base + " A;0x3;0x1f01ff;" + user,
        "A;0x0;0x10000000;S-1-5-32-544 A;0x0;0x120088;S-1-5-32-545 A;0x0;0x1200a0;S-1-1-0",
        "A;0x0;0x1f01ff;" + user,
        base + " A;0x0;0x1200a0;S-1-1-0 D;0x0;0x2;" + user,
    };
    for (SIZE_T i = 0; i < RTL_NUMBER_OF(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.Name);
        PEPROCESS object = nullptr; // any object carries a descriptor; a process is one tests can make
        ASSERT_EQ(tvnt::CreateUserProcess(owner.LogonId, &object), STATUS_SUCCESS);
        if (!c.Sddl.empty()) {
            PSECURITY_DESCRIPTOR sd = FromSddl(c.Sddl);
            ASSERT_NE(sd, nullptr);
            // The SDDL parser refuses AU entries in a DACL, so the audit entry is made by retyping
            // a parsed one.
            if (c.AuditEntry) {
                PACL dacl = nullptr;
                BOOLEAN present, defaulted;
                RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &defaulted);
                PVOID first = nullptr;
                RtlGetAce(dacl, 0, &first);
                static_cast<PACE_HEADER>(first)->AceType = SYSTEM_AUDIT_ACE_TYPE;
            }
            ASSERT_EQ(ObSetSecurityObjectByPointer(object, DACL_SECURITY_INFORMATION, sd), STATUS_SUCCESS);
            ExFreePoolWithTag(sd, SeTestTag);
        }
        for (const Addition &add : c.Additions) {
            PSID sid = std::string(add.Sid) == "WD" ? SeExports->SeWorldSid : (PSID)userSid;
            ASSERT_EQ(AddEntry(object, add, sid), STATUS_SUCCESS);
        }
        EXPECT_EQ(ObjectDacl(object), expected[i]);
        ObDereferenceObject(object);
    }
}

} // namespace
