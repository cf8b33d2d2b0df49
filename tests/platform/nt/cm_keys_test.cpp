// Registry keys: create and open, dispositions, volatile rules, relative opens, deletes,
// deleted-key handles and a walk that deletes as it goes.
#include "cm_test_support.h"

namespace {

using namespace cmtest;

const std::u16string kServices = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";

// Boots a new kernel for each test without naming a state folder. The count checked at shutdown
// makes a leaked block fail a test whose own checks all passed.
class CmKeys : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvnt::Boot(tvnt::BootOptions{}), STATUS_SUCCESS); }
    void TearDown() override { EXPECT_EQ(tvnt::Shutdown(), 0u); }
};

TEST_F(CmKeys, BootKeysAndNames) {
    // The failures tell apart a well-formed path that leads to no key, a path with neither a
    // leading backslash nor a root handle, and a bad component: empty, or 256 characters where 255
    // is the limit.
    struct Case {
        const char *name;
        std::u16string path;
        NTSTATUS expected;
    } cases[] = {
        {"services", kServices, STATUS_SUCCESS},
        {"mounted_devices", u"\\Registry\\Machine\\System\\MountedDevices", STATUS_SUCCESS},
        {"any_case", u"\\REGISTRY\\machine\\SYSTEM\\mounteddevices", STATUS_SUCCESS},
        {"root", u"\\Registry", STATUS_SUCCESS},
        {"missing", u"\\Registry\\Machine\\Nothing", STATUS_OBJECT_NAME_NOT_FOUND},
        {"not_registry", u"\\Device\\Null", STATUS_OBJECT_NAME_NOT_FOUND},
        {"relative_without_root", u"Registry\\Machine", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {"empty_component", u"\\Registry\\\\Machine", STATUS_OBJECT_NAME_INVALID},
        {"trailing_backslash", u"\\Registry\\Machine\\", STATUS_OBJECT_NAME_INVALID},
        {"name_too_long", u"\\Registry\\" + std::u16string(256, u'x'), STATUS_OBJECT_NAME_INVALID},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as null so that the check below can show that a failed open hands out no handle.
        HANDLE key = nullptr;
        EXPECT_EQ(Open(key, c.path), c.expected);
        if (NT_SUCCESS(c.expected))
            EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
        else
            EXPECT_EQ(key, nullptr);
    }
}

TEST_F(CmKeys, CreateOpenAndVolatileRules) {
    HANDLE services, key, again, child;
    ASSERT_EQ(Open(services, kServices), STATUS_SUCCESS);
    ULONG disposition = 0;
    ASSERT_EQ(Create(key, u"TvEngine", REG_OPTION_NON_VOLATILE, services, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    // The name differs only in case and the volatile option contradicts the existing key, yet the
    // key is opened as it is.
    ASSERT_EQ(Create(again, u"TVENGINE", REG_OPTION_VOLATILE, services, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_OPENED_EXISTING_KEY)); // options of an existing key are ignored
    ZwClose(again);

    HANDLE vol;
    ASSERT_EQ(Create(vol, u"VolatileStatistics", REG_OPTION_VOLATILE, key), STATUS_SUCCESS);
    // A lasting key under a volatile one would lose its parent at the next boot, so it is refused.
    EXPECT_EQ(Create(child, u"Persistent", REG_OPTION_NON_VOLATILE, vol), STATUS_CHILD_MUST_BE_VOLATILE);
    ASSERT_EQ(Create(child, u"AlsoVolatile", REG_OPTION_VOLATILE, vol), STATUS_SUCCESS);
    ZwClose(child);
    // Create makes only the last component; "Missing" does not exist and is not made on the way.
    EXPECT_EQ(Create(child, u"Missing\\Deeper", REG_OPTION_NON_VOLATILE, key), STATUS_OBJECT_NAME_NOT_FOUND);

    // Multi-level relative open, and the full name of a key.
    ASSERT_EQ(Open(child, u"tvengine\\volatilestatistics\\ALSOVOLATILE", services), STATUS_SUCCESS);
    UCHAR buffer[512];
    ULONG length = 0;
    ASSERT_EQ(ZwQueryKey(child, KeyNameInformation, buffer, sizeof(buffer), &length), STATUS_SUCCESS);
    auto name = reinterpret_cast<PKEY_NAME_INFORMATION>(buffer);
    // NameLength is in bytes and the name has no terminator, hence the division by 2. The
    // components come back in the case they were created with, not the case used in the open
    // above.
    EXPECT_EQ(Narrow(std::u16string(name->Name, name->NameLength / 2)),
              "\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\TvEngine\\VolatileStatistics\\AlsoVolatile");
    for (HANDLE h : {child, vol, key, services})
        ZwClose(h);
}

// Two handles to one key show that a delete acts on the key, not on the handle: after deleting
// through child, second can do nothing but close.
TEST_F(CmKeys, DeleteRulesAndDeletedHandles) {
    HANDLE parent, child, second;
    ASSERT_EQ(Create(parent, kServices + u"\\DelTest"), STATUS_SUCCESS);
    ASSERT_EQ(Create(child, u"Child", REG_OPTION_NON_VOLATILE, parent), STATUS_SUCCESS);
    ASSERT_EQ(Open(second, u"Child", parent), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE); // it has a subkey
    ASSERT_EQ(SetDword(child, u"V", 1), STATUS_SUCCESS);
    ASSERT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);

    ULONG length = 0;
    UCHAR buffer[64];
    EXPECT_EQ(SetDword(second, u"V", 2), STATUS_KEY_DELETED);
    EXPECT_EQ(ZwQueryKey(second, KeyFullInformation, buffer, sizeof(buffer), &length), STATUS_KEY_DELETED);
    EXPECT_EQ(ZwDeleteKey(second), STATUS_KEY_DELETED);
    HANDLE sub;
    EXPECT_EQ(Create(sub, u"Under", REG_OPTION_NON_VOLATILE, second), STATUS_KEY_DELETED);
    // The name is gone from the parent at once, though two handles to the deleted key are still
    // open.
    EXPECT_EQ(Open(sub, u"Child", parent), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(second), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);
    // The refusal above came from the subkey alone; with that gone the same call succeeds.
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_SUCCESS);
    ZwClose(parent);

    HANDLE root;
    ASSERT_EQ(Open(root, u"\\Registry"), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(root), STATUS_CANNOT_DELETE);
    ZwClose(root);
}

// A key made temporary is removed when its last handle closes, even with a value in it. "F:" is
// the counterpart: closed without being made temporary, it stays.
TEST_F(CmKeys, TemporaryKeyGoesWithItsLastHandle) {
    HANDLE parent, temp, kept;
    ASSERT_EQ(Create(parent, kServices + u"\\TempTest"), STATUS_SUCCESS);
    ASSERT_EQ(Create(temp, u"E:", REG_OPTION_NON_VOLATILE, parent), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(temp, u"MountFlags", 8), STATUS_SUCCESS);
    ASSERT_EQ(ZwMakeTemporaryObject(temp), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(temp), STATUS_SUCCESS);
    EXPECT_EQ(Open(temp, u"E:", parent), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(Create(kept, u"F:", REG_OPTION_NON_VOLATILE, parent), STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(kept), STATUS_SUCCESS);
    EXPECT_EQ(Subkeys(parent), std::vector<std::u16string>{u"F:"});
    ZwClose(parent);
}

// The caller-side walk of the support library: enumerate at an index, delete what the
// callback picks, and advance the index only for kept keys.
TEST_F(CmKeys, WalkThatDeletesAsItGoesSeesEveryKey) {
    HANDLE auto_;
    ASSERT_EQ(Create(auto_, kServices + u"\\Auto"), STATUS_SUCCESS);
    const std::u16string names[] = {u"E:", u"a:", u"Z:", u"E1", u"m:", u"Keep", u"b:"};
    for (auto &n : names) {
        HANDLE k;
        ASSERT_EQ(Create(k, n, REG_OPTION_NON_VOLATILE, auto_), STATUS_SUCCESS);
        ZwClose(k);
    }
    // Enumeration is by upper-case name.
    std::vector<std::u16string> before = Subkeys(auto_);
    // The order ignores case, so "a:" comes before "E1", which plain character order would
    // reverse. "E1" precedes "E:" because '1' has a lower code than ':'.
    EXPECT_EQ(before, (std::vector<std::u16string>{u"a:", u"b:", u"E1", u"E:", u"Keep", u"m:", u"Z:"}));

    std::vector<std::u16string> seen;
    // Deleting a key moves the later ones down, so the same index then names the next key. Here
    // index 0 yields "a:", "b:", "E1", "E:" and "Keep"; only "Keep" moves it to 1, where "m:" and
    // "Z:" follow before the entries run out.
    for (ULONG index = 0;;) {
        UCHAR buffer[280];
        ULONG length;
        NTSTATUS status = ZwEnumerateKey(auto_, index, KeyBasicInformation, buffer, sizeof(buffer), &length);
        if (status == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(status, STATUS_SUCCESS);
        auto info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
        std::u16string name(info->Name, info->NameLength / 2);
        seen.push_back(name);
        if (name == u"Keep") {
            ++index;
            continue;
        }
        HANDLE k;
        // ZwDeleteKey needs a handle opened with DELETE access.
        ASSERT_EQ(Open(k, name, auto_, DELETE), STATUS_SUCCESS);
        ASSERT_EQ(ZwDeleteKey(k), STATUS_SUCCESS);
        ZwClose(k);
    }
    EXPECT_EQ(seen, before);
    EXPECT_EQ(Subkeys(auto_), std::vector<std::u16string>{u"Keep"});
    ZwClose(auto_);
}

TEST_F(CmKeys, KeyInformationBufferRules) {
    HANDLE key, sub;
    ASSERT_EQ(Create(key, kServices + u"\\InfoTest"), STATUS_SUCCESS);
    ASSERT_EQ(Create(sub, u"LongerSubkeyName", REG_OPTION_NON_VOLATILE, key), STATUS_SUCCESS);
    ZwClose(sub);
    ASSERT_EQ(SetDword(key, u"Value", 7), STATUS_SUCCESS);

    // The name "InfoTest" takes 16 bytes, so basic information needs 16 + 16 and node information
    // 24 + 16. Below the fixed part the answer is "too small"; from there on a name that does not
    // fit is cut with an overflow status. The result is the full length needed in every case. Full
    // information needs 44 bytes, although its structure is padded to 48.
    struct Case {
        const char *name;
        KEY_INFORMATION_CLASS cls;
        ULONG length;
        NTSTATUS expected;
        ULONG result;
    } cases[] = {
        {"full_in_48_bytes", KeyFullInformation, 48, STATUS_SUCCESS, 44},
        {"full_below_fixed_part", KeyFullInformation, 43, STATUS_BUFFER_TOO_SMALL, 44},
        {"basic_exact", KeyBasicInformation, 16 + 16, STATUS_SUCCESS, 32},
        {"basic_name_cut", KeyBasicInformation, 20, STATUS_BUFFER_OVERFLOW, 32},
        {"basic_below_fixed_part", KeyBasicInformation, 15, STATUS_BUFFER_TOO_SMALL, 32},
        {"node_exact", KeyNodeInformation, 24 + 16, STATUS_SUCCESS, 40},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 8 extra bytes hold a pattern, so a write just past the stated length shows up
        // without leaving the vector.
        std::vector<UCHAR> buffer(c.length + 8, 0xEE);
        ULONG result = 0;
        EXPECT_EQ(ZwQueryKey(key, c.cls, buffer.data(), c.length, &result), c.expected);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(buffer[c.length], 0xEE) << "nothing written past the buffer";
    }
    KEY_FULL_INFORMATION full;
    ULONG result;
    ASSERT_EQ(ZwQueryKey(key, KeyFullInformation, &full, sizeof(full), &result), STATUS_SUCCESS);
    EXPECT_EQ(full.SubKeys, 1u);
    EXPECT_EQ(full.Values, 1u);
    // Lengths are in bytes: "LongerSubkeyName" has 16 characters and "Value" has 5, giving 32 and
    // 10.
    EXPECT_EQ(full.MaxNameLen, 32u);
    EXPECT_EQ(full.MaxValueNameLen, 10u);
    EXPECT_EQ(full.MaxValueDataLen, 4u);
    // All bits set means that the key has no class name.
    EXPECT_EQ(full.ClassOffset, 0xFFFFFFFFu);
    EXPECT_GT(full.LastWriteTime.QuadPart, 0);
    ZwClose(key);
}

} // namespace
