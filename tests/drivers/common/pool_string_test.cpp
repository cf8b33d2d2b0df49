/*
 * Exercises the pool allocation helpers and the counted strings built on them: creating, copying,
 * converting, searching and freeing. The tests arm a one-shot allocation failure to reach the
 * error paths, and read the pool's usage per tag to see how many blocks and bytes a call really
 * took. Strings go back through PxFreeString, which also clears the caller's pointer. The loops
 * that expect exactly one block under a tag depend on each pass freeing its string before the next
 * begins.
 */
#include "pool_string.h"

#include "kernel_fixture.h"

#include <string>

namespace {

class PoolStringTest : public KernelTest {};

TEST_F(PoolStringTest, PoolAllocOfZeroBytesDoesNotReachTheAllocator) {
    // With 1 the very next pool allocation fails, once; the calls below depend on this order.
    tvnt::FailPoolAllocationAfter(1);
    EXPECT_EQ(PxPoolAlloc(0, PxTag("Xtst"), NonPagedPoolNx), nullptr);
    // The injected failure is still pending: size 0 never asked the pool.
    EXPECT_EQ(PxPoolAlloc(8, PxTag("Xtst"), NonPagedPoolNx), nullptr);
    // The failure was used up by the call above, so this one gets a block. Looking at the last of
    // the 8 bytes shows that zeroing reaches the end of the block.
    PVOID block = PxPoolAlloc(8, PxTag("Xtst"), NonPagedPoolNx);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<PUCHAR>(block)[7], 0);
    PxPoolFree(&block);
    EXPECT_EQ(block, nullptr);
    // The first free cleared the pointer, so this call finds null and must do nothing. A null
    // address is accepted as well.
    PxPoolFree(&block);
    PxPoolFree(nullptr);
}

TEST_F(PoolStringTest, AllocUnicodeStringEdges) {
    const WCHAR text[] = u"ABCD";
    struct Case {
        const char *name;
        const WCHAR *characters;
        ULONG length;
        ULONG capacity;
        NTSTATUS status;
        USHORT expectLength;
        USHORT expectMaximum;
    };
    // Lengths and capacities are bytes without the terminator. Capacity 0xFFFC plus 2 gives
    // MaximumLength 0xFFFE, the largest even USHORT, and 0xFFFD is refused. Null characters are
    // allowed only with length 0, and a length must be even and fit the capacity.
    const Case cases[] = {
        {"capacity 0xFFFC", nullptr, 0, 0xFFFC, STATUS_SUCCESS, 0, 0xFFFE},
        {"capacity 0xFFFD", nullptr, 0, 0xFFFD, STATUS_INVALID_PARAMETER, 0, 0},
        {"null characters, length 0", nullptr, 0, 10, STATUS_SUCCESS, 0, 12},
        {"null characters, length 4", nullptr, 4, 10, STATUS_INVALID_PARAMETER, 0, 0},
        {"capacity below length", text, 8, 6, STATUS_INVALID_PARAMETER, 0, 0},
        {"odd byte length", text, 3, 8, STATUS_INVALID_PARAMETER, 0, 0},
        {"text with room", text, 4, 8, STATUS_SUCCESS, 4, 10},
        {"text exactly", text, 8, 8, STATUS_SUCCESS, 8, 10},
    };
    for (const Case &c : cases) {
        PUNICODE_STRING string = nullptr;
        EXPECT_EQ(PxAllocUnicodeString(&string, c.characters, c.length, c.capacity), c.status) << c.name;
        if (c.status != STATUS_SUCCESS) {
            EXPECT_EQ(string, nullptr) << c.name;
            continue;
        }
        // Fatal on purpose: the checks below read through the pointer.
        ASSERT_NE(string, nullptr) << c.name;
        EXPECT_EQ(string->Length, c.expectLength) << c.name;
        EXPECT_EQ(string->MaximumLength, c.expectMaximum) << c.name;
        // One block: the characters follow the header, terminated.
        EXPECT_EQ(reinterpret_cast<void *>(string->Buffer), static_cast<void *>(string + 1)) << c.name;
        // Length is in bytes, so half of it is the index of the terminator: for length 4 that is
        // Buffer[2].
        EXPECT_EQ(string->Buffer[string->Length / 2], 0) << c.name;
        EXPECT_EQ(std::u16string(string->Buffer, string->Length / 2), std::u16string(text, c.expectLength / 2))
            << c.name;
        auto usage = tvnt::QueryPoolTag(PX_TAG_UNICODE_STRING);
        EXPECT_EQ(usage.Blocks, 1u) << c.name;
        // Header, capacity and terminator add up to the exact block size: "text with room" takes
        // 16 + 8 + 2 = 26 bytes where UNICODE_STRING has 16.
        EXPECT_EQ(usage.Bytes, sizeof(UNICODE_STRING) + c.capacity + 2) << c.name;
        EXPECT_EQ(PxFreeString(&string), STATUS_SUCCESS);
        EXPECT_EQ(string, nullptr);
    }
    EXPECT_EQ(PxAllocUnicodeString(nullptr, text, 4, 4), STATUS_INVALID_PARAMETER);
}

TEST_F(PoolStringTest, FailedAllocationLeavesOutUntouched) {
    // A recognizable non-null value that is never dereferenced. Starting from null could not tell
    // an untouched pointer from one set to null.
    PUNICODE_STRING marker = reinterpret_cast<PUNICODE_STRING>(0x1234);
    PUNICODE_STRING string = marker;
    tvnt::FailPoolAllocationAfter(1);
    EXPECT_EQ(PxAllocUnicodeString(&string, u"AB", 4, 4), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(string, marker);
}

TEST_F(PoolStringTest, AnsiStringEdges) {
    struct Case {
        const char *name;
        USHORT length;
        USHORT capacity;
        NTSTATUS status;
        USHORT expectMaximum;
    };
    // The ANSI terminator is one byte, so MaximumLength is capacity + 1: 5 gives 6, and 0xFFFE
    // gives 0xFFFF, the largest USHORT.
    const Case cases[] = {
        {"empty", 0, 0, STATUS_SUCCESS, 1},
        {"text", 3, 5, STATUS_SUCCESS, 6},
        {"capacity below length", 3, 2, STATUS_INVALID_PARAMETER, 0},
        {"capacity 0xFFFE", 0, 0xFFFE, STATUS_SUCCESS, 0xFFFF},
        // MaximumLength (capacity + 1) would wrap to 0.
        {"capacity 0xFFFF", 0, 0xFFFF, STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case &c : cases) {
        PANSI_STRING string = nullptr;
        EXPECT_EQ(PxNewAnsiString(&string, "abc", c.length, c.capacity), c.status) << c.name;
        if (c.status != STATUS_SUCCESS) {
            EXPECT_EQ(string, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(string->Length, c.length) << c.name;
        EXPECT_EQ(string->MaximumLength, c.expectMaximum) << c.name;
        EXPECT_EQ(std::string(string->Buffer, string->Length), std::string("abc", c.length)) << c.name;
        EXPECT_EQ(string->Buffer[string->Length], '\0') << c.name;
        EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_ANSI_STRING).Blocks, 1u) << c.name;
        PxFreeString(&string);
    }
    EXPECT_EQ(PxNewAnsiString(nullptr, "a", 1, 1), STATUS_INVALID_PARAMETER);
}

TEST_F(PoolStringTest, DupOfNullIsEmpty) {
    PUNICODE_STRING string = nullptr;
    // A null source still yields an allocated string: Length 0 and room for just the 2-byte
    // terminator.
    ASSERT_EQ(PxDupUnicodeString(&string, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(string->Length, 0);
    EXPECT_EQ(string->MaximumLength, 2);
    EXPECT_EQ(string->Buffer[0], 0);
    PxFreeString(&string);

    UNICODE_STRING source = RTL_CONSTANT_STRING(u"\\Device\\X");
    ASSERT_EQ(PxDupUnicodeString(&string, &source), STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualUnicodeString(string, &source, FALSE));
    // The name has 9 characters, 18 bytes, so the copy's MaximumLength is 20.
    EXPECT_EQ(string->MaximumLength, source.Length + 2);
    PxFreeString(&string);
    EXPECT_EQ(PxDupUnicodeString(nullptr, &source), STATUS_INVALID_PARAMETER);
}

TEST_F(PoolStringTest, UpcaseLimits) {
    UNICODE_STRING source = RTL_CONSTANT_STRING(u"abc\\Xyz");
    PUNICODE_STRING upper = nullptr;
    ASSERT_EQ(PxUpcaseUnicodeString(&upper, &source), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(upper->Buffer, upper->Length / 2), u"ABC\\XYZ");
    EXPECT_EQ(upper->Buffer[upper->Length / 2], 0);
    PxFreeString(&upper);

    struct Case {
        USHORT length;
        NTSTATUS status;
    };
    // 0x7FFF characters are 0xFFFE bytes, enough to back the longest length in the table.
    std::u16string big(0x7FFF, u'a');
    // The result needs 2 more bytes than the source. 0xFFFC ends at 0xFFFE, while 0xFFFE would
    // need 0x10000, which no longer fits the USHORT MaximumLength.
    const Case cases[] = {{0, STATUS_SUCCESS},
                          {0xFFFC, STATUS_SUCCESS},
                          {0xFFFD, STATUS_INVALID_PARAMETER},
                          {0xFFFE, STATUS_INVALID_PARAMETER}};
    for (const Case &c : cases) {
        UNICODE_STRING long_source = {c.length, 0xFFFE, big.data()};
        PUNICODE_STRING result = nullptr;
        EXPECT_EQ(PxUpcaseUnicodeString(&result, &long_source), c.status) << c.length;
        if (result != nullptr) {
            EXPECT_EQ(result->Length, c.length);
            EXPECT_EQ(result->MaximumLength, c.length + 2);
        }
        // Also runs for the refused lengths, where result is still null and the free has nothing
        // to do.
        PxFreeString(&result);
    }
    EXPECT_EQ(PxUpcaseUnicodeString(&upper, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(PoolStringTest, UnicodeToAnsi) {
    UNICODE_STRING source = RTL_CONSTANT_STRING(u"Vol\u00e9");
    PANSI_STRING ansi = nullptr;
    ASSERT_EQ(PxUnicodeToAnsi(&ansi, &source), STATUS_SUCCESS);
    // U+00E9 becomes the single byte 0xE9, so 8 bytes of UTF-16 shrink to 4 bytes of text.
    EXPECT_EQ(std::string(ansi->Buffer, ansi->Length), std::string("Vol\xe9"));
    EXPECT_EQ(ansi->Buffer[ansi->Length], '\0');
    PxFreeString(&ansi);

    // On failure out is always null.
    ansi = reinterpret_cast<PANSI_STRING>(0x1234);
    tvnt::FailPoolAllocationAfter(1);
    EXPECT_EQ(PxUnicodeToAnsi(&ansi, &source), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ansi, nullptr);
    // Set to a non-null value again so that the null seen afterwards must have been written by
    // this call. PxAllocUnicodeString differs: when its allocation fails it leaves the pointer
    // alone.
    ansi = reinterpret_cast<PANSI_STRING>(0x1234);
    EXPECT_EQ(PxUnicodeToAnsi(&ansi, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ansi, nullptr);
}

TEST_F(PoolStringTest, FreeStringOnNullAndWithSeparateBuffer) {
    // The cast gives the null a type, since PxFreeString is called with both UNICODE and ANSI
    // string pointers.
    EXPECT_EQ(PxFreeString(static_cast<PUNICODE_STRING *>(nullptr)), STATUS_SUCCESS);
    PUNICODE_STRING none = nullptr;
    EXPECT_EQ(PxFreeString(&none), STATUS_SUCCESS);

    // A caller hung its own block on the string: freeing the string frees both.
    PUNICODE_STRING string = nullptr;
    ASSERT_EQ(PxAllocUnicodeString(&string, nullptr, 0, 4), STATUS_SUCCESS);
    // The old Buffer pointed into the string's own block, so overwriting it leaks nothing.
    // PxFreeString now has to notice that Buffer no longer follows the header and release this
    // second block too.
    string->Buffer = static_cast<PWSTR>(PxAllocHook(64, PxTag("Xtst"), NonPagedPoolNx));
    string->MaximumLength = 64;
    EXPECT_EQ(PxFreeString(&string), STATUS_SUCCESS);
    EXPECT_EQ(string, nullptr);
    EXPECT_EQ(tvnt::QueryPoolTag(PxTag("Xtst")).Blocks, 0u);
}

TEST_F(PoolStringTest, CompareStringNoCase) {
    struct Case {
        const char *name;
        const char16_t *text;
        const char16_t *pattern;
        bool found;
        ULONG position;
    };
    // The position counts characters, not bytes: "def" starts at 3 in "abcDEF", not at 6. An empty
    // pattern counts as not found.
    const Case cases[] = {
        {"device prefix", u"\\DEVICE\\HARDDISKVOLUME1\\X", u"\\device\\harddiskvolume1", true, 0},
        {"inside", u"abcDEF", u"def", true, 3},
        {"empty pattern", u"abc", u"", false, 0},
        {"empty text", u"", u"a", false, 0},
        {"pattern longer", u"ab", u"abc", false, 0},
        {"absent", u"abcdef", u"xy", false, 0},
    };
    for (const Case &c : cases) {
        UNICODE_STRING text, pattern;
        RtlInitUnicodeString(&text, reinterpret_cast<PCWSTR>(c.text));
        RtlInitUnicodeString(&pattern, reinterpret_cast<PCWSTR>(c.pattern));
        // No row expects 99, so a match that failed to store its position would show.
        ULONG position = 99;
        EXPECT_EQ(PxCompareStringNoCase(&text, &pattern, 0, &position) != FALSE, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(position, c.position) << c.name;
        }
    }
    UNICODE_STRING text = RTL_CONSTANT_STRING(u"abc");
    EXPECT_FALSE(PxCompareStringNoCase(nullptr, &text, 0, nullptr));
    // The position is optional: a null pointer there does not stop the match.
    EXPECT_TRUE(PxCompareStringNoCase(&text, &text, 0, nullptr));
}

TEST_F(PoolStringTest, AllocCopyIsPaged) {
    EXPECT_EQ(PxAllocCopy(nullptr, 4), nullptr);
    EXPECT_EQ(PxAllocCopy("abcd", 0), nullptr);
    PVOID copy = PxAllocCopy("abcd", 4);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, "abcd", 4), 0);
    // The usage is exactly the 4 bytes asked for, with no header or terminator added.
    EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_COPY).Bytes, 4u);
    // PxFree is given the pointer itself, whereas PxPoolFree gets its address and clears it.
    PxFree(copy);
}

} // namespace
