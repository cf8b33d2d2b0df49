// Small helpers for the registry tests: keys by path, values by name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nt/kernel.h"
#include "ntddk.h"

namespace cmtest {

// Wraps the Zw registry calls so that tests can pass C++ strings for paths and value names. Create
// and Open build the object attributes, with the path relative to root when one is given, while
// Set and Get work on a value of an open key. Statuses go back to the caller, except that GetDword
// and Subkeys record a test failure themselves. The UNICODE_STRING made here points into the
// caller's string, which must outlive it, and its length is in bytes without the terminator:
// u"Name" gives 8.
inline UNICODE_STRING Name(const std::u16string &s) {
    UNICODE_STRING u;
    u.Buffer = const_cast<PWSTR>(s.data());
    u.Length = u.MaximumLength = static_cast<USHORT>(s.size() * 2);
    return u;
}

inline NTSTATUS Create(HANDLE &key, const std::u16string &path, ULONG options = REG_OPTION_NON_VOLATILE,
                       HANDLE root = nullptr, ULONG *disposition = nullptr) {
    UNICODE_STRING name = Name(path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    return ZwCreateKey(&key, KEY_ALL_ACCESS, &oa, 0, nullptr, options, disposition);
}

inline NTSTATUS Open(HANDLE &key, const std::u16string &path, HANDLE root = nullptr,
                     ACCESS_MASK access = KEY_ALL_ACCESS) {
    UNICODE_STRING name = Name(path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    return ZwOpenKey(&key, access, &oa);
}

inline NTSTATUS Set(HANDLE key, const std::u16string &value, ULONG type, const void *data, ULONG bytes) {
    UNICODE_STRING name = Name(value);
    return ZwSetValueKey(key, &name, 0, type, const_cast<void *>(data), bytes);
}

inline NTSTATUS SetDword(HANDLE key, const std::u16string &value, ULONG v) {
    return Set(key, value, REG_DWORD, &v, sizeof(v));
}

// The value's type and data, or the failure status.
inline NTSTATUS Get(HANDLE key, const std::u16string &value, ULONG &type, std::vector<UCHAR> &data) {
    UNICODE_STRING name = Name(value);
    ULONG needed = 0;
    // Asks for the size only, with no buffer. STATUS_BUFFER_TOO_SMALL is the answer that leads on
    // to the real read; a missing value leaves here with its own status. A DWORD needs 16 bytes,
    // 12 of header and 4 of data.
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL)
        return status;
    std::vector<UCHAR> buffer(needed);
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), needed, &needed);
    if (!NT_SUCCESS(status))
        return status;
    auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
    // type and data are written only on success, so after a failure they still hold what the
    // caller had in them.
    type = info->Type;
    data.assign(info->Data, info->Data + info->DataLength);
    return status;
}

inline ULONG GetDword(HANDLE key, const std::u16string &value) {
    ULONG type = 0;
    std::vector<UCHAR> data;
    EXPECT_EQ(Get(key, value, type, data), STATUS_SUCCESS);
    ULONG v = 0;
    // Another type or size gives 0, the same as a stored 0; only a failed read is reported.
    if (type == REG_DWORD && data.size() == 4)
        memcpy(&v, data.data(), 4);
    return v;
}

// Names of the subkeys, in enumeration order.
inline std::vector<std::u16string> Subkeys(HANDLE key) {
    std::vector<std::u16string> names;
    for (ULONG i = 0;; ++i) {
        UCHAR buffer[600];
        ULONG length = 0;
        NTSTATUS status = ZwEnumerateKey(key, i, KeyBasicInformation, buffer, sizeof(buffer), &length);
        if (status == STATUS_NO_MORE_ENTRIES)
            break;
        EXPECT_EQ(status, STATUS_SUCCESS);
        // Without this exit, an index that keeps failing would keep the loop going forever.
        if (!NT_SUCCESS(status))
            break;
        auto info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
        // NameLength counts bytes and the name has no terminator, hence the explicit length of
        // half as many characters.
        names.emplace_back(info->Name, info->NameLength / 2);
    }
    return names;
}

inline std::string Narrow(const std::u16string &s) {
    // Each UTF-16 unit is cut to one char, so only ASCII text comes through unchanged.
    return std::string(s.begin(), s.end());
}

} // namespace cmtest
