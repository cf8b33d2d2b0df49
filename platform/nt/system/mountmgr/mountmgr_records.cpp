// The persistent records under "\Registry\Machine\System\MountedDevices": one REG_BINARY
// value per mount point, named by the point and holding its volume's unique id.
#include "system/mountmgr/mount_manager.h"

namespace tvnt::mountmgr {
namespace {

// Reads, writes and deletes the registry values that remember which volume had which letter. Each
// operation opens the key with just the access it needs and closes it before returning, so no
// handle is kept between calls. The key is opened but not created here, and a failed open goes
// back to the caller. Nothing here takes a lock.
constexpr char16_t KeyName[] = u"\\Registry\\Machine\\System\\MountedDevices";

NTSTATUS OpenKey(ACCESS_MASK access, HANDLE *key) {
    std::u16string name = KeyName;
    UNICODE_STRING nameView = View(name);
    OBJECT_ATTRIBUTES attributes;
    // Requests can run in a user process's context; OBJ_KERNEL_HANDLE keeps the handle out of that
    // process's reach.
    InitializeObjectAttributes(&attributes, &nameView, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return ZwOpenKey(key, access, &attributes);
}

// One value by index into buffer, grown as the key asks.
NTSTATUS EnumerateValue(HANDLE key, ULONG index, std::vector<UCHAR> *buffer) {
    ULONG needed = 0;
    NTSTATUS status =
        ZwEnumerateValueKey(key, index, KeyValueFullInformation, buffer->data(), (ULONG)buffer->size(), &needed);
    // Overflow means the fixed part fitted but the name or data did not; too small means not even
    // that. Both report the size needed for the second try.
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        buffer->resize(needed);
        status =
            ZwEnumerateValueKey(key, index, KeyValueFullInformation, buffer->data(), (ULONG)buffer->size(), &needed);
    }
    return status;
}

} // namespace

NTSTATUS ReadRecords(std::vector<Record> *records) {
    records->clear();
    HANDLE key = nullptr;
    NTSTATUS status = OpenKey(KEY_QUERY_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    // Shared by all values and kept at its grown size, so a value's extent comes from its own
    // length fields, not from the buffer's size.
    std::vector<UCHAR> buffer(512);
    for (ULONG index = 0;; index++) {
        status = EnumerateValue(key, index, &buffer);
        if (status == STATUS_NO_MORE_ENTRIES) {
            status = STATUS_SUCCESS;
            break;
        }
        // An error midway leaves the records read so far in the list, so callers must check the
        // status before using it.
        if (!NT_SUCCESS(status))
            break;
        auto *value = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION *>(buffer.data());
        if (value->Type != REG_BINARY)
            continue;
        const UCHAR *data = buffer.data() + value->DataOffset;
        // The name has no terminator and its length is in bytes: 28 bytes make the 14 characters
        // of "\DosDevices\C:".
        records->push_back(
            {std::u16string(value->Name, value->NameLength / sizeof(WCHAR)), Bytes(data, data + value->DataLength)});
    }
    ZwClose(key);
    return status;
}

NTSTATUS WriteRecord(const std::u16string &name, const Bytes &data) {
    HANDLE key = nullptr;
    NTSTATUS status = OpenKey(KEY_SET_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING nameView = View(name);
    status = ZwSetValueKey(key, &nameView, 0, REG_BINARY, const_cast<UCHAR *>(data.data()), (ULONG)data.size());
    ZwClose(key);
    return status;
}

NTSTATUS DeleteRecord(const std::u16string &name) {
    HANDLE key = nullptr;
    NTSTATUS status = OpenKey(KEY_SET_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING nameView = View(name);
    status = ZwDeleteValueKey(key, &nameView);
    ZwClose(key);
    // A letter can outlive its record, for instance after DeletePointsDbOnly, so a missing value
    // is no failure.
    return status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : status;
}

} // namespace tvnt::mountmgr
