// The namespace: standard directories, symbolic links global and per logon session,
// temporary and permanent objects, names of objects and keys, callback objects.
#include <string>

#include "kernel_fixture.h"

namespace {

// Creates and opens objects by path and checks what each name leads to, and for how long. MakeLink
// returns an open handle that the test has to close, while Resolve opens a link, reads its target
// and closes it again, so its answer depends on the process the caller is in at that moment. The
// order of closes matters, because a temporary name disappears with its last handle. The final
// test registers OnPower on a named callback object and reads what it recorded.
class Namespace : public KernelTest {};

// The result points into s and copies nothing, so the string must outlive it.
UNICODE_STRING Text(const char16_t *s) {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, s);
    return u;
}

// The target a link name resolves to for the current caller, or the failure.
std::u16string Resolve(const char16_t *path, NTSTATUS *status = nullptr) {
    UNICODE_STRING name = Text(path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE link = nullptr;
    NTSTATUS s = ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &oa);
    if (status)
        *status = s;
    if (!NT_SUCCESS(s))
        return u"";
    WCHAR buffer[128];
    // Starts with a length of 0 and a capacity of 256 bytes, enough for a target of 128
    // characters.
    UNICODE_STRING target{0, sizeof buffer, buffer};
    ULONG length = 0;
    EXPECT_EQ(ZwQuerySymbolicLinkObject(link, &target, &length), STATUS_SUCCESS);
    // The reported length includes a terminating null that target.Length leaves out: for \Device
    // that is 16 bytes against 14.
    EXPECT_EQ(length, target.Length + sizeof(WCHAR));
    ZwClose(link);
    // Length is in bytes, so it is halved to get characters.
    return std::u16string(buffer, target.Length / 2);
}

// The caller owns the handle. Unless attributes holds OBJ_PERMANENT, the link's name lasts only
// while a handle to it is open.
HANDLE MakeLink(const char16_t *path, const char16_t *target, ULONG attributes = 0) {
    UNICODE_STRING name = Text(path), to = Text(target);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE | attributes, nullptr, nullptr);
    HANDLE handle = nullptr;
    EXPECT_EQ(ZwCreateSymbolicLinkObject(&handle, SYMBOLIC_LINK_ALL_ACCESS, &oa, &to), STATUS_SUCCESS) << (int)path[1];
    return handle;
}

TEST_F(Namespace, StandardDirectoriesOpen) {
    for (const char16_t *path :
         {u"\\", u"\\Device", u"\\Driver", u"\\FileSystem", u"\\Callback", u"\\GLOBAL??", u"\\??", u"\\Sessions"}) {
        UNICODE_STRING name = Text(path);
        OBJECT_ATTRIBUTES oa;
        // OBJ_CASE_INSENSITIVE is left out, so the directories are asked for in exactly this
        // spelling.
        InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE handle = nullptr;
        EXPECT_EQ(ZwOpenDirectoryObject(&handle, DIRECTORY_QUERY, &oa), STATUS_SUCCESS);
        ZwClose(handle);
    }
}

TEST_F(Namespace, TemporaryLinksLastAsLongAsTheirHandles) {
    HANDLE temporary = MakeLink(u"\\??\\TmpLink", u"\\Device\\Nowhere");
    HANDLE permanent = MakeLink(u"\\??\\PermLink", u"\\Device\\Somewhere", OBJ_PERMANENT);
    EXPECT_EQ(Resolve(u"\\GLOBAL??\\TmpLink"), u"\\Device\\Nowhere") << "\\?? and \\GLOBAL?? are one directory";
    // Both links lose their only handle here; the permanent flag is the one reason PermLink can
    // still be found afterwards.
    ZwClose(temporary);
    ZwClose(permanent);
    NTSTATUS status = 0;
    Resolve(u"\\??\\TmpLink", &status);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Resolve(u"\\??\\permlink"), u"\\Device\\Somewhere") << "names ignore case";

    UNICODE_STRING name = Text(u"\\??\\PermLink");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    // DELETE is the access that making an object temporary requires.
    ASSERT_EQ(ZwOpenSymbolicLinkObject(&handle, DELETE, &oa), STATUS_SUCCESS);
    // This takes away the permanence, not the name. The name goes when the handle is closed, so
    // the same lookup succeeds before ZwClose and fails after it.
    EXPECT_EQ(ZwMakeTemporaryObject(handle), STATUS_SUCCESS);
    Resolve(u"\\??\\PermLink", &status);
    EXPECT_EQ(status, STATUS_SUCCESS) << "an open handle keeps the name";
    ZwClose(handle);
    Resolve(u"\\??\\PermLink", &status);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);

    // The first link has to stay open for the collision: it is temporary, and closing it would
    // free the name.
    HANDLE first = MakeLink(u"\\??\\Twice", u"\\A");
    UNICODE_STRING twice = Text(u"\\??\\Twice"), to = Text(u"\\B");
    InitializeObjectAttributes(&oa, &twice, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    EXPECT_EQ(ZwCreateSymbolicLinkObject(&handle, SYMBOLIC_LINK_ALL_ACCESS, &oa, &to), STATUS_OBJECT_NAME_COLLISION);
    ZwClose(first);
}

TEST_F(Namespace, LinkChainsAndLoops) {
    // ChainB does not exist yet. A link's target is only text, followed when a lookup passes
    // through it.
    HANDLE a = MakeLink(u"\\??\\ChainA", u"\\??\\ChainB");
    HANDLE b = MakeLink(u"\\??\\ChainB", u"\\Device");
    HANDLE loop = MakeLink(u"\\??\\Loop", u"\\??\\Loop");
    PVOID object = nullptr;
    UNICODE_STRING name = Text(u"\\??\\ChainA");
    // Passes through both links and ends at the directory, so the type asked for is that of the
    // directory and not of a link.
    ASSERT_EQ(ObReferenceObjectByName(&name, OBJ_CASE_INSENSITIVE, nullptr, 0, *ObDirectoryObjectType, KernelMode,
                                      nullptr, &object),
              STATUS_SUCCESS);
    alignas(8) UCHAR buffer[256];
    auto *info = reinterpret_cast<POBJECT_NAME_INFORMATION>(buffer);
    ULONG length = 0;
    ASSERT_EQ(ObQueryNameString(object, info, sizeof buffer, &length), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(info->Name.Buffer, info->Name.Length / 2), u"\\Device");
    // Leaves room for the header and one character. The call fails but still reports the full
    // need: the header plus 8 characters, 7 for \Device and 1 for the null.
    EXPECT_EQ(ObQueryNameString(object, info, sizeof(OBJECT_NAME_INFORMATION) + 2, &length),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(length, sizeof(OBJECT_NAME_INFORMATION) + 8 * sizeof(WCHAR));
    ObDereferenceObject(object);
    // The link leads back to itself, so no directory is ever reached in which to look for x, and
    // the lookup must end with an error instead of going round forever.
    name = Text(u"\\??\\Loop\\x");
    EXPECT_EQ(ObReferenceObjectByName(&name, 0, nullptr, 0, nullptr, KernelMode, nullptr, &object),
              STATUS_OBJECT_PATH_NOT_FOUND);
    ZwClose(a);
    ZwClose(b);
    ZwClose(loop);
}

TEST_F(Namespace, DosDevicesResolveInTheCallersLogonSessionFirst) {
    LUID mine{}, other{};
    ASSERT_EQ(tvnt::CreateLogonSession({5001, 1, false}, &mine), STATUS_SUCCESS);
    ASSERT_EQ(tvnt::CreateLogonSession({5002, 1, false}, &other), STATUS_SUCCESS);
    char path[96];
    // A session's device directory is named after its logon id, high half first, each half as
    // eight hex digits: a high part of 0 and a low part of 0x3E7 give 00000000-000003E7.
    std::snprintf(path, sizeof path, "\\Sessions\\1\\DosDevices\\%08X-%08X\\Q:", (ULONG)mine.HighPart, mine.LowPart);
    std::u16string session(path, path + std::strlen(path));
    HANDLE local = MakeLink(session.c_str(), u"\\Device\\Local");
    HANDLE global = MakeLink(u"\\??\\Q:", u"\\Device\\Global");
    HANDLE onlyGlobal = MakeLink(u"\\??\\R:", u"\\Device\\GlobalR");

    struct Case {
        const char *Who;
        const LUID *Logon;
        const char16_t *Path;
        const char16_t *Target;
    } cases[] = {
        {"system", nullptr, u"\\??\\Q:", u"\\Device\\Global"},
        {"owner", &mine, u"\\??\\Q:", u"\\Device\\Local"},
        {"owner, global only", &mine, u"\\??\\R:", u"\\Device\\GlobalR"},
        {"owner, explicit global", &mine, u"\\GLOBAL??\\Q:", u"\\Device\\Global"},
        {"other session", &other, u"\\??\\Q:", u"\\Device\\Global"},
    };
    for (const Case &c : cases) {
        PEPROCESS process = nullptr;
        // A null Logon resolves as the system. Otherwise the thread enters a new process of that
        // logon, so Resolve runs as that user: the owner finds the local Q:, but falls back to the
        // global directory for R:.
        if (c.Logon != nullptr) {
            ASSERT_EQ(tvnt::CreateUserProcess(*c.Logon, &process), STATUS_SUCCESS);
            ASSERT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
        }
        EXPECT_EQ(Resolve(c.Path), c.Target) << c.Who;
        if (process != nullptr) {
            // Leaves the process before giving up its reference, and so that the next case starts
            // as the system again.
            tvnt::LeaveUserProcess();
            ObDereferenceObject(process);
        }
    }
    ZwClose(local);
    ZwClose(global);
    ZwClose(onlyGlobal);
    tvnt::EndLogonSession(mine);
    tvnt::EndLogonSession(other);
}

TEST_F(Namespace, RegistryKeysHaveTheirPathAsName) {
    UNICODE_STRING name = Text(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &oa), STATUS_SUCCESS);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(key, 0, *CmKeyObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
    alignas(8) UCHAR buffer[512];
    auto *info = reinterpret_cast<POBJECT_NAME_INFORMATION>(buffer);
    ULONG length = 0;
    ASSERT_EQ(ObQueryNameString(object, info, sizeof buffer, &length), STATUS_SUCCESS);
    std::u16string text(info->Name.Buffer, info->Name.Length / 2);
    // Folds the case before comparing, because the check is on the full path and not on how the
    // key's name is spelled.
    for (auto &c : text)
        c = RtlUpcaseUnicodeChar(c);
    EXPECT_EQ(text, u"\\REGISTRY\\MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES");
    ObDereferenceObject(object);
    ZwClose(key);
}

// The arguments start at 99, which neither notification passes, so a 0 read later must have been
// written by the callback.
struct PowerSeen {
    int Calls = 0;
    ULONG_PTR Argument1 = 99, Argument2 = 99;
};

VOID OnPower(PVOID context, PVOID argument1, PVOID argument2) {
    auto *seen = static_cast<PowerSeen *>(context);
    seen->Calls++;
    seen->Argument1 = (ULONG_PTR)argument1;
    seen->Argument2 = (ULONG_PTR)argument2;
}

TEST_F(Namespace, PowerStateCallbackHearsSleepAndWake) {
    UNICODE_STRING name = Text(u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT callback = nullptr;
    // FALSE means open and do not create, which is also why the unknown name at the end fails.
    ASSERT_EQ(ExCreateCallback(&callback, &oa, FALSE, TRUE), STATUS_SUCCESS);
    PowerSeen seen;
    PVOID registration = ExRegisterCallback(callback, OnPower, &seen);
    ASSERT_NE(registration, nullptr);
    // The results are read without any wait, so the callback has to run before this call returns.
    // The second argument is 0 on going to sleep and 1 on waking.
    tvnt::PoNotifySystemSleep(TRUE);
    EXPECT_EQ(seen.Argument1, (ULONG_PTR)PO_CB_SYSTEM_STATE_LOCK);
    EXPECT_EQ(seen.Argument2, 0u);
    tvnt::PoNotifySystemSleep(FALSE);
    EXPECT_EQ(seen.Argument2, 1u);
    // After this the third notification must leave the count at 2.
    ExUnregisterCallback(registration);
    tvnt::PoNotifySystemSleep(TRUE);
    EXPECT_EQ(seen.Calls, 2);
    ObDereferenceObject(callback);

    UNICODE_STRING missing = Text(u"\\Callback\\NoSuch");
    InitializeObjectAttributes(&oa, &missing, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    EXPECT_EQ(ExCreateCallback(&callback, &oa, FALSE, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace
