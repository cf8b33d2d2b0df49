// The last failed save per drive letter, one value in the "Options" key each.
#include "settings/save_failures.h"

#include "pool.h"
#include "registry.h"
#include "settings/auto_volumes.h"

namespace {

// sizeof counts the terminator, so one is taken off: 32 bytes are 16 characters, which leaves 15.
constexpr USHORT kPrefixChars = sizeof(SETTINGS_FAILED_SAVE_PREFIX) / sizeof(WCHAR) - 1;

// "LastFailedSave E:" in buffer (prefix and the letter's key name).
NTSTATUS ValueName(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target, WCHAR (&buffer)[kPrefixChars + 3],
                   UNICODE_STRING *name) {
    WCHAR letterBuffer[3];
    UNICODE_STRING letterName;
    // The key name has the letter in upper case, so "e" and "E" reach the same value.
    NTSTATUS status = SettingsAutoVolumeKeyName(letter, letterBuffer, &letterName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Checked here for both callers, which read target's Length and Buffer only after this has
    // succeeded.
    if (optionsKey == nullptr || target == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(buffer, SETTINGS_FAILED_SAVE_PREFIX, kPrefixChars * sizeof(WCHAR));
    RtlCopyMemory(buffer + kPrefixChars, letterBuffer, 2 * sizeof(WCHAR));
    name->Buffer = buffer;
    // 15 prefix characters plus "E:" make 17, or 34 bytes. The length is counted, so the buffer's
    // last character stays unwritten.
    name->Length = name->MaximumLength = (USHORT)((kPrefixChars + 2) * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS SettingsRecordFailedSave(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target, NTSTATUS failure) {
    WCHAR buffer[kPrefixChars + 3];
    UNICODE_STRING name;
    NTSTATUS status = ValueName(optionsKey, letter, target, buffer, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The path's length is not stored, as it follows from the value's size: a 20-character target
    // gives 4 + 40 = 44 bytes.
    ULONG length = sizeof(ULONG) + target->Length;
    auto *record = static_cast<UCHAR *>(PxAllocHook(length, PX_TAG_COPY, PagedPool));
    if (record == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG code = (ULONG)failure;
    RtlCopyMemory(record, &code, sizeof(code));
    RtlCopyMemory(record + sizeof(code), target->Buffer, target->Length);
    status = ZwSetValueKey(optionsKey, &name, 0, REG_BINARY, record, length);
    PxFree(record);
    return status;
}

NTSTATUS SettingsClearFailedSave(HANDLE optionsKey, WCHAR letter, PCUNICODE_STRING target) {
    WCHAR buffer[kPrefixChars + 3];
    UNICODE_STRING name;
    NTSTATUS status = ValueName(optionsKey, letter, target, buffer, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG type = 0, length = 0;
    PVOID data = nullptr;
    status = PxQueryValueData(optionsKey, &name, &type, &data, &length);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    bool same = false;
    // The minimum size is tested first because the subtraction is unsigned: a 2-byte value would
    // wrap to a huge length. The upper bound keeps the cast to USHORT from cutting the length
    // short. A value that fails these tests matches no target and stays.
    if (type == REG_BINARY && length >= sizeof(ULONG) && (length - sizeof(ULONG)) % sizeof(WCHAR) == 0 &&
        length - sizeof(ULONG) <= MAXUSHORT) {
        UNICODE_STRING recorded;
        recorded.Buffer = reinterpret_cast<WCHAR *>(static_cast<UCHAR *>(data) + sizeof(ULONG));
        recorded.Length = recorded.MaximumLength = (USHORT)(length - sizeof(ULONG));
        // Compared without regard to case, and before the free below, since recorded points into
        // data.
        same = RtlEqualUnicodeString(&recorded, target, TRUE);
    }
    if (data != nullptr) {
        PxFree(data);
    }
    return same ? PxDeleteValue(optionsKey, &name) : STATUS_SUCCESS;
}
