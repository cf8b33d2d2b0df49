// Helpers of the security tests: descriptors from SDDL, ACE lists as text, and running
// code as a user of a logon session.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel_fixture.h"

constexpr ULONG SeTestTag = tvnt::MakePoolTag("SeTs");

inline UNICODE_STRING Wide(const std::u16string &text) {
    UNICODE_STRING s;
    s.Buffer = const_cast<PWSTR>(text.data());
    s.Length = s.MaximumLength = (USHORT)(text.size() * sizeof(WCHAR));
    return s;
}

inline PSECURITY_DESCRIPTOR FromSddl(const std::u16string &sddl) {
    UNICODE_STRING text = Wide(sddl);
    PSECURITY_DESCRIPTOR sd = nullptr;
    return NT_SUCCESS(SeSddlToSecurityDescriptor(&text, SeTestTag, &sd, nullptr)) ? sd : nullptr;
}

inline std::string SidText(PSID sid) {
    UNICODE_STRING text{};
    if (!NT_SUCCESS(RtlConvertSidToUnicodeString(&text, sid, TRUE)))
        return "?";
    std::string out(text.Buffer, text.Buffer + text.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&text);
    return out;
}

// "A;0x2;0x1f01ff;S-1-5-18" per entry, joined by spaces.
inline std::string AceList(PACL acl) {
    if (acl == nullptr)
        return "(null)";
    std::string out;
    for (ULONG i = 0; i < acl->AceCount; i++) {
        PVOID entry = nullptr;
        if (!NT_SUCCESS(RtlGetAce(acl, i, &entry)))
            return out + " (bad)";
        auto *ace = static_cast<PACCESS_ALLOWED_ACE>(entry);
        char head[64];
        const char *type = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE  ? "A"
                           : ace->Header.AceType == ACCESS_DENIED_ACE_TYPE ? "D"
                                                                           : "?";
        std::snprintf(head, sizeof head, "%s;0x%x;0x%x;", type, ace->Header.AceFlags, ace->Mask);
        if (!out.empty())
            out += ' ';
        out += head;
        out += SidText(&ace->SidStart);
    }
    return out;
}

inline std::string DaclOf(PSECURITY_DESCRIPTOR sd) {
    BOOLEAN present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!NT_SUCCESS(RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &defaulted)) || !present)
        return "(none)";
    return AceList(dacl);
}

// A logon session with one user process; the test thread can run inside it.
struct TestUser {
    LUID LogonId{};
    PEPROCESS Process = nullptr;

    TestUser(ULONG uid, ULONG session, bool administrator) {
        tvnt::LogonIdentity identity;
        identity.Uid = uid;
        identity.SessionId = session;
        identity.Administrator = administrator;
        EXPECT_EQ(tvnt::CreateLogonSession(identity, &LogonId), STATUS_SUCCESS);
        EXPECT_EQ(tvnt::CreateUserProcess(LogonId, &Process), STATUS_SUCCESS);
    }
    ~TestUser() {
        if (Process != nullptr)
            ObDereferenceObject(Process);
        tvnt::EndLogonSession(LogonId);
    }

    // Runs body on the calling thread as a thread of the user's process.
    void Run(const std::function<void()> &body) {
        ASSERT_EQ(tvnt::EnterUserProcess(Process), STATUS_SUCCESS);
        body();
        tvnt::LeaveUserProcess();
    }
};
