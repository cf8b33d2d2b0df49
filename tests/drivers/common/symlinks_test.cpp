/*
 * Tests the symbolic link helpers by creating links, reading them back, comparing them with a
 * target and deleting them. One test works on global links as a system caller, one reads a target
 * of more than a thousand bytes, and one runs parts of itself as two users to show that a link
 * belongs to one logon session. Strings handed out by the helpers are owned by the test and go
 * back through PxFreeString.
 */
#include "symlinks.h"

#include <string>

#include "kernel_fixture.h"
#include "px_test_user.h"
#include "unicode_text.h"

namespace {

class SymlinksTest : public KernelTest {};

TEST_F(SymlinksTest, GlobalCreateQueryDelete) {
    UNICODE_STRING link = View(u"\\??\\P:");
    UNICODE_STRING target = View(u"\\Device\\PxLinkTarget");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);

    PUNICODE_STRING read = nullptr;
    ASSERT_EQ(PxQuerySymbolicLink(&link, &read), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(read), "\\Device\\PxLinkTarget");
    // Length counts bytes, so half of it is the index just past the text: the string must come
    // back null-terminated.
    EXPECT_EQ(read->Buffer[read->Length / 2], 0);
    PxFreeString(&read);
    UNICODE_STRING global = View(u"\\GLOBAL??\\P:");
    UNICODE_STRING other = View(u"\\device\\pxlinktarget");
    UNICODE_STRING wrong = View(u"\\Device\\PxLinkTarget2");
    EXPECT_TRUE(PxLinkPointsTo(&global, &other)) << "system callers make global links; case ignored";
    EXPECT_FALSE(PxLinkPointsTo(&global, &wrong));

    EXPECT_EQ(PxDeleteSymbolicLink(&link, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(PxQuerySymbolicLink(&link, &read), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(read, nullptr);
    EXPECT_FALSE(PxLinkPointsTo(&link, &target));
    // Already gone: deleting again (with or without repeat) succeeds.
    EXPECT_EQ(PxDeleteSymbolicLink(&link, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(PxDeleteSymbolicLink(&link, TRUE), STATUS_SUCCESS);
    UNICODE_STRING missingPath = View(u"\\NoSuchDirectory\\P:");
    EXPECT_EQ(PxDeleteSymbolicLink(&missingPath, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(PxDeleteSymbolicLink(nullptr, TRUE), STATUS_INVALID_PARAMETER);
}

TEST_F(SymlinksTest, LongTargetTakesTheSecondQuery) {
    std::u16string longTarget = u"\\Device\\" + std::u16string(700, u'x'); // 1416 bytes
    UNICODE_STRING link = View(u"\\??\\L:");
    // 8 + 700 characters of two bytes each make 1416, which fits the USHORT length fields.
    UNICODE_STRING target{USHORT(longTarget.size() * 2), USHORT(longTarget.size() * 2), longTarget.data()};
    ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
    PUNICODE_STRING read = nullptr;
    ASSERT_EQ(PxQuerySymbolicLink(&link, &read), STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualUnicodeString(read, &target, FALSE));
    PxFreeString(&read);
    EXPECT_EQ(PxDeleteSymbolicLink(&link, FALSE), STATUS_SUCCESS);
}

TEST_F(SymlinksTest, PerLogonSessionLink) {
    PxTestUser user(54321, 1);
    PxTestUser other(54322, 1);
    UNICODE_STRING target = View(u"\\Device\\PxSessionVolume");
    PUNICODE_STRING name = nullptr;
    user.Run([&] { ASSERT_EQ(PxCreateSymbolicLink(u'S', 0, 0, &target, &name), STATUS_SUCCESS); });
    // A failed ASSERT inside the lambda returns from the lambda alone, so the name is checked
    // again here before it is used.
    ASSERT_NE(name, nullptr);
    char expected[96];
    // The directory carries the logon id as two groups of eight hex digits, high part first: parts
    // 0 and 0x1234 would give 00000000-00001234.
    snprintf(expected, sizeof expected, "\\Sessions\\1\\DosDevices\\%08X-%08X\\S:", (ULONG)user.LogonId.HighPart,
             user.LogonId.LowPart);
    EXPECT_EQ(Narrow(name), expected);

    UNICODE_STRING viaDosDevices = View(u"\\??\\S:");
    user.Run([&] { EXPECT_TRUE(PxLinkPointsTo(&viaDosDevices, &target)) << "the owner sees it through \\??"; });
    other.Run([&] { EXPECT_FALSE(PxLinkPointsTo(&viaDosDevices, &target)) << "another logon session does not"; });
    EXPECT_FALSE(PxLinkPointsTo(&viaDosDevices, &target)) << "nor does the system's global view";
    EXPECT_TRUE(PxLinkPointsTo(name, &target));

    EXPECT_EQ(PxDeleteSymbolicLink(name, TRUE), STATUS_SUCCESS);
    EXPECT_FALSE(PxLinkPointsTo(name, &target));
    EXPECT_EQ(PxDeleteSymbolicLink(name, FALSE), STATUS_SUCCESS) << "a missing link counts as deleted";
    PxFreeString(&name);

    // A link made without asking for its name leaves nothing behind.
    user.Run([&] {
        ASSERT_EQ(PxCreateSymbolicLink(u'T', 0, 0, &target, nullptr), STATUS_SUCCESS);
        UNICODE_STRING t = View(u"\\??\\T:");
        EXPECT_EQ(PxDeleteSymbolicLink(&t, FALSE), STATUS_SUCCESS);
        // A digit cannot serve as a drive letter and is refused.
        EXPECT_EQ(PxCreateSymbolicLink(u'1', 0, 0, &target, nullptr), STATUS_INVALID_PARAMETER);
    });
}

} // namespace
