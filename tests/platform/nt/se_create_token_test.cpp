// Tokens made by drivers for a user given only by SID: what they hold, the requests
// refused, and a system thread that impersonates one opening host files with that user's
// rights.
#include <sys/stat.h>

#include "fs_test_support.h"
#include "se_test_support.h"

namespace {

constexpr ULONG Uid = 4242;
// SE_GROUP_OWNER is left out, so a group with these attributes is in the token but cannot be its
// owner; one of the refused requests relies on that.
constexpr ULONG Enabled = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

// Every part of a ZwCreateToken request, filled for an ordinary user; tests change a part.
struct TokenRequest {
    // User, Owner, Primary and the DACL entry are built from these bytes, and the first three keep
    // pointing into them, so the request must live until the token is created.
    UCHAR UserSid[SECURITY_MAX_SID_SIZE] = {};
    UCHAR DaclBytes[128] = {};
    TOKEN_USER User = {};
    // TOKEN_GROUPS declares an array of one entry. This struct has the same layout with room for
    // two and is cast when passed on.
    struct {
        ULONG GroupCount;
        SID_AND_ATTRIBUTES Groups[2];
    } Groups = {};
    TOKEN_PRIVILEGES Privileges = {};
    TOKEN_OWNER Owner = {};
    TOKEN_PRIMARY_GROUP Primary = {};
    TOKEN_DEFAULT_DACL Dacl = {};
    // The name is eight characters padded with blanks, with no terminator.
    TOKEN_SOURCE Source = {{'T', 'e', 's', 't', ' ', ' ', ' ', ' '}, {7, 0}};
    // The request reaches this through the pointer in Attributes, so a test may change the level
    // after construction, as long as it does so before creating the token.
    SECURITY_QUALITY_OF_SERVICE Quality = {sizeof(SECURITY_QUALITY_OF_SERVICE), SecurityImpersonation,
                                           SECURITY_STATIC_TRACKING, FALSE};
    OBJECT_ATTRIBUTES Attributes = {};
    LUID Logon = SYSTEM_LUID;
    LARGE_INTEGER Expiration = {};
    TOKEN_TYPE Type = TokenImpersonation;

    explicit TokenRequest(ULONG uid) {
        // The SID comes first because the fields below refer to it. EXPECT is used since ASSERT
        // returns from its function, which a constructor does not allow.
        EXPECT_EQ(tvnt::BuildUserSid(uid, UserSid, sizeof UserSid), STATUS_SUCCESS);
        // The user's attributes must be 0; a group flag here is refused with
        // STATUS_INVALID_PARAMETER.
        User.User = {UserSid, 0};
        Groups.GroupCount = 2;
        Groups.Groups[0] = {SeExports->SeWorldSid, Enabled};
        Groups.Groups[1] = {SeExports->SeAliasUsersSid, Enabled};
        Privileges.PrivilegeCount = 1;
        Privileges.Privileges[0] = {SeExports->SeChangeNotifyPrivilege, SE_PRIVILEGE_ENABLED};
        Owner.Owner = UserSid;
        Primary.PrimaryGroup = UserSid;
        auto *acl = reinterpret_cast<PACL>(DaclBytes);
        // Writes the header with the size of the whole block, which has to be there before an
        // entry can be added.
        EXPECT_EQ(RtlCreateAcl(acl, sizeof DaclBytes, ACL_REVISION), STATUS_SUCCESS);
        EXPECT_EQ(RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, UserSid), STATUS_SUCCESS);
        Dacl.DefaultDacl = acl;
        InitializeObjectAttributes(&Attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        // InitializeObjectAttributes sets this pointer to null, so it has to be assigned
        // afterwards. Without it an impersonation token has no level and is refused.
        Attributes.SecurityQualityOfService = &Quality;
        Expiration.QuadPart = 0x123456789LL;
    }
    // A copy would hold pointers into the first object's SID, DACL and quality of service.
    TokenRequest(const TokenRequest &) = delete;
    TokenRequest &operator=(const TokenRequest &) = delete;

    NTSTATUS Create(HANDLE *handle, bool callerMode = false) {
        // The Zw entry makes the request as the kernel, while the Nt entry keeps the mode the
        // thread was called in. On a user's thread the same request is therefore refused through
        // one and accepted through the other.
        auto create = callerMode ? NtCreateToken : ZwCreateToken;
        return create(handle, TOKEN_ALL_ACCESS, &Attributes, Type, &Logon, &Expiration, &User,
                      reinterpret_cast<PTOKEN_GROUPS>(&Groups), &Privileges, &Owner, &Primary, &Dacl, &Source);
    }
    // The token object itself (referenced), or null.
    PACCESS_TOKEN CreateObject() {
        HANDLE handle = nullptr;
        if (!NT_SUCCESS(Create(&handle)))
            return nullptr;
        PVOID token = nullptr;
        // The reference is taken before the handle is closed, so the token outlives the handle.
        // The caller has to drop it with ObDereferenceObject.
        EXPECT_EQ(ObReferenceObjectByHandle(handle, TOKEN_QUERY, *SeTokenObjectType, KernelMode, &token, nullptr),
                  STATUS_SUCCESS);
        ZwClose(handle);
        return token;
    }
};

template <typename T> T *Query(PACCESS_TOKEN token, TOKEN_INFORMATION_CLASS which, PVOID *block) {
    *block = nullptr;
    // The call allocates the block and the returned pointer leads into it, so the caller reads
    // first and then frees it with ExFreePool before reusing the variable. After a failed query
    // the pointer is normally still null from the line above.
    EXPECT_EQ(SeQueryInformationToken(token, which, block), STATUS_SUCCESS) << which;
    return static_cast<T *>(*block);
}

class CreateTokenTest : public KernelTest {};

TEST_F(CreateTokenTest, TheTokenHoldsWhatWasAsked) {
    TokenRequest request(Uid);
    PACCESS_TOKEN token = request.CreateObject();
    ASSERT_NE(token, nullptr);
    PVOID block = nullptr;
    EXPECT_EQ(SidText(Query<TOKEN_USER>(token, TokenUser, &block)->User.Sid), SidText(request.UserSid));
    ExFreePool(block);
    auto *groups = Query<TOKEN_GROUPS>(token, TokenGroups, &block);
    ASSERT_EQ(groups->GroupCount, 2u);
    // Goes by byte offset because the declared array has one element, and entries[1] would lie
    // outside it.
    auto *entries =
        reinterpret_cast<PSID_AND_ATTRIBUTES>(reinterpret_cast<PUCHAR>(groups) + FIELD_OFFSET(TOKEN_GROUPS, Groups));
    // World and then Users, in the order they were requested.
    EXPECT_EQ(SidText(entries[0].Sid) + " " + SidText(entries[1].Sid), "S-1-1-0 S-1-5-32-545");
    EXPECT_EQ(entries[1].Attributes, Enabled);
    ExFreePool(block);
    EXPECT_EQ(SidText(Query<TOKEN_OWNER>(token, TokenOwner, &block)->Owner), SidText(request.UserSid));
    ExFreePool(block);
    EXPECT_EQ(SidText(Query<TOKEN_PRIMARY_GROUP>(token, TokenPrimaryGroup, &block)->PrimaryGroup),
              SidText(request.UserSid));
    ExFreePool(block);
    // 0x10000000 is GENERIC_ALL: the default DACL keeps the generic right as given, not mapped to
    // the rights of some object type.
    EXPECT_EQ(AceList(Query<TOKEN_DEFAULT_DACL>(token, TokenDefaultDacl, &block)->DefaultDacl),
              "A;0x0;0x10000000;" + SidText(request.UserSid));
    ExFreePool(block);
    auto *source = Query<TOKEN_SOURCE>(token, TokenSource, &block);
    // Built with an explicit length, since the name has no terminator and its blanks belong to it.
    EXPECT_EQ(std::string(source->SourceName, TOKEN_SOURCE_LENGTH), "Test    ");
    EXPECT_EQ(source->SourceIdentifier.LowPart, 7u);
    ExFreePool(block);
    auto *statistics = Query<TOKEN_STATISTICS>(token, TokenStatistics, &block);
    // 0x3E7 is the low part of SYSTEM_LUID, the session a request names unless a test changes it.
    EXPECT_EQ(statistics->AuthenticationId.LowPart, 0x3E7u);
    EXPECT_EQ(statistics->ExpirationTime.QuadPart, 0x123456789LL);
    EXPECT_EQ(statistics->PrivilegeCount, 1u);
    ExFreePool(block);
    EXPECT_EQ(SeTokenType(token), TokenImpersonation);
    EXPECT_EQ(SeTokenImpersonationLevel(token), SecurityImpersonation);
    EXPECT_FALSE(SeTokenIsAdmin(token));
    ObDereferenceObject(token);

    // A primary token in a user's logon session, without a default DACL: it takes the
    // session's id, and keeps the session until it goes.
    TestUser user(Uid, 3, false);
    TokenRequest primary(Uid);
    primary.Type = TokenPrimary;
    primary.Logon = user.LogonId;
    // Only the pointer inside is cleared; the structure is still passed. The query below succeeds
    // as well and returns a null DACL in its block.
    primary.Dacl.DefaultDacl = nullptr;
    token = primary.CreateObject();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(SeTokenType(token), TokenPrimary);
    ULONG session = 0;
    EXPECT_EQ(SeQuerySessionIdToken(token, &session), STATUS_SUCCESS);
    // The request has no field for a session id, so the 3 can come only from the logon session of
    // the TestUser.
    EXPECT_EQ(session, 3u);
    EXPECT_EQ(Query<TOKEN_DEFAULT_DACL>(token, TokenDefaultDacl, &block)->DefaultDacl, nullptr);
    ExFreePool(block);
    ObDereferenceObject(token);
}

TEST_F(CreateTokenTest, RefusedRequestsMakeNothing) {
    UCHAR badSid[12] = {9, 1}; // revision 9
    UCHAR badAcl[8] = {9};     // revision 9
    // A valid SID that is neither the user nor one of the groups, so a refusal is about membership
    // and not about its form.
    UCHAR otherSid[SECURITY_MAX_SID_SIZE];
    ASSERT_EQ(tvnt::BuildUserSid(Uid + 1, otherSid, sizeof otherSid), STATUS_SUCCESS);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Token");
    struct Case {
        const char *Name;
        // Spoils one part of a request that is otherwise valid, so the status can be put down to
        // that part. Some of these functions hold references to the locals above.
        std::function<void(TokenRequest &)> Change;
        NTSTATUS Status;
    };
    // The two owner cases fail for different reasons: otherSid is not in the token at all, while
    // World is there but without SE_GROUP_OWNER. Token type 3 lies just past TokenPrimary (1) and
    // TokenImpersonation (2).
    const Case cases[] = {
        {"not a token type", [](TokenRequest &r) { r.Type = (TOKEN_TYPE)3; }, STATUS_BAD_TOKEN_TYPE},
        {"impersonation without a level", [](TokenRequest &r) { r.Attributes.SecurityQualityOfService = nullptr; },
         STATUS_BAD_IMPERSONATION_LEVEL},
        {"a named token", [&](TokenRequest &r) { r.Attributes.ObjectName = &name; }, STATUS_INVALID_PARAMETER},
        {"an invalid user SID", [&](TokenRequest &r) { r.User.User.Sid = badSid; }, STATUS_INVALID_SID},
        {"user attributes", [](TokenRequest &r) { r.User.User.Attributes = SE_GROUP_ENABLED; },
         STATUS_INVALID_PARAMETER},
        {"an invalid group SID", [&](TokenRequest &r) { r.Groups.Groups[1].Sid = badSid; }, STATUS_INVALID_SID},
        {"unknown group attributes", [](TokenRequest &r) { r.Groups.Groups[0].Attributes = 0x100; },
         STATUS_INVALID_PARAMETER},
        {"an unknown privilege",
         [](TokenRequest &r) {
             r.Privileges.Privileges[0].Luid = {99, 0};
         },
         STATUS_NO_SUCH_PRIVILEGE},
        {"an owner outside the token", [&](TokenRequest &r) { r.Owner.Owner = otherSid; }, STATUS_INVALID_OWNER},
        {"an owner group not marked as one", [](TokenRequest &r) { r.Owner.Owner = SeExports->SeWorldSid; },
         STATUS_INVALID_OWNER},
        {"a primary group outside the token", [&](TokenRequest &r) { r.Primary.PrimaryGroup = otherSid; },
         STATUS_INVALID_PRIMARY_GROUP},
        {"an invalid default DACL", [&](TokenRequest &r) { r.Dacl.DefaultDacl = reinterpret_cast<PACL>(badAcl); },
         STATUS_INVALID_ACL},
        {"no such logon session",
         [](TokenRequest &r) {
             r.Logon = {0x7FFFFFF0, 0x7FFF};
         },
         STATUS_NO_SUCH_LOGON_SESSION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Built anew for every case, so one change does not carry over into the next.
        TokenRequest request(Uid);
        c.Change(request);
        // Starts with a value other than null, so the check after the call shows that a refused
        // request clears the handle.
        HANDLE handle = reinterpret_cast<HANDLE>(1);
        EXPECT_EQ(request.Create(&handle), c.Status);
        EXPECT_EQ(handle, nullptr);
    }

    // No user process makes tokens; a driver's own request on a user's thread may.
    TestUser user(Uid, 1, false);
    user.Run([] {
        TokenRequest request(Uid);
        HANDLE handle = nullptr;
        // Asked in user mode, the request needs a privilege this user lacks. Nothing else differs
        // from the call below, which goes through the Zw entry and succeeds.
        EXPECT_EQ(request.Create(&handle, true), STATUS_PRIVILEGE_NOT_HELD);
        EXPECT_EQ(handle, nullptr);
        ASSERT_EQ(request.Create(&handle), STATUS_SUCCESS);
        ZwClose(handle);
    });
    TokenRequest request(Uid);
    HANDLE handle = nullptr;
    ASSERT_EQ(request.Create(&handle, true), STATUS_SUCCESS) << "a kernel caller's own mode is KernelMode";
    ZwClose(handle);
}

class ImpersonatedOpenTest : public fs_test::HostVolume {};

// A system thread acting as a stored user opens host files with that user's rights
// (files of root: 0600 shut, 0644 readable), then with its own again after reverting.
TEST_F(ImpersonatedOpenTest, CheckedOpensUseTheImpersonatedUser) {
    WriteHostFile("private", "secret");
    WriteHostFile("public", "hello");
    chmod(Host("private").c_str(), 0600);
    chmod(Host("public").c_str(), 0644);
    // Others may pass through the directory, so a refusal comes from the mode of the file and not
    // from the path to it.
    chmod(dir_.c_str(), 0755);
    struct Case {
        const char *Name;
        SECURITY_IMPERSONATION_LEVEL Level; // SecurityAnonymous + impersonate false: none
        // When false, the token is still made and released, but the thread opens the file as
        // itself.
        bool Impersonate;
        const char *File;
        ACCESS_MASK Access;
        NTSTATUS Status;
    };
    // Mode 0644 lets others read but not write, hence the two results for the public file. The
    // identification row asks for the same read that succeeds at the impersonation level, so its
    // refusal is due to the level alone.
    const Case cases[] = {
        {"user reads a private file", SecurityImpersonation, true, "private", FILE_GENERIC_READ, STATUS_ACCESS_DENIED},
        {"user reads a public file", SecurityImpersonation, true, "public", FILE_GENERIC_READ, STATUS_SUCCESS},
        {"user writes a public file", SecurityImpersonation, true, "public", FILE_GENERIC_WRITE, STATUS_ACCESS_DENIED},
        {"an identification token only identifies", SecurityIdentification, true, "public", FILE_GENERIC_READ,
         STATUS_ACCESS_DENIED},
        {"reverted, the system reads the private file", SecurityAnonymous, false, "private", FILE_GENERIC_READ,
         STATUS_SUCCESS},
    };
    // The thread gets the address of this local, which in turn refers to cases, so the test has to
    // join the thread before it returns.
    std::function<void()> body = [&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.Name);
            TokenRequest request(Uid);
            // Must be set before the token is created, because the token takes its level from
            // here.
            request.Quality.ImpersonationLevel = c.Level;
            PACCESS_TOKEN token = request.CreateObject();
            ASSERT_NE(token, nullptr);
            if (c.Impersonate) {
                ASSERT_EQ(PsImpersonateClient(PsGetCurrentThread(), token, FALSE, FALSE, c.Level), STATUS_SUCCESS);
            }
            // The impersonating thread holds a reference of its own, so the token stays usable for
            // the open below and goes away after the revert.
            ObDereferenceObject(token);
            HANDLE h = nullptr;
            // A system thread opens files in kernel mode, where access is normally not checked.
            // IO_FORCE_ACCESS_CHECK asks for the check anyway; without it the rows that expect a
            // refusal would have nothing to refuse them.
            EXPECT_EQ(Open(c.File, c.Access, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &h, nullptr,
                           IO_FORCE_ACCESS_CHECK),
                      c.Status);
            if (h != nullptr)
                ZwClose(h);
            // Done after every row, also after a refused open, so that the next row starts from
            // the thread's own identity; the query after it confirms that no token is left.
            PsRevertToSelf();
            EXPECT_EQ(PsReferenceImpersonationToken(PsGetCurrentThread(), nullptr, nullptr, nullptr), nullptr);
        }
    };
    PKTHREAD thread = StartSystemThread(&body);
    ASSERT_NE(thread, nullptr);
    JoinThread(thread);
}

} // namespace
