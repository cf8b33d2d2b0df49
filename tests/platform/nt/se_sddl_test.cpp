// The descriptor language: accepted strings give exact descriptors, others are refused.
#include <cstring>

#include "se_test_support.h"

namespace {

// Checks the SDDL parser from both sides. Accepted strings are parsed and read back as control
// bits, owner, group and entry text, and one descriptor is also compared byte for byte. Refused
// strings must give STATUS_INVALID_PARAMETER, a null descriptor and no pool left under the test
// tag. That last check relies on the tests freeing each descriptor they get.
class SddlTest : public KernelTest {};

struct Good {
    const char *Name;
    std::u16string Sddl;
    SECURITY_DESCRIPTOR_CONTROL Control;
    const char *Owner;
    const char *Group;
    const char *Dacl;
};

TEST_F(SddlTest, AcceptedStringsGiveTheirEntries) {
    // Control leaves out SE_SELF_RELATIVE, which the loop adds to every row. An empty Dacl text
    // means a DACL with no entries, "(none)" means no DACL at all. In the flags row OICI is 1 | 2
    // = 0x3, IONP is 8 | 4 = 0xc, and GXGW is 0x20000000 | 0x40000000 = 0x60000000.
    const Good cases[] = {
        {"control device", u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;BU)", SE_DACL_PRESENT | SE_DACL_PROTECTED, "", "",
         "A;0x0;0x10000000;S-1-5-18 A;0x0;0x10000000;S-1-5-32-544 A;0x0;0x10000000;S-1-5-32-545"},
        {"volume device", u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120088;;;BU)", SE_DACL_PRESENT | SE_DACL_PROTECTED, "", "",
         "A;0x0;0x10000000;S-1-5-18 A;0x0;0x10000000;S-1-5-32-544 A;0x0;0x120088;S-1-5-32-545"},
        {"read for users", u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)", SE_DACL_PRESENT | SE_DACL_PROTECTED, "", "",
         "A;0x0;0x10000000;S-1-5-18 A;0x0;0x10000000;S-1-5-32-544 A;0x0;0x80000000;S-1-5-32-545"},
        {"owner group and flags", u"O:BAG:SYD:PAI(D;OICI;FW;;;WD)(A;ID;FRFX;;;AU)(A;IONP;GXGW;;;IU)",
         SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED, "S-1-5-32-544", "S-1-5-18",
         "D;0x3;0x120116;S-1-1-0 A;0x10;0x1200a9;S-1-5-11 A;0xc;0x60000000;S-1-5-4"},
        {"SID literals", u"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;0XFF;;;S-1-16-4096)",
         SE_DACL_PRESENT, "S-1-5-21-1-2-3-1001", "", "A;0x0;0x1f01ff;S-1-5-21-1-2-3-1001 A;0x0;0xff;S-1-16-4096"},
        {"empty DACL", u"D:", SE_DACL_PRESENT, "", "", ""},
        {"nothing", u"", 0, "", "", "(none)"},
    };
    for (const Good &c : cases) {
        SCOPED_TRACE(c.Name);
        PSECURITY_DESCRIPTOR sd = FromSddl(c.Sddl);
        ASSERT_NE(sd, nullptr);
        auto *header = static_cast<PISECURITY_DESCRIPTOR_RELATIVE>(sd);
        EXPECT_EQ(header->Control, c.Control | SE_SELF_RELATIVE);
        // The pointers stay null when the string names no owner or group, and the comparison then
        // expects "".
        PSID owner = nullptr, group = nullptr;
        BOOLEAN defaulted = FALSE;
        RtlGetOwnerSecurityDescriptor(sd, &owner, &defaulted);
        RtlGetGroupSecurityDescriptor(sd, &group, &defaulted);
        EXPECT_EQ(owner != nullptr ? SidText(owner) : "", c.Owner);
        EXPECT_EQ(group != nullptr ? SidText(group) : "", c.Group);
        EXPECT_EQ(DaclOf(sd), c.Dacl);
        EXPECT_TRUE(RtlValidRelativeSecurityDescriptor(sd, RtlLengthSecurityDescriptor(sd), 0));
        ExFreePoolWithTag(sd, SeTestTag);
    }
}

// Catches layout changes that the text comparison cannot see, such as parts placed in another
// order. The 8-byte ACL header and the entries make 8 + 20 + 24 + 24 = 76 bytes; the 20-byte
// descriptor header brings the total to 96.
TEST_F(SddlTest, ControlDeviceBytes) {
    // Header, then the DACL: revision 2, 76 bytes, 3 entries of 20, 24 and 24 bytes.
    const UCHAR expected[] = {
        0x01, 0x00, 0x04, 0x90, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0x14, 0,    0,    0,    0x02, 0x00, 0x4C, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
        0x00, 0x00, 0x00, 0x10, 0x01, 0x01, 0,    0,    0,    0,    0,    5,    0x12, 0,    0,    0,
        0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x02, 0,    0,    0,    0,    0,    5,
        0x20, 0,    0,    0,    0x20, 0x02, 0,    0,    0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x10,
        0x01, 0x02, 0,    0,    0,    0,    0,    5,    0x20, 0,    0,    0,    0x21, 0x02, 0,    0,
    };
    const std::u16string sddl = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;BU)";
    UNICODE_STRING text = Wide(sddl);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG length = 0;
    ASSERT_EQ(SeSddlToSecurityDescriptor(&text, SeTestTag, &sd, &length), STATUS_SUCCESS);
    // Must stop the test on a mismatch, because the memcmp below reads this many bytes from sd.
    ASSERT_EQ(length, sizeof expected);
    EXPECT_EQ(RtlLengthSecurityDescriptor(sd), sizeof expected);
    EXPECT_EQ(std::memcmp(sd, expected, sizeof expected), 0);
    ExFreePoolWithTag(sd, SeTestTag);
}

TEST_F(SddlTest, OtherStringsAreRefused) {
    // Several strings sit just past a limit: 0x1FFFFFFFF does not fit a 32-bit mask, 4294967296 is
    // one more than a subauthority can hold, and the long SID has 16 subauthorities where 15 are
    // allowed. Others are well formed up to a stray character, a repeated part or a missing one.
    const std::u16string cases[] = {
        u"X:",
        u"D",
        u"D:(A;;GA;;;XX)",
        u"D:(Q;;GA;;;SY)",
        u"D:(A;;GA;;;SY",
        u"D:(A;;ZZ;;;SY)",
        u"D:(A;;;;;SY)",
        u"D:(A;;0x1FFFFFFFF;;;SY)",
        u"D:(A;;0x12z;;;SY)",
        u"D:(A;XX;GA;;;SY)",
        u"D:(A;;GA;b7d6;;SY)",
        u"D:(A;;GA;;;SY;)",
        u"D:(A;;GA;;;sy)",
        u"D:(A;;GA;;;S-1-)",
        u"D:(A;;GA;;;S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16)",
        u"D:(A;;GA;;;S-1-5-4294967296)",
        u"D:(AU;;GA;;;SY)",
        u"S:(ML;;NW;;;LW)",
        u"D: (A;;GA;;;SY)",
        u"D:(A;;GA;;;SY)x",
        u"D:P(A;;GA;;;SY)D:",
        u"O:SYO:BA",
        u"O:",
        u"G:Q",
    };
    for (const std::u16string &sddl : cases) {
        SCOPED_TRACE(std::string(sddl.begin(), sddl.end()));
        UNICODE_STRING text = Wide(sddl);
        // Starts as a non-null dummy, so the null check below proves that a refusal clears the
        // output.
        PSECURITY_DESCRIPTOR sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(1);
        EXPECT_EQ(SeSddlToSecurityDescriptor(&text, SeTestTag, &sd, nullptr), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sd, nullptr);
    }
    // Strings that fail late, such as the one with a second "D:", must also give back whatever was
    // allocated for their valid part.
    EXPECT_EQ(tvnt::QueryPoolTag(SeTestTag).Blocks, 0u);
}

} // namespace
