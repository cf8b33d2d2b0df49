// The mount manager's persistent records ("\Registry\Machine\System\MountedDevices"), read
// and written by tests to set up and check what the engine leaves there.
#pragma once

#include <gtest/gtest.h>

#include <ntddk.h>

#include <optional>
#include <string>
#include <vector>

inline HANDLE MountedDevicesKey() {
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\MountedDevices");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    EXPECT_EQ(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
    return key;
}

// The data of the record of that name, or nothing when there is none.
inline std::optional<std::vector<UCHAR>> ReadMountedDevice(const std::u16string &name) {
    HANDLE key = MountedDevicesKey();
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name.c_str());
    std::vector<UCHAR> buffer(512);
    ULONG needed = 0;
    NTSTATUS status =
        ZwQueryValueKey(key, &text, KeyValuePartialInformation, buffer.data(), (ULONG)buffer.size(), &needed);
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        return std::nullopt;
    }
    auto *value = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(buffer.data());
    return std::vector<UCHAR>(value->Data, value->Data + value->DataLength);
}

inline void WriteMountedDevice(const std::u16string &name, ULONG type, const std::vector<UCHAR> &data) {
    HANDLE key = MountedDevicesKey();
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name.c_str());
    EXPECT_EQ(ZwSetValueKey(key, &text, 0, type, const_cast<UCHAR *>(data.data()), (ULONG)data.size()), STATUS_SUCCESS);
    ZwClose(key);
}
