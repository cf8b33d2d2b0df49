// Tokens from the real Linux identity. The user's SID is S-1-22-1-<uid> (the usual form
// for a Unix user); Administrators membership follows the machine's rule.
#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel32/objects.h"
#include "advapi32/privileges.h"
#include "processthreadsapi.h"
#include "securitybaseapi.h"
#include "shlobj.h"
#include "tvwin32/transport.h"

namespace tvwin32 {
namespace {

// A snapshot taken by OpenProcessToken: later changes of the user or of the state folder's owner
// do not reach a token already open. The shutdown privilege is not part of it, being kept for the
// whole process.
struct TokenObject : Object {
    TokenObject() : Object(ObjectKind::Token) {}
    uid_t Uid = 0;
    bool Administrator = false;
    ULONGLONG LogonId = 0;
};

// Lays out a binary SID: revision 1, the number of sub-authorities, six authority bytes with the
// highest first, then four bytes for each sub-authority. Only the last authority byte is filled,
// which is enough for values up to 255. MakeSid(22, {1, 1000}) gives the 16 bytes of
// S-1-22-1-1000.
std::vector<BYTE> MakeSid(BYTE authority, std::initializer_list<DWORD> subAuthorities) {
    std::vector<BYTE> sid(8 + 4 * subAuthorities.size());
    sid[0] = 1;
    sid[1] = (BYTE)subAuthorities.size();
    sid[7] = authority;
    size_t at = 8;
    for (DWORD sub : subAuthorities) {
        std::memcpy(&sid[at], &sub, 4);
        at += 4;
    }
    return sid;
}

const std::vector<BYTE> &AdministratorsSid() {
    static const std::vector<BYTE> sid = MakeSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
    return sid;
}

// Trusts the count in the second byte, so the SID must be non-null and well formed: a count of 2
// gives 8 + 4 * 2 = 16 bytes.
DWORD SidLength(PSID sid) {
    return 8 + 4 * static_cast<const BYTE *>(sid)[1];
}

// A missing state folder will be made by whoever starts the machine first: this user.
bool OwnsStateFolder(uid_t uid) {
    struct stat st;
    if (::stat(StateFolder().c_str(), &st) != 0)
        return true;
    return st.st_uid == uid;
}

// The one privilege known here, by the value LookupPrivilegeValueW gives it (Windows' own).
constexpr DWORD ShutdownPrivilegeLuid = 19;

// Every token of this process is the process's token: what one enables, all see.
std::atomic<bool> ShutdownEnabled{false};

} // namespace

// Starts out false for administrators too: the privilege has to be enabled through
// AdjustTokenPrivileges first.
bool ShutdownPrivilegeEnabled() {
    return ShutdownEnabled.load();
}

// Worked out anew on each call from the effective user, unlike the answer stored in a token.
bool CallerIsAdministrator() {
    uid_t uid = ::geteuid();
    return uid == 0 || OwnsStateFolder(uid);
}

} // namespace tvwin32

using namespace tvwin32;

extern "C" BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD, PHANDLE TokenHandle) {
    // Only the current process's own pseudo handle is accepted. A missing TokenHandle is reported
    // ahead of a wrong process.
    if (ProcessHandle != GetCurrentProcess() || !TokenHandle) {
        SetLastError(TokenHandle ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto token = std::make_shared<TokenObject>();
    token->Uid = ::geteuid();
    token->Administrator = CallerIsAdministrator();
    CallerInfo caller;
    // The fallback puts the user in the upper half and the Linux session in the lower: user 1000
    // in session 4242 gives 1000 * 2^32 + 4242. TokenStatistics splits the number into the same
    // halves.
    if (NT_SUCCESS(CurrentTransport()->QueryCaller(&caller)))
        token->LogonId = caller.LogonId;
    else // no machine: a session of our own making, stable for this user and Linux session
        token->LogonId = (ULONGLONG)token->Uid << 32 | (ULONG)::getsid(0);
    *TokenHandle = InsertHandle(token);
    return TRUE;
}

extern "C" BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD, BOOL, PHANDLE TokenHandle) {
    if (!ReferenceHandle(ThreadHandle))
        return FALSE;
    if (TokenHandle)
        *TokenHandle = nullptr;
    // Threads have no token of their own here. Callers commonly take this error as the sign to use
    // OpenProcessToken instead, so a bad thread handle is sorted out before it.
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
}

extern "C" BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                    LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
    auto token = ReferenceHandleAs<TokenObject>(TokenHandle, ObjectKind::Token);
    if (!token)
        return FALSE;
    if (!ReturnLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each class builds its answer here first, so the size report, the buffer check and the copy
    // below are shared by them.
    std::vector<BYTE> answer;
    switch (TokenInformationClass) {
    case TokenUser: {
        std::vector<BYTE> sid = MakeSid(22, {1, (DWORD)token->Uid});
        // The SID follows the structure in one block. Its pointer stays null for now, because the
        // final address is known only once the block is in the caller's buffer.
        answer.resize(sizeof(TOKEN_USER) + sid.size());
        std::memcpy(answer.data() + sizeof(TOKEN_USER), sid.data(), sid.size());
        break;
    }
    case TokenElevation: {
        TOKEN_ELEVATION elevation{token->Administrator ? 1u : 0u};
        answer.assign((BYTE *)&elevation, (BYTE *)&elevation + sizeof(elevation));
        break;
    }
    case TokenStatistics: {
        TOKEN_STATISTICS statistics{};
        // Made from the process id, so each token opened in this process reports the same id.
        statistics.TokenId = {(DWORD)::getpid(), 0};
        statistics.AuthenticationId = {(DWORD)token->LogonId, (LONG)(token->LogonId >> 32)};
        statistics.ExpirationTime.QuadPart = MAXLONGLONG;
        statistics.TokenType = TokenPrimary;
        statistics.GroupCount = token->Administrator ? 2 : 1;
        answer.assign((BYTE *)&statistics, (BYTE *)&statistics + sizeof(statistics));
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ReturnLength = (DWORD)answer.size();
    // The size has been stored by now, so a caller can ask with a null buffer first, allocate, and
    // call again.
    if (TokenInformationLength < answer.size() || !TokenInformation) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(TokenInformation, answer.data(), answer.size());
    if (TokenInformationClass == TokenUser) // the SID pointer points into the caller's buffer
        static_cast<TOKEN_USER *>(TokenInformation)->User.Sid = (BYTE *)TokenInformation + sizeof(TOKEN_USER);
    return TRUE;
}

extern "C" BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
    if (!SidToCheck || !IsMember) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool administrator;
    // A given token answers with what was recorded when it was opened; a null one has the current
    // state looked up.
    if (TokenHandle) {
        auto token = ReferenceHandleAs<TokenObject>(TokenHandle, ObjectKind::Token);
        if (!token)
            return FALSE;
        administrator = token->Administrator;
    } else {
        administrator = CallerIsAdministrator();
    }
    const std::vector<BYTE> &admins = AdministratorsSid();
    std::vector<BYTE> users = MakeSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
    DWORD length = SidLength(SidToCheck);
    // The lengths are compared first so that memcmp stays within both SIDs. Everyone belongs to
    // Users, while Administrators also needs the flag; a SID that matches neither gives FALSE in
    // *IsMember, and the call itself still succeeds.
    bool isAdmins = length == admins.size() && std::memcmp(SidToCheck, admins.data(), length) == 0;
    bool isUsers = length == users.size() && std::memcmp(SidToCheck, users.data(), length) == 0;
    *IsMember = isUsers || (isAdmins && administrator);
    return TRUE;
}

extern "C" BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                         DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                                         PSID *pSid) {
    // There are eight sub-authority parameters, so a larger count would read past the end of subs.
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    // Belongs to the caller, who gives it back through FreeSid. With a count of 2 the block has 16
    // bytes and s2 to s7 are ignored.
    auto *sid = new BYTE[8 + 4 * nSubAuthorityCount];
    sid[0] = 1;
    sid[1] = nSubAuthorityCount;
    std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
    std::memcpy(sid + 8, subs, 4 * nSubAuthorityCount);
    *pSid = sid;
    return TRUE;
}

extern "C" PVOID FreeSid(PSID pSid) {
    // Matches the new[] in AllocateAndInitializeSid, so only SIDs from there may come here; the
    // one GetTokenInformation returns lies inside the caller's own buffer.
    delete[] static_cast<BYTE *>(pSid);
    return nullptr;
}

extern "C" DWORD GetLengthSid(PSID pSid) {
    return SidLength(pSid);
}

extern "C" BOOL EqualSid(PSID pSid1, PSID pSid2) {
    // Equal lengths are required before the bytes are compared, so the comparison does not run
    // past the shorter SID.
    DWORD length = SidLength(pSid1);
    return length == SidLength(pSid2) && std::memcmp(pSid1, pSid2, length) == 0;
}

extern "C" BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
    if (!lpName || !lpLuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpSystemName && lpSystemName[0]) {
        SetLastError(ERROR_BAD_NETPATH);
        return FALSE;
    }
    // The name has to match exactly, including upper and lower case.
    if (std::u16string_view(lpName) != SE_SHUTDOWN_NAME) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    *lpLuid = LUID{ShutdownPrivilegeLuid, 0};
    return TRUE;
}

// Administrators hold the shutdown privilege; asking for one the token lacks changes
// nothing and reports ERROR_NOT_ALL_ASSIGNED with TRUE, as the system does.
extern "C" BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState, DWORD,
                                      PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    auto token = ReferenceHandleAs<TokenObject>(TokenHandle, ObjectKind::Token);
    if (!token)
        return FALSE;
    if (PreviousState || ReturnLength || (!DisableAllPrivileges && !NewState)) {
        SetLastError(ERROR_INVALID_PARAMETER); // the earlier state is not kept
        return FALSE;
    }
    // NewState is not looked at in this case and may be null.
    if (DisableAllPrivileges) {
        ShutdownEnabled = false;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    bool allAssigned = true;
    for (DWORD i = 0; i < NewState->PrivilegeCount; i++) {
        const LUID_AND_ATTRIBUTES &entry = NewState->Privileges[i];
        // An entry that cannot be granted is skipped and the following ones are still applied, so
        // a request may take effect in part.
        if (entry.Luid.LowPart != ShutdownPrivilegeLuid || entry.Luid.HighPart != 0 || !token->Administrator) {
            allAssigned = false;
            continue;
        }
        // An entry without the enabled bit switches the privilege off; if the list names it twice,
        // the last entry counts.
        ShutdownEnabled = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    // The last error is set on success as well, because TRUE is returned either way and only this
    // code tells whether everything was granted.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

extern "C" BOOL IsUserAnAdmin(void) {
    return CallerIsAdministrator() ? TRUE : FALSE;
}

extern "C" BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD *pSessionId) {
    if (dwProcessId != GetCurrentProcessId() || !pSessionId) {
        SetLastError(ERROR_INVALID_PARAMETER); // other processes are not ours to ask about
        return FALSE;
    }
    // Session 1 is the answer when the transport cannot tell who the caller is.
    CallerInfo caller;
    *pSessionId = NT_SUCCESS(CurrentTransport()->QueryCaller(&caller)) ? caller.SessionId : 1;
    return TRUE;
}
