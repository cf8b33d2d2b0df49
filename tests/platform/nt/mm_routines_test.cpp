// MmGetSystemRoutineAddress: the kernel's exports are found, other names are not, and a
// hidden routine is reported absent so that drivers take their fallback.
#include <gtest/gtest.h>

#include "nt/kernel.h"
#include "ntddk.h"

namespace {

// Boots a kernel with default options, looks up a table of names and compares each answer with the
// routine's own address, or with null for names that are not kernel exports. Lookup turns a
// literal into the counted string the call takes. One name is then hidden and shown again before
// Shutdown.
PVOID Lookup(const char16_t *name) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, name);
    return MmGetSystemRoutineAddress(&s);
}

TEST(MmRoutines, TableOfExports) {
    ASSERT_EQ(tvnt::Boot(tvnt::BootOptions{}), STATUS_SUCCESS);
    struct Case {
        const char16_t *name;
        PVOID expected;
    } cases[] = {
        {u"MmAllocateNodePagesForMdlEx", reinterpret_cast<PVOID>(&MmAllocateNodePagesForMdlEx)},
        {u"KeAreAllApcsDisabled", reinterpret_cast<PVOID>(&KeAreAllApcsDisabled)},
        {u"ObReferenceObjectByHandleWithTag", reinterpret_cast<PVOID>(&ObReferenceObjectByHandleWithTag)},
        {u"ZwQueryValueKey", reinterpret_cast<PVOID>(&ZwQueryValueKey)},
        {u"MmSystemRangeStart", reinterpret_cast<PVOID>(&MmSystemRangeStart)},
        {u"malloc", nullptr}, // Linux's, not the kernel's
        {u"NoSuchRoutine", nullptr},
        {u"Mm.Bad", nullptr},
        {u"", nullptr},
    };
    for (auto &c : cases) {
        // Narrows the name one char per UTF-16 unit, which loses nothing as long as the table
        // holds ASCII names.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        EXPECT_EQ(Lookup(c.name), c.expected);
    }
    // True makes the lookup answer null for this name, false brings its address back.
    tvnt::MmHideSystemRoutine("MmAllocateNodePagesForMdlEx", true);
    EXPECT_EQ(Lookup(u"MmAllocateNodePagesForMdlEx"), nullptr);
    tvnt::MmHideSystemRoutine("MmAllocateNodePagesForMdlEx", false);
    EXPECT_NE(Lookup(u"MmAllocateNodePagesForMdlEx"), nullptr);
    tvnt::Shutdown();
}

} // namespace
