/*
 * Tests the registry helpers against an in-memory registry: typed value reads, string writes,
 * deletes, and walks over subkeys and values that may delete as they go. Most tests prepare data
 * with direct Zw calls and read it through the helpers, or the reverse, so that a helper is not
 * checked against itself. The fixture makes one key per test and keeps the handles it opens until
 * TearDown. Walk tests pass a record through the context pointer; the callback fills it and
 * returns a verdict, and the test then compares what was visited with what is left in the key.
 */
#include "registry.h"

#include "kernel_fixture.h"
#include "unicode_text.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// Copies by Length, so the result does not depend on a terminator and outlives the string it came
// from.
std::u16string Text(PCUNICODE_STRING string) {
    return std::u16string(string->Buffer, string->Length / 2);
}

// Also the expected full name in the walk tests, so the key's path and those checks change
// together.
const char16_t kTestKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PxTest";

// Each test works in a fresh key under the services key; the kernel's registry lives in
// memory for the test.
class RegistryTest : public KernelTest {
protected:
    // The base fixture goes first because creating the key already needs the kernel it sets up.
    void SetUp() override {
        KernelTest::SetUp();
        key_ = Create(nullptr, kTestKey);
        ASSERT_NE(key_, nullptr);
    }
    void TearDown() override {
        // By reference, as PxCloseHandle works on the address of the handle. The loop closes key_
        // too, and must run before the base fixture shuts down. Handles to keys a test has deleted
        // are still open and are closed here as well.
        for (HANDLE &handle : handles_) {
            EXPECT_EQ(PxCloseHandle(&handle), STATUS_SUCCESS);
        }
        KernelTest::TearDown();
    }

    // With a null parent the name is a full path, otherwise it is relative to parent. The fixture
    // owns the returned handle, so tests must not close it. On failure the result is null and the
    // error is already recorded, which is why callers check for null.
    HANDLE Create(HANDLE parent, const char16_t *name) {
        UNICODE_STRING path = View(name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
        HANDLE key = nullptr;
        EXPECT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr),
                  STATUS_SUCCESS);
        if (key != nullptr) {
            handles_.push_back(key);
        }
        return key;
    }

    void Set(HANDLE key, const char16_t *name, ULONG type, const void *data, ULONG size) {
        UNICODE_STRING valueName = View(name);
        // ASSERT_EQ returns from this helper only; the calling test carries on after a failure
        // here.
        ASSERT_EQ(ZwSetValueKey(key, &valueName, 0, type, const_cast<void *>(data), size), STATUS_SUCCESS);
    }

    // Reports whether a small value exists. The 64 bytes must hold the 12-byte header and the
    // data; a value that does not fit makes the query return a non-success status, and this would
    // then answer false. The values asked about in these tests have 4 bytes of data.
    bool HasValue(HANDLE key, const char16_t *name) {
        UNICODE_STRING valueName = View(name);
        ULONG needed = 0;
        UCHAR buffer[64];
        return NT_SUCCESS(
            ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof(buffer), &needed));
    }

    ULONG SubkeyCount(HANDLE key) {
        // The structure holds 8-byte fields and is read in place, hence the alignment. Its fixed
        // size is enough because Create gives keys no class name, which would be appended at the
        // end.
        alignas(8) UCHAR buffer[sizeof(KEY_FULL_INFORMATION)];
        ULONG needed = 0;
        EXPECT_EQ(ZwQueryKey(key, KeyFullInformation, buffer, sizeof(buffer), &needed), STATUS_SUCCESS);
        return reinterpret_cast<PKEY_FULL_INFORMATION>(buffer)->SubKeys;
    }

    // Borrowed: the same handle is in handles_, and that entry is the one closed.
    HANDLE key_ = nullptr;
    std::vector<HANDLE> handles_;
};

TEST_F(RegistryTest, FixedReadsCheckTypeAndSize) {
    const ULONG dword = 0x12345678;
    const ULONG64 qword = 0x1122334455667788ull;
    // 300 bytes, to go past the small reads that need no query block from the pool.
    std::vector<UCHAR> big(300, 0x5A);
    Set(key_, u"D", REG_DWORD, &dword, 4);
    Set(key_, u"Q", REG_QWORD, &qword, 8);
    Set(key_, u"Big", REG_BINARY, big.data(), (ULONG)big.size());
    struct Case {
        const char *name;
        const char16_t *value;
        ULONG type;
        ULONG size;
        NTSTATUS status;
        const void *expected;
    };
    // The size must match exactly, so both a larger and a smaller buffer fail. "dword read as
    // qword" is wrong in type and in size, and the type error is the one reported.
    const Case cases[] = {
        {"dword", u"D", REG_DWORD, 4, STATUS_SUCCESS, &dword},
        {"dword read as 8 bytes", u"D", REG_DWORD, 8, STATUS_INVALID_BUFFER_SIZE, nullptr},
        {"dword read as qword", u"D", REG_QWORD, 8, STATUS_OBJECT_TYPE_MISMATCH, nullptr},
        {"qword", u"Q", REG_QWORD, 8, STATUS_SUCCESS, &qword},
        {"qword read as 4 bytes", u"Q", REG_QWORD, 4, STATUS_INVALID_BUFFER_SIZE, nullptr},
        {"large value (pool query)", u"Big", REG_BINARY, 300, STATUS_SUCCESS, big.data()},
        {"large value, short buffer", u"Big", REG_BINARY, 299, STATUS_INVALID_BUFFER_SIZE, nullptr},
        {"missing", u"None", REG_DWORD, 4, STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE fill makes any write visible: after a failed read the buffer must still hold
        // nothing else.
        std::vector<UCHAR> buffer(c.size, 0xEE);
        UNICODE_STRING name = View(c.value);
        EXPECT_EQ(PxQueryValueFixed(key_, &name, c.type, buffer.data(), c.size), c.status);
        if (c.expected != nullptr) {
            EXPECT_EQ(memcmp(buffer.data(), c.expected, c.size), 0);
        } else {
            EXPECT_EQ(buffer, std::vector<UCHAR>(c.size, 0xEE)) << "buffer touched on failure";
        }
    }
    UNICODE_STRING name = View(u"D");
    ULONG out = 0;
    EXPECT_EQ(PxQueryValueFixed(nullptr, &name, REG_DWORD, &out, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxQueryValueFixed(key_, nullptr, REG_DWORD, &out, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxQueryValueFixed(key_, &name, REG_DWORD, nullptr, 4), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryTest, SmallValueReadTakesNoQueryBuffer) {
    const ULONG dword = 7;
    Set(key_, u"D", REG_DWORD, &dword, 4);
    UNICODE_STRING name = View(u"D");
    // Taken just before the read, so that the difference counts this read's allocations and no
    // earlier ones.
    ULONGLONG before = tvnt::QueryPoolTag(PX_TAG_COPY).Allocations;
    ULONG out = 0;
    ASSERT_EQ(PxQueryValueFixed(key_, &name, REG_DWORD, &out, 4), STATUS_SUCCESS);
    EXPECT_EQ(out, 7u);
    // Only the data copy, no query block.
    EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_COPY).Allocations, before + 1);
}

TEST_F(RegistryTest, StringReads) {
    struct Case {
        const char *name;
        ULONG type;
        std::u16string data; // stored without an added terminator
        // Subtracted from the byte size when the value is stored: "abc" with 1 is 5 bytes, which
        // leaves two whole characters.
        ULONG extraLength;   // bytes cut off the end (odd lengths)
        NTSTATUS status;
        std::u16string text;
    };
    // Strings with a NUL inside are built with an explicit count, because the pointer constructor
    // would stop at the first one. Reading ends at the first NUL, or at the end of the data when
    // there is none. At the top, 0xFFFC bytes plus a terminator give 0xFFFE and pass. 0xFFFD is
    // refused even though dropping its half character would leave 0xFFFC, and 0xFFFF gets a status
    // of its own.
    const Case cases[] = {
        {"terminated", REG_SZ, std::u16string(u"abc\0", 4), 0, STATUS_SUCCESS, u"abc"},
        {"embedded NUL", REG_SZ, std::u16string(u"ab\0cd\0", 6), 0, STATUS_SUCCESS, u"ab"},
        {"empty string", REG_SZ, std::u16string(u"\0", 1), 0, STATUS_SUCCESS, u""},
        {"no data", REG_SZ, u"", 0, STATUS_SUCCESS, u""},
        {"no terminator", REG_SZ, u"abc", 0, STATUS_SUCCESS, u"abc"},
        {"odd length drops the half character", REG_SZ, u"abc", 1, STATUS_SUCCESS, u"ab"},
        {"expand string not expanded", REG_EXPAND_SZ, std::u16string(u"%X%\0", 4), 0, STATUS_SUCCESS, u"%X%"},
        {"binary", REG_BINARY, u"ab", 0, STATUS_OBJECT_TYPE_MISMATCH, u""},
        {"dword", REG_DWORD, u"ab", 0, STATUS_OBJECT_TYPE_MISMATCH, u""},
        {"0xFFFF bytes", REG_SZ, std::u16string(0x8000, u'x'), 1, STATUS_DATA_OVERRUN, u""},
        {"0xFFFE bytes", REG_SZ, std::u16string(0x7FFF, u'x'), 0, STATUS_INVALID_PARAMETER, u""},
        {"0xFFFD bytes", REG_SZ, std::u16string(0x7FFF, u'x'), 1, STATUS_INVALID_PARAMETER, u""},
        {"0xFFFC bytes", REG_SZ, std::u16string(0x7FFE, u'x'), 0, STATUS_SUCCESS, std::u16string(0x7FFE, u'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Set(key_, u"S", c.type, c.data.data(), (ULONG)(c.data.size() * 2 - c.extraLength));
        UNICODE_STRING name = View(u"S");
        // Not a real string, only a non-null marker: a failed read must replace it with null, or
        // the free at the end of the pass would be handed address 1.
        PUNICODE_STRING out = reinterpret_cast<PUNICODE_STRING>(1);
        EXPECT_EQ(PxQueryValueString(key_, &name, &out), c.status);
        if (NT_SUCCESS(c.status)) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(Text(out), c.text);
            EXPECT_EQ(out->Buffer[out->Length / 2], 0);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        PxFreeString(&out);
    }
    UNICODE_STRING missing = View(u"None");
    PUNICODE_STRING out = nullptr;
    EXPECT_EQ(PxQueryValueString(key_, &missing, &out), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(PxQueryValueString(key_, &missing, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryTest, BinaryReads) {
    struct Case {
        const char *name;
        ULONG type;
        std::vector<UCHAR> data;
        NTSTATUS status;
        std::string text;
    };
    // Gives the raw bytes of the given number of characters, NULs included, so a stored terminator
    // has to be counted: 6 for "Label" makes 12 bytes.
    auto utf16 = [](const char16_t *text, size_t characters) {
        const UCHAR *bytes = reinterpret_cast<const UCHAR *>(text);
        return std::vector<UCHAR>(bytes, bytes + characters * 2);
    };
    // Binary data is taken byte for byte, zeros included, while REG_SZ is converted to ANSI and
    // loses its terminator. An odd REG_SZ size is an error here, although PxQueryValueString
    // tolerates it. 0xFFFE bytes still leave room for a one-byte terminator within a USHORT;
    // 0x10000 does not even fit Length.
    const Case cases[] = {
        {"empty binary", REG_BINARY, {}, STATUS_SUCCESS, ""},
        {"binary keeps every byte", REG_BINARY, {'L', 0, 'b'}, STATUS_SUCCESS, std::string("L\0b", 3)},
        {"string converted", REG_SZ, utf16(u"Label\0", 6), STATUS_SUCCESS, "Label"},
        {"string with odd length", REG_SZ, {'L', 0, 'a'}, STATUS_INVALID_BUFFER_SIZE, ""},
        {"dword", REG_DWORD, {1, 0, 0, 0}, STATUS_OBJECT_TYPE_MISMATCH, ""},
        {"0x10000 bytes", REG_BINARY, std::vector<UCHAR>(0x10000, 'a'), STATUS_DATA_OVERRUN, ""},
        {"0xFFFE bytes", REG_BINARY, std::vector<UCHAR>(0xFFFE, 'a'), STATUS_SUCCESS, std::string(0xFFFE, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Set(key_, u"B", c.type, c.data.data(), (ULONG)c.data.size());
        UNICODE_STRING name = View(u"B");
        PANSI_STRING out = reinterpret_cast<PANSI_STRING>(1);
        EXPECT_EQ(PxQueryValueBinary(key_, &name, &out), c.status);
        if (NT_SUCCESS(c.status)) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(out->Buffer, out->Length), c.text);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        PxFreeString(&out);
    }
}

TEST_F(RegistryTest, SetStringWritesTerminatedText) {
    UNICODE_STRING name = View(u"S");
    UNICODE_STRING value = View(u"C:\\x");
    ASSERT_EQ(PxSetValueString(key_, &name, &value), STATUS_SUCCESS);
    alignas(8) UCHAR buffer[64];
    auto *info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    ULONG needed = 0;
    ASSERT_EQ(ZwQueryValueKey(key_, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &needed),
              STATUS_SUCCESS);
    EXPECT_EQ(info->Type, (ULONG)REG_SZ);
    // Four characters and the terminator: 4 * 2 + 2 = 10 bytes. The terminator must be part of the
    // stored data.
    ASSERT_EQ(info->DataLength, 10u);
    EXPECT_EQ(memcmp(info->Data, u"C:\\x", 10), 0);

    // A null value is written as an empty string, replacing the old text with a lone 2-byte
    // terminator instead of deleting the value.
    ASSERT_EQ(PxSetValueString(key_, &name, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(ZwQueryValueKey(key_, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &needed),
              STATUS_SUCCESS);
    EXPECT_EQ(info->DataLength, 2u);
    EXPECT_EQ(info->Data[0] | info->Data[1], 0);
    EXPECT_EQ(PxSetValueString(nullptr, &name, &value), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeletesOfMissingThingsSucceed) {
    UNICODE_STRING name = View(u"Gone");
    EXPECT_EQ(PxDeleteValue(key_, &name), STATUS_SUCCESS);
    // A null name counts as nothing to delete, not as a bad parameter.
    EXPECT_EQ(PxDeleteValue(key_, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(PxDeleteKey(key_, &name), STATUS_SUCCESS);

    const ULONG one = 1;
    Set(key_, u"Gone", REG_DWORD, &one, 4);
    EXPECT_EQ(PxDeleteValue(key_, &name), STATUS_SUCCESS);
    EXPECT_FALSE(HasValue(key_, u"Gone"));
    HANDLE sub = Create(key_, u"Gone");
    ASSERT_NE(sub, nullptr);
    // The key is deleted while sub is still open; the handle itself stays valid to close in
    // TearDown.
    EXPECT_EQ(PxDeleteKey(key_, &name), STATUS_SUCCESS);
    EXPECT_EQ(SubkeyCount(key_), 0u);
    EXPECT_EQ(PxDeleteKey(key_, &name), STATUS_SUCCESS);

    EXPECT_EQ(PxCloseHandle(nullptr), STATUS_INVALID_PARAMETER);
    // Kept out of handles_, so TearDown does not try to close it.
    HANDLE invalid = reinterpret_cast<HANDLE>(0x1234);
    EXPECT_NE(PxCloseHandle(&invalid), STATUS_SUCCESS);
    EXPECT_EQ(invalid, reinterpret_cast<HANDLE>(0x1234)) << "kept after a failed close";
}

// Shared between a test and RecordSubkey: the test sets the verdict beforehand and reads the two
// lists after the walk.
struct SubkeyWalk {
    std::vector<std::u16string> seen;
    std::vector<ULONG> values;
    ULONG verdict = PX_VERDICT_DELETE;
};

// Called from PxDeleteSubkeyCallback, not by the walk directly: PxDeleteSubkeysContext carries
// this function and its record. The verdict travels back as an NTSTATUS, and the outer callback
// decides from it whether to delete, keep or stop.
NTSTATUS RecordSubkey(PVOID context, HANDLE, PCUNICODE_STRING, PxSubkeyInfo *info, PULONG) {
    auto *walk = static_cast<SubkeyWalk *>(context);
    walk->seen.push_back(Text(info->name));
    walk->values.push_back(info->valueCount);
    return static_cast<NTSTATUS>(walk->verdict);
}

TEST_F(RegistryTest, SubkeyWalkThatDeletesVisitsEachOnce) {
    const ULONG one = 1;
    // Created out of order, so that the sorted result below cannot come from creation order.
    for (const char16_t *name : {u"E:", u"A:", u"C1", u"B:", u"D:"}) {
        HANDLE sub = Create(key_, name);
        ASSERT_NE(sub, nullptr);
        Set(sub, u"V", REG_DWORD, &one, 4);
    }
    SubkeyWalk walk;
    PxDeleteSubkeysContext context = {RecordSubkey, &walk};
    UNICODE_STRING keyName = View(u"PxTest");
    EXPECT_EQ(PxForEachSubkeyMatching(key_, &keyName, nullptr, PxDeleteSubkeyCallback, &context), STATUS_SUCCESS);
    // Enumeration order is the registry's (upper-case name order here).
    EXPECT_EQ(walk.seen, (std::vector<std::u16string>{u"A:", u"B:", u"C1", u"D:", u"E:"}));
    // One value was set in each of the five subkeys, so each record must report a count of 1.
    EXPECT_EQ(walk.values, std::vector<ULONG>(5, 1));
    EXPECT_EQ(SubkeyCount(key_), 0u);

    // On the empty key the walk ends at once with success.
    walk.seen.clear();
    EXPECT_EQ(PxForEachSubkeyMatching(key_, &keyName, nullptr, PxDeleteSubkeyCallback, &context), STATUS_SUCCESS);
    EXPECT_TRUE(walk.seen.empty());
}

TEST_F(RegistryTest, SubkeyWalkVerdicts) {
    for (const char16_t *name : {u"A:", u"B:", u"C1", u"D:"}) {
        ASSERT_NE(Create(key_, name), nullptr);
    }
    UNICODE_STRING keyName = View(u"PxTest");
    UNICODE_STRING pattern = View(u"?:");
    struct Case {
        const char *name;
        ULONG verdict;
        PCUNICODE_STRING pattern;
        NTSTATUS status;
        size_t seen;
        ULONG left;
    };
    // The rows share the same four subkeys, and the first three remove none, so the deleting row
    // has to stay last. Its pattern lets A:, B: and D: through to the callback, hence 3 seen, and
    // leaves C1. An unknown verdict ends the walk with an error after one subkey.
    const Case cases[] = {
        {"keep every subkey", PX_VERDICT_KEEP, nullptr, STATUS_SUCCESS, 4, 4},
        {"stop at the first", PX_VERDICT_STOP, nullptr, STATUS_SUCCESS, 1, 4},
        {"unknown verdict", 3, nullptr, STATUS_UNSUCCESSFUL, 1, 4},
        {"delete only what matches", PX_VERDICT_DELETE, &pattern, STATUS_SUCCESS, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SubkeyWalk walk;
        walk.verdict = c.verdict;
        PxDeleteSubkeysContext context = {RecordSubkey, &walk};
        EXPECT_EQ(PxForEachSubkeyMatching(key_, &keyName, c.pattern, PxDeleteSubkeyCallback, &context), c.status);
        EXPECT_EQ(walk.seen.size(), c.seen);
        EXPECT_EQ(SubkeyCount(key_), c.left);
    }
}

TEST_F(RegistryTest, SubkeyWalkEndsOnAFailedDelete) {
    HANDLE parent = Create(key_, u"A:");
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(Create(parent, u"Child"), nullptr);
    ASSERT_NE(Create(key_, u"B:"), nullptr);
    UNICODE_STRING keyName = View(u"PxTest");
    // A key with subkeys cannot be deleted; the walk reports it and goes no further.
    EXPECT_EQ(PxForEachSubkeyMatching(key_, &keyName, nullptr, PxDeleteSubkeyCallback, nullptr), STATUS_CANNOT_DELETE);
    EXPECT_EQ(SubkeyCount(key_), 2u);
    EXPECT_EQ(PxForEachSubkeyMatching(nullptr, &keyName, nullptr, PxDeleteSubkeyCallback, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxForEachSubkeyMatching(key_, &keyName, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

// Shared between a test and DeleteOdd. keyName must be set before the walk, because the callback
// compares the name it receives with it.
struct ValueWalk {
    std::vector<std::u16string> seen;
    std::vector<ULONG> data;
    ULONG stopAfter = 0; // 0: never
    const UNICODE_STRING *keyName = nullptr;
};

// Records each value, then deletes it if its data is odd and keeps it if even. The data must be a
// 4-byte DWORD, since 4 bytes are copied out whatever the length check says.
ULONG DeleteOdd(PVOID context, HANDLE, PCUNICODE_STRING keyName, PxValueInfo *info) {
    auto *walk = static_cast<ValueWalk *>(context);
    EXPECT_TRUE(RtlEqualUnicodeString(keyName, walk->keyName, TRUE)) << "the key's full name";
    walk->seen.push_back(Text(info->name));
    ULONG value = 0;
    EXPECT_EQ(info->dataLength, 4u);
    EXPECT_EQ(info->type, (ULONG)REG_DWORD);
    memcpy(&value, info->data, 4);
    walk->data.push_back(value);
    // Tested before the odd rule, so the value at which the walk stops is not deleted even if it
    // is odd.
    if (walk->stopAfter != 0 && walk->seen.size() == walk->stopAfter) {
        return PX_VERDICT_STOP;
    }
    return value % 2 == 1 ? PX_VERDICT_DELETE : PX_VERDICT_KEEP;
}

TEST_F(RegistryTest, ValueWalkWithPatternDeletesOnlyMatches) {
    const ULONG one = 1;
    for (const char16_t *name : {u"A:", u"Keep", u"b:", u"C1", u"D:"}) {
        Set(key_, name, REG_DWORD, &one, 4);
    }
    UNICODE_STRING pattern = View(u"?:");
    // Without a callback the verdict passed in applies to each value that fits the pattern. "Keep"
    // and "C1" do not fit "?:" and must survive.
    EXPECT_EQ(PxDeleteValuesMatching(key_, PX_VERDICT_DELETE, &pattern, nullptr, nullptr), STATUS_SUCCESS);
    for (const char16_t *name : {u"A:", u"b:", u"D:"}) {
        EXPECT_FALSE(HasValue(key_, name));
    }
    EXPECT_TRUE(HasValue(key_, u"Keep"));
    EXPECT_TRUE(HasValue(key_, u"C1"));
}

TEST_F(RegistryTest, ValueWalkCallbackDeletesAndStops) {
    const char16_t *names[] = {u"V0", u"V1", u"V2", u"V3", u"V4", u"V5"};
    for (ULONG i = 0; i < 6; ++i) {
        // The data equals the index, so V1, V3 and V5 are the odd ones that DeleteOdd removes.
        Set(key_, names[i], REG_DWORD, &i, 4);
    }
    UNICODE_STRING keyName = View(kTestKey);
    ValueWalk walk;
    walk.keyName = &keyName;
    // The default verdict is to keep, so the deletions seen below show that the callback's answer
    // takes precedence.
    EXPECT_EQ(PxDeleteValuesMatching(key_, PX_VERDICT_KEEP, nullptr, DeleteOdd, &walk), STATUS_SUCCESS);
    // Deleting moves the next value into the current index: each is still seen once.
    EXPECT_EQ(walk.data, (std::vector<ULONG>{0, 1, 2, 3, 4, 5}));
    for (ULONG i = 0; i < 6; ++i) {
        EXPECT_EQ(HasValue(key_, names[i]), i % 2 == 0) << i;
    }

    ValueWalk stop;
    stop.keyName = &keyName;
    stop.stopAfter = 2;
    EXPECT_EQ(PxDeleteValuesMatching(key_, PX_VERDICT_KEEP, nullptr, DeleteOdd, &stop), STATUS_SUCCESS);
    // The first walk left V0, V2 and V4; stopping after two means V4 is not visited.
    EXPECT_EQ(stop.seen, (std::vector<std::u16string>{u"V0", u"V2"}));
    EXPECT_EQ(PxDeleteValuesMatching(nullptr, PX_VERDICT_KEEP, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

// The context is the expected key name, compared without regard to case. Returning success lets
// the walk go on to the next subkey.
NTSTATUS CheckKeyName(PVOID context, HANDLE, PCUNICODE_STRING keyName, PxSubkeyInfo *info, PULONG) {
    EXPECT_TRUE(RtlEqualUnicodeString(keyName, static_cast<PCUNICODE_STRING>(context), TRUE))
        << std::string(keyName->Buffer, keyName->Buffer + keyName->Length / 2);
    return STATUS_SUCCESS;
}

TEST_F(RegistryTest, SubkeyWalkByHandleShowsTheKeysName) {
    ASSERT_NE(Create(key_, u"A:"), nullptr);
    ASSERT_NE(Create(key_, u"B1"), nullptr);
    UNICODE_STRING fullName = View(kTestKey);
    // No key name is passed here, unlike with PxForEachSubkeyMatching: the walk has to find the
    // full path from the handle and give it to the callback.
    EXPECT_EQ(PxForEachSubkey(key_, nullptr, CheckKeyName, &fullName), STATUS_SUCCESS);
    UNICODE_STRING pattern = View(u"?:");
    // The null context deletes what matches, here A:, and B1 accounts for the one subkey left.
    EXPECT_EQ(PxForEachSubkey(key_, &pattern, PxDeleteSubkeyCallback, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(SubkeyCount(key_), 1u);
    EXPECT_EQ(PxForEachSubkey(nullptr, nullptr, CheckKeyName, &fullName), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxForEachSubkey(key_, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    HANDLE invalid = reinterpret_cast<HANDLE>(0x1234);
    EXPECT_NE(PxForEachSubkey(invalid, nullptr, CheckKeyName, &fullName), STATUS_SUCCESS);
}

TEST_F(RegistryTest, EnumValueGivesFullRecordsAndEnds) {
    const ULONG value = 0xABCD;
    Set(key_, u"Only", REG_DWORD, &value, 4);
    PKEY_VALUE_FULL_INFORMATION info = nullptr;
    ASSERT_EQ(PxEnumValue(key_, 0, &info), STATUS_SUCCESS);
    ASSERT_NE(info, nullptr);
    // NameLength is in bytes and the name in the record has no terminator, so the length decides
    // where it ends.
    EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), u"Only");
    EXPECT_EQ(info->DataLength, 4u);
    // The data is found by DataOffset, counted from the start of the record, not from the end of
    // the name.
    EXPECT_EQ(memcmp(reinterpret_cast<PUCHAR>(info) + info->DataOffset, &value, 4), 0);
    PxFree(info);
    // Index 1 is just past the only value. info still holds the freed address at this point, so
    // the null checked next must be written by this call.
    EXPECT_EQ(PxEnumValue(key_, 1, &info), STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(PxEnumValue(key_, 0, nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
