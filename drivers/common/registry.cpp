/*
 * Reads, writes, deletes and enumerates registry values and subkeys on handles the caller has
 * opened. The typed reads go through PxQueryValueData, check type and length, and free the raw
 * copy before returning. The two walks fetch one entry at a time by index and pass copies to a
 * callback; when an entry is deleted the index stays put, because the later entries move down.
 * Names and data shown to a callback belong to the walk and are freed right after the call.
 */
#include "registry.h"

#include "object_name.h"
#include "paths.h"

#include <string.h>

namespace {

// The delete functions treat these two statuses as success, so deleting something already absent
// is not an error; other failures are passed on.
bool IsNotThere(NTSTATUS status) {
    return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_SYNTAX_BAD;
}

NTSTATUS StringFromData(const WCHAR *data, ULONG length, PUNICODE_STRING *out) {
    // The text ends at its first NUL, at most length / 2 characters.
    ULONG characters = 0;
    // The length is tested before the character is read, so data stored without a NUL is not
    // overrun. An odd last byte is dropped: 7 bytes give at most 3 characters. Empty data arrives
    // as null with length 0 and becomes an empty string.
    while (characters < length / 2 && data[characters] != 0) {
        ++characters;
    }
    return PxAllocUnicodeString(out, data, characters * 2, characters * 2);
}

} // namespace

NTSTATUS PxQueryValueData(HANDLE key, PCUNICODE_STRING name, ULONG *type, PVOID *data, ULONG *length) {
    if (data == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *data = nullptr;
    if (key == nullptr || name == nullptr || type == nullptr || length == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The fixed fields take 12 bytes, which leaves 4 for data; a REG_DWORD therefore fits and
    // skips the second query.
    alignas(8) UCHAR small[16];
    auto *information = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(small);
    PKEY_VALUE_PARTIAL_INFORMATION block = nullptr;
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, const_cast<PUNICODE_STRING>(name), KeyValuePartialInformation, small,
                                      sizeof(small), &needed);
    if (status == STATUS_BUFFER_OVERFLOW) {
        block = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(PxAllocHook(needed, PX_TAG_COPY, PagedPool));
        if (block == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // The value may have changed since its size was reported, so this query can fail as well;
        // the check below then frees the block.
        status =
            ZwQueryValueKey(key, const_cast<PUNICODE_STRING>(name), KeyValuePartialInformation, block, needed, &needed);
        information = block;
    }
    if (!NT_SUCCESS(status)) {
        // On the small-buffer path block is still null, which the free routine ignores.
        PxFree(block);
        return status;
    }
    *type = information->Type;
    *length = information->DataLength;
    *data = nullptr;
    if (information->DataLength != 0) {
        *data = PxAllocCopy(information->Data, information->DataLength);
        // The type and length are already stored by now, so callers must go by the status, not by
        // those outputs.
        if (*data == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    PxFree(block);
    return status;
}

// The handle is cleared only when the close succeeds; after a failure the caller still sees the
// old value.
NTSTATUS PxCloseHandle(HANDLE *handle) {
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = ZwClose(*handle);
    if (NT_SUCCESS(status)) {
        *handle = nullptr;
    }
    return status;
}

// Type and length must both match exactly, or buffer is left untouched. Asking for 4 bytes of a
// value that holds 8 fails with STATUS_INVALID_BUFFER_SIZE instead of truncating.
NTSTATUS PxQueryValueFixed(HANDLE key, PCUNICODE_STRING name, ULONG type, PVOID buffer, ULONG size) {
    if (key == nullptr || name == nullptr || buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG actualType, length;
    PVOID data = nullptr;
    NTSTATUS status = PxQueryValueData(key, name, &actualType, &data, &length);
    if (NT_SUCCESS(status)) {
        if (actualType != type) {
            status = STATUS_OBJECT_TYPE_MISMATCH;
        } else if (length != size) {
            status = STATUS_INVALID_BUFFER_SIZE;
        } else if (size != 0) {
            memcpy(buffer, data, size);
        }
    }
    PxFree(data);
    return status;
}

// Returns the text up to its first NUL as a new string the caller frees. The type must be REG_SZ
// or REG_EXPAND_SZ; environment references in the latter are not expanded.
NTSTATUS PxQueryValueString(HANDLE key, PCUNICODE_STRING name, PUNICODE_STRING *out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    if (key == nullptr || name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG type, length;
    PVOID data = nullptr;
    NTSTATUS status = PxQueryValueData(key, name, &type, &data, &length);
    if (NT_SUCCESS(status)) {
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            status = STATUS_OBJECT_TYPE_MISMATCH;
        } else if (length >= 0xFFFF) {
            // Two limits give two statuses: 0xFFFF bytes and up is an overrun, while 0xFFFD and
            // 0xFFFE exceed only the largest string capacity, 0xFFFC. The check uses the stored
            // length, even if a NUL comes early.
            status = STATUS_DATA_OVERRUN;
        } else if (length >= 0xFFFD) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            status = StringFromData(static_cast<const WCHAR *>(data), length, out);
        }
    }
    PxFree(data);
    return status;
}

// Returns a value as 8-bit characters: text is converted from UTF-16 and cut at its first NUL,
// while REG_BINARY is copied byte for byte, zeros included. The caller must therefore use Length,
// not the terminator, to find the end of binary data.
NTSTATUS PxQueryValueBinary(HANDLE key, PCUNICODE_STRING name, PANSI_STRING *out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *out = nullptr;
    if (key == nullptr || name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG type, length;
    PVOID data = nullptr;
    NTSTATUS status = PxQueryValueData(key, name, &type, &data, &length);
    if (NT_SUCCESS(status)) {
        if (length >= 0x10000) {
            status = STATUS_DATA_OVERRUN;
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            if (length & 1) {
                // Unlike PxQueryValueString, which drops an odd last byte, this read rejects text
                // of odd length.
                status = STATUS_INVALID_BUFFER_SIZE;
            } else {
                PUNICODE_STRING text = nullptr;
                status = StringFromData(static_cast<const WCHAR *>(data), length, &text);
                if (NT_SUCCESS(status)) {
                    status = PxUnicodeToAnsi(out, text);
                }
                PxFreeString(&text);
            }
        } else if (type == REG_BINARY) {
            // Binary data of 0xFFFF bytes passes the overrun check above, but the allocation
            // refuses it with STATUS_INVALID_PARAMETER.
            status = PxAllocAnsiString(out, static_cast<const CHAR *>(data), length, length);
        } else {
            status = STATUS_OBJECT_TYPE_MISMATCH;
        }
    }
    PxFree(data);
    return status;
}

NTSTATUS PxSetValueString(HANDLE key, PCUNICODE_STRING name, PCUNICODE_STRING value) {
    if (key == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A null value is stored as an empty string: just the 2-byte NUL.
    ULONG length = value != nullptr ? value->Length : 0;
    // A zero-filled copy supplies the terminating NUL.
    auto *copy = static_cast<PWCHAR>(PxAllocHook(length + 2, PX_TAG_COPY, NonPagedPoolNx));
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (length != 0) {
        memcpy(copy, value->Buffer, length);
    }
    // The stored size includes the NUL, so a value of Length 4 is written as 6 bytes.
    NTSTATUS status = ZwSetValueKey(key, const_cast<PUNICODE_STRING>(name), 0, REG_SZ, copy, length + 2);
    PxFree(copy);
    return status;
}

NTSTATUS PxDeleteValue(HANDLE key, PCUNICODE_STRING name) {
    // An empty name addresses the key's default value, so a null name deletes that one.
    UNICODE_STRING unnamed = {0, 0, nullptr};
    NTSTATUS status = ZwDeleteValueKey(key, const_cast<PUNICODE_STRING>(name != nullptr ? name : &unnamed));
    return IsNotThere(status) ? STATUS_SUCCESS : status;
}

// Opens the subkey relative to parent with DELETE access only, and deletes it through that handle.
// A subkey that cannot be found counts as deleted. The delete is not recursive: a key that still
// has subkeys makes ZwDeleteKey fail, and that status is returned.
NTSTATUS PxDeleteKey(HANDLE parent, PCUNICODE_STRING subkey) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(subkey),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, DELETE, &attributes);
    if (!NT_SUCCESS(status)) {
        return IsNotThere(status) ? STATUS_SUCCESS : status;
    }
    status = ZwDeleteKey(key);
    ZwClose(key);
    return status;
}

// Returns one value's name and data in a single paged block that the caller releases with PxFree.
// *out is written only on success. An index past the last value comes back as
// STATUS_NO_MORE_ENTRIES, which ends ValueWalk.
NTSTATUS PxEnumValue(HANDLE key, ULONG index, PKEY_VALUE_FULL_INFORMATION *out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG needed = 0;
    // With no buffer this call only asks for the size, so the "too small" statuses are the
    // expected outcome and a success is reported as an internal error.
    NTSTATUS status = ZwEnumerateValueKey(key, index, KeyValueFullInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
        return NT_SUCCESS(status) ? STATUS_INTERNAL_ERROR : status;
    }
    auto *block = static_cast<PKEY_VALUE_FULL_INFORMATION>(PxAllocHook(needed, PX_TAG_COPY, PagedPool));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = ZwEnumerateValueKey(key, index, KeyValueFullInformation, block, needed, &needed);
    if (!NT_SUCCESS(status)) {
        PxFree(block);
        return status;
    }
    *out = block;
    return STATUS_SUCCESS;
}

namespace {

// The name of the subkey at index, as a pool string.
NTSTATUS SubkeyName(HANDLE key, ULONG index, PUNICODE_STRING *name) {
    // The fixed fields take 16 bytes, leaving 264 for the name, or 132 characters. A 200-character
    // name needs 16 + 400 = 416 bytes, so the first attempt fails and the second uses that size.
    ULONG size = 280;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto *basic = static_cast<PKEY_BASIC_INFORMATION>(PxAllocHook(size, PX_TAG_COPY, PagedPool));
        if (basic == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG needed = 0;
        NTSTATUS status = ZwEnumerateKey(key, index, KeyBasicInformation, basic, size, &needed);
        if (NT_SUCCESS(status)) {
            status = basic->NameLength > PX_MAX_UNICODE_CAPACITY
                         ? STATUS_INVALID_PARAMETER
                         : PxAllocUnicodeString(name, basic->Name, basic->NameLength, basic->NameLength);
        }
        // The name has already been copied to its own string, so the block is freed on success and
        // before a retry alike.
        PxFree(basic);
        if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
            return status;
        }
        size = needed;
    }
    return STATUS_BUFFER_TOO_SMALL;
}

} // namespace

// Shows each matching subkey to the callback; a null pattern matches all. The callback must set
// *deleted when it removes the subkey, or the walk skips the one that moves into its place. A
// callback ends the walk early, with success, by returning STATUS_NO_MORE_ENTRIES; other failures
// end it and are returned. keyName is only passed through.
NTSTATUS PxForEachSubkeyMatching(HANDLE key, PCUNICODE_STRING keyName, PCUNICODE_STRING pattern,
                                 PX_SUBKEY_CALLBACK callback, PVOID context) {
    if (key == nullptr || callback == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG index = 0;;) {
        PUNICODE_STRING name = nullptr;
        NTSTATUS status = SubkeyName(key, index, &name);
        if (status == STATUS_NO_MORE_ENTRIES) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        ULONG deleted = 0;
        if (pattern == nullptr || PxMatchPattern(name, pattern, PX_MATCH_IGNORE_CASE)) {
            alignas(8) UCHAR buffer[48] = {};
            auto *full = reinterpret_cast<PKEY_FULL_INFORMATION>(buffer);
            ULONG needed = 0;
            status = ZwEnumerateKey(key, index, KeyFullInformation, buffer, sizeof(buffer), &needed);
            if (status == STATUS_NO_MORE_ENTRIES) {
                PxFreeString(&name);
                return STATUS_SUCCESS;
            }
            // An overflow means that the key's class name did not fit in the 48 bytes; the fixed
            // fields used below are filled in all the same.
            if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
                PxSubkeyInfo info = {full->SubKeys,
                                     full->Values,
                                     static_cast<ULONG64>(full->LastWriteTime.QuadPart),
                                     full->MaxValueNameLen,
                                     full->MaxValueDataLen,
                                     full->MaxNameLen,
                                     name};
                // The callback's status replaces the overflow status, so an overflow does not end
                // the walk.
                status = callback(context, key, keyName, &info, &deleted);
            }
        } else {
            status = STATUS_SUCCESS;
        }
        PxFreeString(&name);
        if (!NT_SUCCESS(status)) {
            return status == STATUS_NO_MORE_ENTRIES ? STATUS_SUCCESS : status;
        }
        // A deleted subkey's place is taken by the next one.
        if (!deleted) {
            ++index;
        }
    }
}

// A ready-made callback for the subkey walks; context points to a PxDeleteSubkeysContext or is
// null, which deletes each subkey shown. It turns a verdict into what the walk understands: a
// deletion sets *deleted, and stop becomes STATUS_NO_MORE_ENTRIES.
NTSTATUS PxDeleteSubkeyCallback(PVOID context, HANDLE key, PCUNICODE_STRING keyName, PxSubkeyInfo *info,
                                PULONG deleted) {
    auto *subkeys = static_cast<PxDeleteSubkeysContext *>(context);
    ULONG verdict = PX_VERDICT_DELETE;
    if (subkeys != nullptr && subkeys->verdict != nullptr) {
        // The verdict routine has the callback type, but its NTSTATUS result is read as a
        // PX_VERDICT_* number. It also receives deleted, so it may remove the subkey itself, set
        // the flag and return PX_VERDICT_KEEP.
        verdict = static_cast<ULONG>(subkeys->verdict(subkeys->context, key, keyName, info, deleted));
    }
    switch (verdict) {
    case PX_VERDICT_DELETE: {
        NTSTATUS status = PxDeleteKey(key, info->name);
        if (NT_SUCCESS(status)) {
            *deleted = 1;
        }
        return status;
    }
    case PX_VERDICT_STOP:
        return STATUS_NO_MORE_ENTRIES;
    case PX_VERDICT_KEEP:
        return STATUS_SUCCESS;
    default:
        // An unknown verdict, including 0 (STATUS_SUCCESS), fails and so ends the walk.
        return STATUS_UNSUCCESSFUL;
    }
}

namespace {

// The key's object name, through a reference of the handle.
NTSTATUS KeyObjectName(HANDLE key, PUNICODE_STRING *name) {
    PVOID object = nullptr;
    // Passing the key object type makes a handle to another kind of object fail here. The
    // reference keeps the object alive while its name is read.
    NTSTATUS status = ObReferenceObjectByHandle(key, 0, *CmKeyObjectType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxGetObjectName(object, name);
    ObDereferenceObject(object);
    return status;
}

// Walks at most count positions, applying the verdict to each matching value. With 3 values all
// deleted, index stays 0 and the fourth PxEnumValue reports STATUS_NO_MORE_ENTRIES, which ends the
// walk with success. A callback must leave deleting to its verdict: removing the value itself and
// returning PX_VERDICT_KEEP would skip the next one.
NTSTATUS ValueWalk(HANDLE key, PCUNICODE_STRING keyName, ULONG count, ULONG defaultVerdict, PCUNICODE_STRING pattern,
                   PX_VALUE_CALLBACK callback, PVOID context) {
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG index = 0; index < count;) {
        PKEY_VALUE_FULL_INFORMATION value = nullptr;
        status = PxEnumValue(key, index, &value);
        if (status == STATUS_NO_MORE_ENTRIES) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // This name points into the value block and has no terminator, so the block must outlive
        // its last use in ZwDeleteValueKey. The casts may cut an oversized length, which is why
        // NameLength is checked before the name is used.
        UNICODE_STRING valueName = {static_cast<USHORT>(value->NameLength), static_cast<USHORT>(value->NameLength),
                                    value->Name};
        // A value that does not match the pattern keeps this verdict, so the index moves on.
        ULONG verdict = PX_VERDICT_KEEP;
        PxValueInfo info = {value->Type, nullptr, value->DataLength, nullptr};
        if (value->NameLength > PX_MAX_UNICODE_CAPACITY) {
            status = STATUS_INVALID_PARAMETER;
        } else if (pattern == nullptr || PxMatchPattern(&valueName, pattern, PX_MATCH_IGNORE_CASE)) {
            status = PxDupUnicodeString(&info.name, &valueName);
            if (NT_SUCCESS(status) && value->DataLength != 0) {
                info.data = PxAllocCopy(reinterpret_cast<PUCHAR>(value) + value->DataOffset, value->DataLength);
                if (info.data == nullptr) {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                }
            }
            if (NT_SUCCESS(status)) {
                // The callback runs only when both copies succeeded, so null data means an empty
                // value, not a failed allocation.
                verdict = callback != nullptr ? callback(context, key, keyName, &info) : defaultVerdict;
            }
            if (NT_SUCCESS(status) && verdict == PX_VERDICT_DELETE) {
                status = ZwDeleteValueKey(key, &valueName);
            }
        }
        // This point is reached on success and failure alike; pointers that were never filled are
        // null and are ignored.
        PxFree(info.data);
        PxFreeString(&info.name);
        PxFree(value);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (verdict == PX_VERDICT_STOP) {
            return STATUS_SUCCESS;
        }
        // A deleted value's place is taken by the next one.
        if (verdict != PX_VERDICT_DELETE) {
            ++index;
        }
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS PxForEachSubkey(HANDLE key, PCUNICODE_STRING pattern, PX_SUBKEY_CALLBACK callback, PVOID context) {
    if (key == nullptr || callback == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING name = nullptr;
    NTSTATUS status = KeyObjectName(key, &name);
    if (NT_SUCCESS(status)) {
        status = PxForEachSubkeyMatching(key, name, pattern, callback, context);
    }
    // The name is freed after the walk, so a callback that needs the path later must copy it.
    PxFreeString(&name);
    return status;
}

// Takes the value count once, before the walk, so values added meanwhile do not extend it. A
// default verdict of PX_VERDICT_STOP without a callback ends at the first match, and only
// PX_VERDICT_DELETE removes anything.
NTSTATUS PxDeleteValuesMatching(HANDLE key, ULONG defaultVerdict, PCUNICODE_STRING pattern, PX_VALUE_CALLBACK callback,
                                PVOID context) {
    if (key == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    alignas(8) UCHAR buffer[48] = {};
    ULONG needed = 0;
    NTSTATUS status = ZwQueryKey(key, KeyFullInformation, buffer, sizeof(buffer), &needed);
    // As in the subkey walk, an overflow only concerns the class name; the value count lies in the
    // fixed part and is valid.
    if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
        return status;
    }
    ULONG count = reinterpret_cast<PKEY_FULL_INFORMATION>(buffer)->Values;
    PUNICODE_STRING name = nullptr;
    status = KeyObjectName(key, &name);
    if (NT_SUCCESS(status)) {
        status = ValueWalk(key, name, count, defaultVerdict, pattern, callback, context);
    }
    PxFreeString(&name);
    return status;
}
