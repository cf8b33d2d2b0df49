// Registry values: every type round-trips, the three information classes, and the
// buffer-size statuses a driver's two-step read relies on.
#include <cstring>

#include "cm_test_support.h"

namespace {

using namespace cmtest;

// Checks how registry values are stored and reported, on one key that stays open for the whole
// test. SetUp boots with default options and creates the key; the tests then set values and query
// them, through the helpers or through the Zw calls directly where buffer size and layout matter.
// Expected lengths follow from a fixed header, the name in two-byte units and the data. TearDown
// closes the key before Shutdown, which is expected to return 0.
class CmValues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvnt::Boot(tvnt::BootOptions{}), STATUS_SUCCESS);
        ASSERT_EQ(Create(key_, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Values"), STATUS_SUCCESS);
    }
    void TearDown() override {
        ZwClose(key_);
        EXPECT_EQ(tvnt::Shutdown(), 0u);
    }
    HANDLE key_ = nullptr;
};

std::vector<UCHAR> Bytes(const void *p, size_t n) {
    auto b = static_cast<const UCHAR *>(p);
    return std::vector<UCHAR>(b, b + n);
}

TEST_F(CmValues, EveryTypeRoundTrips) {
    const char16_t sz[] = u"C:\\image.vhdx";
    // The literal adds its own terminator to the two written here, which gives the double zero
    // that ends a REG_MULTI_SZ: 3 + 1 + 3 + 1 + 1 units, 18 bytes.
    const char16_t multi[] = u"one\0two\0";
    ULONG dword = 0x12345678;
    ULONGLONG qword = 0x1122334455667788ull;
    UCHAR binary[] = {0, 1, 2, 0xFF};
    // All eight names differ, which the count at the end relies on. Among them are a value with no
    // data and one with an empty name, the key's default value.
    struct Case {
        const char *name;
        std::u16string value;
        ULONG type;
        std::vector<UCHAR> data;
    } cases[] = {
        {"sz", u"ImageFilePath", REG_SZ, Bytes(sz, sizeof(sz))},
        {"expand_sz", u"Path", REG_EXPAND_SZ, Bytes(sz, sizeof(sz))},
        {"binary", u"VolumeLabel", REG_BINARY, Bytes(binary, sizeof(binary))},
        {"empty_binary", u"InitialFolders", REG_BINARY, {}},
        {"dword", u"MountFlags", REG_DWORD, Bytes(&dword, 4)},
        {"multi_sz", u"List", REG_MULTI_SZ, Bytes(multi, sizeof(multi))},
        {"qword", u"VolumeSize", REG_QWORD, Bytes(&qword, 8)},
        {"default_value", u"", REG_SZ, Bytes(u"x", 4)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Set(key_, c.value, c.type, c.data.data(), static_cast<ULONG>(c.data.size())), STATUS_SUCCESS);
        ULONG type = 0;
        std::vector<UCHAR> data;
        ASSERT_EQ(Get(key_, c.value, type, data), STATUS_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    // Names ignore case; setting again replaces type and data in place.
    ASSERT_EQ(SetDword(key_, u"MOUNTFLAGS", 9), STATUS_SUCCESS);
    EXPECT_EQ(GetDword(key_, u"mountflags"), 9u);
    ULONG count = 0;
    for (ULONG i = 0;; ++i) {
        // Large enough for every name here: the longest, "InitialFolders", takes 12 bytes of
        // header and 28 of name.
        UCHAR buffer[256];
        ULONG length;
        NTSTATUS status = ZwEnumerateValueKey(key_, i, KeyValueBasicInformation, buffer, sizeof(buffer), &length);
        if (status == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(status, STATUS_SUCCESS);
        ++count;
    }
    // Eight and not nine: the write to "MOUNTFLAGS" must have landed on the existing "MountFlags"
    // and not added a value beside it.
    EXPECT_EQ(count, 8u);
}

TEST_F(CmValues, BufferSizeStatuses) {
    ULONG dword = 5;
    ASSERT_EQ(Set(key_, u"Small", REG_DWORD, &dword, 4), STATUS_SUCCESS);
    UCHAR big[100];
    std::memset(big, 'b', sizeof(big));
    ASSERT_EQ(Set(key_, u"Big", REG_BINARY, big, sizeof(big)), STATUS_SUCCESS);

    // Lengths by class: partial is 12 bytes plus data, so 16 for "Small" and 112 for "Big". Basic
    // is 12 plus the name, 12 + 10 = 22. Full is 20 plus the name, 30, rounded up to 32, then 4
    // bytes of data, 36. A buffer shorter than the fixed header gives STATUS_BUFFER_TOO_SMALL; one
    // that holds the header but not the rest gives STATUS_BUFFER_OVERFLOW.
    struct Case {
        const char *name;
        std::u16string value;
        KEY_VALUE_INFORMATION_CLASS cls;
        ULONG length;
        NTSTATUS expected;
        ULONG result;
    } cases[] = {
        // The 16-byte first try: a DWORD fits, anything longer reports its size.
        {"partial_dword_in_16", u"Small", KeyValuePartialInformation, 16, STATUS_SUCCESS, 16},
        {"partial_big_in_16", u"Big", KeyValuePartialInformation, 16, STATUS_BUFFER_OVERFLOW, 112},
        {"partial_header_only", u"Big", KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW, 112},
        {"partial_below_header", u"Big", KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL, 112},
        {"partial_no_buffer", u"Small", KeyValuePartialInformation, 0, STATUS_BUFFER_TOO_SMALL, 16},
        {"basic_exact", u"Small", KeyValueBasicInformation, 12 + 10, STATUS_SUCCESS, 22},
        {"basic_name_cut", u"Small", KeyValueBasicInformation, 14, STATUS_BUFFER_OVERFLOW, 22},
        {"full_exact", u"Small", KeyValueFullInformation, 36, STATUS_SUCCESS, 36}, // 20 + 10, data from 32
        {"full_data_cut", u"Small", KeyValueFullInformation, 35, STATUS_BUFFER_OVERFLOW, 36},
        {"missing", u"Nothing", KeyValuePartialInformation, 16, STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {"bad_class", u"Small", static_cast<KEY_VALUE_INFORMATION_CLASS>(9), 64, STATUS_INVALID_INFO_CLASS, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Four spare bytes filled with 0xEE follow the part the call is told about, so a write
        // just past the end shows up. They also keep buffer[c.length] valid when the length is 0.
        std::vector<UCHAR> buffer(c.length + 4, 0xEE);
        ULONG result = 0;
        UNICODE_STRING name = Name(c.value);
        EXPECT_EQ(ZwQueryValueKey(key_, &name, c.cls, c.length ? buffer.data() : nullptr, c.length, &result),
                  c.expected);
        // A 0 in the table means the case makes no claim about the returned length, as for a
        // missing value or a bad class.
        if (c.result) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(buffer[c.length], 0xEE) << "nothing written past the buffer";
        // In the table only "Big" overflows with this class, so type and size can be fixed here.
        // They must be right even with a 12-byte buffer that has no room for data.
        if (c.expected == STATUS_BUFFER_OVERFLOW && c.cls == KeyValuePartialInformation) {
            auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
            EXPECT_EQ(info->Type, static_cast<ULONG>(REG_BINARY));
            EXPECT_EQ(info->DataLength, 100u) << "the fixed part tells the caller what to allocate";
        }
    }
}

TEST_F(CmValues, FullInformationLayoutAndDelete) {
    ULONGLONG q = 42;
    ASSERT_EQ(Set(key_, u"Odd", REG_QWORD, &q, 8), STATUS_SUCCESS);
    UCHAR buffer[64];
    ULONG length;
    // Kept in a variable because the UNICODE_STRING from Name points into it until the last call
    // below.
    std::u16string odd = u"Odd";
    UNICODE_STRING name = Name(odd);
    ASSERT_EQ(ZwQueryValueKey(key_, &name, KeyValueFullInformation, buffer, sizeof(buffer), &length), STATUS_SUCCESS);
    auto info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer);
    EXPECT_EQ(info->NameLength, 6u);
    EXPECT_EQ(info->DataOffset, 28u); // 20 + 6, up to a ULONG boundary
    EXPECT_EQ(info->DataLength, 8u);
    EXPECT_EQ(length, 36u);
    ULONGLONG read;
    // Copied instead of read through a pointer, because offset 28 is not a multiple of 8 and the
    // number may be misaligned.
    std::memcpy(&read, buffer + info->DataOffset, 8);
    EXPECT_EQ(read, 42u);

    EXPECT_EQ(ZwDeleteValueKey(key_, &name), STATUS_SUCCESS);
    // The second delete proves that the first removed the value and did not merely report success.
    EXPECT_EQ(ZwDeleteValueKey(key_, &name), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwQueryValueKey(key_, &name, KeyValueFullInformation, buffer, sizeof(buffer), &length),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(CmValues, BadArguments) {
    std::u16string text = u"Name";
    UNICODE_STRING odd = Name(text);
    // The length is in bytes, so 3 would end in the middle of a UTF-16 character.
    odd.Length = 3;
    ULONG v = 1;
    EXPECT_EQ(ZwSetValueKey(key_, &odd, 0, REG_DWORD, &v, 4), STATUS_INVALID_PARAMETER);
    std::u16string x = u"X";
    UNICODE_STRING name = Name(x);
    EXPECT_EQ(ZwSetValueKey(key_, &name, 0, REG_DWORD, nullptr, 4), STATUS_INVALID_PARAMETER);
    // Any failure will do for a null key handle; the exact status is left open.
    EXPECT_NE(ZwSetValueKey(nullptr, &name, 0, REG_DWORD, &v, 4), STATUS_SUCCESS);
    HANDLE readOnly;
    ASSERT_EQ(Open(readOnly, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Values", nullptr, KEY_READ),
              STATUS_SUCCESS);
    ZwClose(readOnly);
}

// Information classes arrive as numbers: one outside the enumeration is refused before
// anything is looked up, whatever the key holds.
TEST_F(CmValues, OutOfRangeInformationClassesAreRefused) {
    ASSERT_EQ(SetDword(key_, u"Present", 1), STATUS_SUCCESS);
    std::u16string present = u"Present", absent = u"Absent";
    UNICODE_STRING presentName = Name(present), absentName = Name(absent);
    UCHAR buffer[256];
    ULONG result = 0;
    // -1 catches a check that compares a signed number with the upper limit only, and 3 is the
    // first number after the three classes used in this file.
    for (int value : {-1, 3, 4, 1000, 0x7FFFFFFF}) {
        SCOPED_TRACE(value);
        auto valueClass = static_cast<KEY_VALUE_INFORMATION_CLASS>(value);
        EXPECT_EQ(ZwQueryValueKey(key_, &presentName, valueClass, buffer, sizeof buffer, &result),
                  STATUS_INVALID_INFO_CLASS);
        // The value does not exist, yet the answer must be about the class: a lookup made first
        // would give STATUS_OBJECT_NAME_NOT_FOUND.
        EXPECT_EQ(ZwQueryValueKey(key_, &absentName, valueClass, buffer, sizeof buffer, &result),
                  STATUS_INVALID_INFO_CLASS);
        EXPECT_EQ(ZwEnumerateValueKey(key_, 0, valueClass, buffer, sizeof buffer, &result), STATUS_INVALID_INFO_CLASS);
    }
    // 3 is left out here because it is a real key class, KeyNameInformation, though it is refused
    // for values.
    for (int value : {-1, 4, 1000, 0x7FFFFFFF}) {
        SCOPED_TRACE(value);
        auto keyClass = static_cast<KEY_INFORMATION_CLASS>(value);
        EXPECT_EQ(ZwQueryKey(key_, keyClass, buffer, sizeof buffer, &result), STATUS_INVALID_INFO_CLASS);
        // The key has no subkeys, so looking up index 0 before checking the class would end in
        // STATUS_NO_MORE_ENTRIES.
        EXPECT_EQ(ZwEnumerateKey(key_, 0, keyClass, buffer, sizeof buffer, &result), STATUS_INVALID_INFO_CLASS);
    }
}

} // namespace
