// Value routines: ZwSetValueKey, ZwQueryValueKey, ZwDeleteValueKey and
// ZwEnumerateValueKey.
#include "cm/hive.h"
#include "cm/information.h"
#include "cm/key_object.h"

using namespace tvnt::internal;

namespace {

// A missing name is the key's unnamed (default) value.
NTSTATUS ValueName(PUNICODE_STRING name, std::u16string &out) {
    // Cleared first so that a null name gives the same empty string as a name of zero length.
    out.clear();
    if (!name)
        return STATUS_SUCCESS;
    // Length is in bytes, and an odd one cannot hold whole UTF-16 units. The limit below is
    // compared in characters, hence the division by two.
    if (name->Length % 2 || (!name->Buffer && name->Length))
        return STATUS_INVALID_PARAMETER;
    if (name->Length / 2 > kCmMaxValueNameChars)
        return STATUS_INVALID_PARAMETER;
    out.assign(name->Buffer, name->Length / 2);
    return STATUS_SUCCESS;
}

// The caller must hold CmLock until this returns, because v refers to an element inside the key's
// Values vector.
NTSTATUS ReturnValueInformation(const CmValue &v, KEY_VALUE_INFORMATION_CLASS cls, PVOID buffer, ULONG length,
                                PULONG resultLength) {
    switch (cls) {
    case KeyValueBasicInformation: {
        KEY_VALUE_BASIC_INFORMATION info{};
        info.Type = v.Type;
        info.NameLength = CmBytes(v.Name);
        CmRecord r(info, offsetof(KEY_VALUE_BASIC_INFORMATION, Name));
        r.Append(v.Name);
        return r.Return(buffer, length, resultLength);
    }
    case KeyValueFullInformation: {
        KEY_VALUE_FULL_INFORMATION info{};
        info.Type = v.Type;
        info.NameLength = CmBytes(v.Name);
        info.DataLength = static_cast<ULONG>(v.Data.size());
        // The data starts on a ULONG boundary after the name.
        info.DataOffset = (offsetof(KEY_VALUE_FULL_INFORMATION, Name) + info.NameLength + 3) & ~3u;
        CmRecord r(info, offsetof(KEY_VALUE_FULL_INFORMATION, Name));
        r.Append(v.Name);
        // This padding and the rounding in DataOffset must stay in step. Name starts at offset 20,
        // so a 6-byte name ends at 26 and the data goes to (26 + 3) & ~3 = 28, after two bytes of
        // padding.
        r.AlignTo(4);
        r.Append(v.Data.data(), v.Data.size());
        return r.Return(buffer, length, resultLength);
    }
    case KeyValuePartialInformation: {
        KEY_VALUE_PARTIAL_INFORMATION info{};
        info.Type = v.Type;
        info.DataLength = static_cast<ULONG>(v.Data.size());
        CmRecord r(info, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
        r.Append(v.Data.data(), v.Data.size());
        return r.Return(buffer, length, resultLength);
    }
    // Reached by a class that CmValidValueClass accepts but that has no layout here.
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

} // namespace

extern "C" {

// Creates the value or replaces its type and data. The arguments are checked and the data copied
// before the lock is taken, so a rejected call changes nothing.
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize) {
    std::u16string name;
    // The leading :: is needed because the parameter ValueName hides the function of the same
    // name.
    NTSTATUS status = ::ValueName(ValueName, name);
    if (!NT_SUCCESS(status))
        return status;
    // A null Data with a zero DataSize is valid and stores an empty value.
    if ((!Data && DataSize) || DataSize > kCmMaxValueData)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<CmKey> key;
    status = CmReferenceKey(KeyHandle, KEY_SET_VALUE, key);
    if (!NT_SUCCESS(status))
        return status;
    // Copying here keeps the allocation and the read of the caller's buffer outside the lock;
    // under it the vector is only moved into place.
    std::vector<UCHAR> data(static_cast<const UCHAR *>(Data), static_cast<const UCHAR *>(Data) + DataSize);
    std::lock_guard guard(CmLock());
    if (key->Deleted)
        return STATUS_KEY_DELETED;
    CmValue *v = CmFindValue(*key, name);
    if (!v) {
        key->Values.push_back(CmValue{name, Type, {}});
        // push_back may move the whole array, so the pointer is taken afresh from the vector. A
        // value that already existed keeps its stored Name, as only Type and Data are assigned
        // below.
        v = &key->Values.back();
    }
    v->Type = Type;
    v->Data = std::move(data);
    key->LastWriteTime = CmNow();
    // Volatile keys do not mark the hive dirty, so changing them gives it nothing new to save.
    if (!key->Volatile)
        CmMarkDirty();
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
                         PULONG ResultLength) {
    if (!CmValidValueClass(KeyValueInformationClass))
        return STATUS_INVALID_INFO_CLASS;
    std::u16string name;
    NTSTATUS status = ::ValueName(ValueName, name);
    if (!NT_SUCCESS(status))
        return status;
    std::shared_ptr<CmKey> key;
    status = CmReferenceKey(KeyHandle, KEY_QUERY_VALUE, key);
    if (!NT_SUCCESS(status))
        return status;
    // Held until the record is returned, since v points into Values and a concurrent set or delete
    // could move or destroy that element.
    std::lock_guard guard(CmLock());
    if (key->Deleted)
        return STATUS_KEY_DELETED;
    const CmValue *v = CmFindValue(*key, name);
    if (!v)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return ReturnValueInformation(*v, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
    std::u16string name;
    NTSTATUS status = ::ValueName(ValueName, name);
    if (!NT_SUCCESS(status))
        return status;
    std::shared_ptr<CmKey> key;
    // Deleting a value asks for the same right as setting one.
    status = CmReferenceKey(KeyHandle, KEY_SET_VALUE, key);
    if (!NT_SUCCESS(status))
        return status;
    std::lock_guard guard(CmLock());
    if (key->Deleted)
        return STATUS_KEY_DELETED;
    CmValue *v = CmFindValue(*key, name);
    if (!v)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // v points into the vector, so subtracting data() gives its index: a match at &Values[2]
    // erases begin() + 2. Later values move down by one, which also lowers their enumeration
    // index, and v must not be used afterwards.
    key->Values.erase(key->Values.begin() + (v - key->Values.data()));
    key->LastWriteTime = CmNow();
    if (!key->Volatile)
        CmMarkDirty();
    return STATUS_SUCCESS;
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    if (!CmValidValueClass(KeyValueInformationClass))
        return STATUS_INVALID_INFO_CLASS;
    std::shared_ptr<CmKey> key;
    NTSTATUS status = CmReferenceKey(KeyHandle, KEY_QUERY_VALUE, key);
    if (!NT_SUCCESS(status))
        return status;
    std::lock_guard guard(CmLock());
    if (key->Deleted)
        return STATUS_KEY_DELETED;
    // Values are numbered from zero in the order they were added, because new ones go to the back.
    // With two values, index 2 ends the enumeration.
    if (Index >= key->Values.size())
        return STATUS_NO_MORE_ENTRIES;
    return ReturnValueInformation(key->Values[Index], KeyValueInformationClass, KeyValueInformation, Length,
                                  ResultLength);
}

} // extern "C"
