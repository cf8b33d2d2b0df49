/*
 * Wraps the Zw registry calls so that callers pass u16string names and get strings and vectors
 * back. A name first becomes a UNICODE_STRING that borrows the caller's characters, and one too
 * long for that is refused before the registry is asked. Reads go through QueryValue, which takes
 * the fixed head off the returned record; ReadDword and ReadStrings then check type and length.
 * Nothing is kept between calls, and a handle from OpenKey is the caller's to close.
 */
#include "registry_keys.h"

#include <cstring>

namespace tvhost {
namespace {

// Names come from the wire with their length; UNICODE_STRING holds at most 65534 bytes.
bool MakeName(const std::u16string &text, UNICODE_STRING *name) {
    // The limit is in bytes: 32767 characters (65534 bytes) pass, while 32768 would wrap to a
    // Length of 0 in the cast below.
    if (text.size() * sizeof(WCHAR) > MAXUSHORT - 1)
        return false;
    // Borrowed, not copied: text must stay alive and unchanged as long as name is used.
    name->Buffer = const_cast<PWCHAR>(reinterpret_cast<const WCHAR *>(text.data()));
    name->Length = (USHORT)(text.size() * sizeof(WCHAR));
    name->MaximumLength = name->Length;
    return true;
}

ULONG HandleAttributes() {
    return ExGetPreviousMode() == KernelMode ? OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE : OBJ_CASE_INSENSITIVE;
}

} // namespace

NTSTATUS OpenKey(HANDLE parent, const std::u16string &path, ACCESS_MASK access, bool create, ULONG options, HANDLE *key,
                 ULONG *disposition) {
    *key = nullptr;
    // A refused name leaves *key null and *disposition untouched.
    UNICODE_STRING name;
    if (!MakeName(path, &name))
        return STATUS_OBJECT_NAME_INVALID;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, HandleAttributes(), parent, nullptr);
    if (!create) {
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return ZwOpenKey(key, access, &attributes);
    }
    // 0 is neither REG_CREATED_NEW_KEY nor REG_OPENED_EXISTING_KEY, so a failed creation that
    // leaves it alone reports neither.
    ULONG got = 0;
    NTSTATUS status = ZwCreateKey(key, access, &attributes, 0, nullptr, options, &got);
    if (disposition)
        *disposition = got;
    return status;
}

NTSTATUS QueryValue(HANDLE key, const std::u16string &valueName, ULONG capacity, KeyValue *value) {
    UNICODE_STRING name;
    if (!MakeName(valueName, &name))
        return STATUS_OBJECT_NAME_INVALID;
    constexpr ULONG head = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    std::vector<BYTE> buffer(head + (size_t)capacity);
    ULONG result = 0;
    NTSTATUS status =
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), (ULONG)buffer.size(), &result);
    // STATUS_BUFFER_OVERFLOW still delivers the head and as much data as fits, so it counts as
    // success here. With capacity 4 and a 10-byte value, Data gets 4 bytes and FullLength is 10;
    // callers compare the two to notice the cut.
    if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW)
        return status;
    KEY_VALUE_PARTIAL_INFORMATION info;
    std::memcpy(&info, buffer.data(), head);
    value->Type = info.Type;
    value->FullLength = info.DataLength;
    ULONG carried = info.DataLength < capacity ? info.DataLength : capacity;
    value->Data.assign(buffer.begin() + head, buffer.begin() + head + carried);
    return STATUS_SUCCESS;
}

NTSTATUS SetValue(HANDLE key, const std::u16string &valueName, ULONG type, const void *data, ULONG length) {
    UNICODE_STRING name;
    if (!MakeName(valueName, &name))
        return STATUS_OBJECT_NAME_INVALID;
    return ZwSetValueKey(key, &name, 0, type, const_cast<void *>(data), length);
}

NTSTATUS DeleteValue(HANDLE key, const std::u16string &valueName) {
    UNICODE_STRING name;
    if (!MakeName(valueName, &name))
        return STATUS_OBJECT_NAME_INVALID;
    return ZwDeleteValueKey(key, &name);
}

NTSTATUS SubkeyName(HANDLE key, ULONG index, std::u16string *name) {
    std::vector<BYTE> buffer(offsetof(KEY_BASIC_INFORMATION, Name) + 512 * sizeof(WCHAR));
    ULONG result = 0;
    NTSTATUS status = ZwEnumerateKey(key, index, KeyBasicInformation, buffer.data(), (ULONG)buffer.size(), &result);
    // Unlike in QueryValue, a cut-off result is a failure here: a partial name would name no
    // subkey.
    if (!NT_SUCCESS(status))
        return status;
    KEY_BASIC_INFORMATION info;
    std::memcpy(&info, buffer.data(), offsetof(KEY_BASIC_INFORMATION, Name));
    const BYTE *text = buffer.data() + offsetof(KEY_BASIC_INFORMATION, Name);
    // NameLength counts bytes and the name has no terminator, so the length alone decides where it
    // ends.
    name->assign(info.NameLength / sizeof(WCHAR), u'\0');
    std::memcpy(name->data(), text, name->size() * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS SubkeyNames(HANDLE key, std::vector<std::u16string> *names) {
    names->clear();
    // The registry tells the end only by status, so the index runs until then. On another failure,
    // names keeps what was read so far.
    for (ULONG index = 0;; ++index) {
        std::u16string name;
        NTSTATUS status = SubkeyName(key, index, &name);
        if (status == STATUS_NO_MORE_ENTRIES)
            return STATUS_SUCCESS;
        if (!NT_SUCCESS(status))
            return status;
        names->push_back(std::move(name));
    }
}

NTSTATUS SetDword(HANDLE key, const std::u16string &name, ULONG value) {
    return SetValue(key, name, REG_DWORD, &value, sizeof(value));
}

NTSTATUS SetString(HANDLE key, const std::u16string &name, ULONG type, const std::u16string &value) {
    std::u16string stored = value;
    // Registry strings are stored with their null. For a list, "a", null, "b" becomes "a", null,
    // "b", null, null: 5 characters, 10 bytes.
    stored.push_back(u'\0');
    if (type == REG_MULTI_SZ)
        stored.push_back(u'\0');
    return SetValue(key, name, type, stored.data(), (ULONG)(stored.size() * sizeof(WCHAR)));
}

bool ReadDword(HANDLE key, const std::u16string &name, ULONG *value) {
    KeyValue read;
    // A longer value is cut to 4 bytes but shows its real FullLength, so it is refused too. On
    // false, *value keeps the caller's default.
    if (!NT_SUCCESS(QueryValue(key, name, sizeof(ULONG), &read)) || read.Type != REG_DWORD ||
        read.FullLength != sizeof(ULONG))
        return false;
    std::memcpy(value, read.Data.data(), sizeof(ULONG));
    return true;
}

bool ReadStrings(HANDLE key, const std::u16string &name, std::vector<std::u16string> *values) {
    values->clear();
    constexpr ULONG limit = 64 * 1024;
    KeyValue read;
    // With FullLength within the limit, Data holds the whole value, so the copy below stays inside
    // it.
    if (!NT_SUCCESS(QueryValue(key, name, limit, &read)) || read.FullLength > limit ||
        read.FullLength % sizeof(WCHAR) != 0)
        return false;
    if (read.Type != REG_SZ && read.Type != REG_EXPAND_SZ && read.Type != REG_MULTI_SZ)
        return false;
    std::u16string text(read.FullLength / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), read.Data.data(), read.FullLength);
    size_t start = 0;
    // For the list "a", null, "b", null, null: start 0 gives "a", start 2 gives "b", and at 4 the
    // end equals the start, which stops the loop. A last string without its null is taken up to
    // the end of the data.
    while (start < text.size()) {
        size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos)
            end = text.size();
        if (end == start)
            break; // the list's closing empty string
        values->push_back(text.substr(start, end - start));
        if (read.Type != REG_MULTI_SZ)
            break;
        start = end + 1;
    }
    return !values->empty();
}

} // namespace tvhost
