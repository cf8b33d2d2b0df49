/*
 * Checks that an object's name comes back as an allocated string with a terminator that Length
 * does not count: the full path for a registry key, and an empty string, not an error, for an
 * object without a name. The caller frees the string in both cases.
 */
#include "object_name.h"

#include "kernel_fixture.h"

#include <string>

namespace {

class ObjectNameTest : public KernelTest {};

TEST_F(ObjectNameTest, KeyNameAndUnnamedObject) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PxName");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr), STATUS_SUCCESS);
    PVOID object = nullptr;
    // The name is asked for by object pointer, so the handle is turned into a reference, which has
    // to be dropped separately from the handle.
    ASSERT_EQ(ObReferenceObjectByHandle(key, 0, *CmKeyObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
    PUNICODE_STRING name = nullptr;
    ASSERT_EQ(PxGetObjectName(object, &name), STATUS_SUCCESS);
    EXPECT_TRUE(RtlEqualUnicodeString(name, &path, TRUE)) << std::string(name->Buffer, name->Buffer + name->Length / 2);
    EXPECT_EQ(name->Buffer[name->Length / 2], 0);
    PxFreeString(&name);
    ObDereferenceObject(object);
    ZwClose(key);

    // A thread has no name: an empty string.
    ASSERT_EQ(PxGetObjectName(PsGetCurrentThread(), &name), STATUS_SUCCESS);
    EXPECT_EQ(name->Length, 0);
    PxFreeString(&name);

    EXPECT_EQ(PxGetObjectName(nullptr, &name), STATUS_INVALID_PARAMETER);
    // A failed call leaves null in the result, so there is nothing to free.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(PxGetObjectName(PsGetCurrentThread(), nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
