// The last failed save per drive letter, in a non-volatile key of its own.
#include "settings/save_failures.h"

#include "pool_string.h"
#include "registry.h"
#include "settings/auto_volumes.h"

namespace {

NTSTATUS OpenFailures(HANDLE optionsKey, bool create, HANDLE *out) {
    UNICODE_STRING name = RTL_CONSTANT_STRING(SAVEFAIL_KEY);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, optionsKey, nullptr);
    return create ? ZwCreateKey(out, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)
                  : ZwOpenKey(out, KEY_ALL_ACCESS, &attributes);
}

NTSTATUS WriteRecord(HANDLE failures, PUNICODE_STRING letterName, PCUNICODE_STRING target, NTSTATUS failure) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, letterName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, failures, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING statusName = RTL_CONSTANT_STRING(SAVEFAIL_STATUS);
    UNICODE_STRING pathName = RTL_CONSTANT_STRING(SAVEFAIL_PATH);
    ULONG value = (ULONG)failure;
    status = ZwSetValueKey(key, &statusName, 0, REG_DWORD, &value, sizeof(value));
    if (NT_SUCCESS(status)) {
        status = PxSetValueString(key, &pathName, target);
    }
    ZwClose(key);
    return status;
}

} // namespace

NTSTATUS SaveFailRecord(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target, NTSTATUS failure) {
    WCHAR buffer[3];
    UNICODE_STRING letterName;
    NTSTATUS status = AutoVolKeyName(letter, buffer, &letterName);
    if (!NT_SUCCESS(status) || optionsKey == nullptr || target == nullptr) {
        return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
    }
    HANDLE failures = nullptr;
    status = OpenFailures(optionsKey, true, &failures);
    if (NT_SUCCESS(status)) {
        status = WriteRecord(failures, &letterName, target, failure);
        ZwClose(failures);
    }
    return status;
}

NTSTATUS SaveFailClear(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target) {
    WCHAR buffer[3];
    UNICODE_STRING letterName;
    NTSTATUS status = AutoVolKeyName(letter, buffer, &letterName);
    if (!NT_SUCCESS(status) || optionsKey == nullptr || target == nullptr) {
        return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
    }
    HANDLE failures = nullptr;
    status = OpenFailures(optionsKey, false, &failures);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &letterName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, failures, nullptr);
    HANDLE key = nullptr;
    status = ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
    if (NT_SUCCESS(status)) {
        UNICODE_STRING pathName = RTL_CONSTANT_STRING(SAVEFAIL_PATH);
        PUNICODE_STRING recorded = nullptr;
        bool same =
            NT_SUCCESS(PxQueryValueString(key, &pathName, &recorded)) && RtlEqualUnicodeString(recorded, target, TRUE);
        PxFreeString(&recorded);
        ZwClose(key);
        status = same ? PxDeleteKey(failures, &letterName) : STATUS_SUCCESS;
    } else if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        status = STATUS_SUCCESS;
    }
    ZwClose(failures);
    return status;
}
