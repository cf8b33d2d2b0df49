// Key routines: ZwCreateKey, ZwOpenKey, ZwDeleteKey, ZwFlushKey, ZwQueryKey and
// ZwEnumerateKey.
#include <algorithm>

#include "cm/hive.h"
#include "cm/hive_writer.h"
#include "cm/information.h"
#include "cm/key_object.h"
#include "cm/key_path.h"

using namespace tvnt::internal;

namespace {

// Serves the key-level registry calls from an in-memory tree of CmKey records guarded by CmLock.
// Create and open share one routine, which parses the path, walks the tree under the lock, and
// opens the handle once the lock is released. The calls that take a handle first turn it into a
// shared_ptr; query, enumerate and flush then take the lock and test Deleted, because the key can
// be deleted between those two steps. Creating a non-volatile key marks the hive dirty, and a
// flush hands over to CmFlushHive.
constexpr ULONG kNoClass = 0xFFFFFFFFu;

// The records of one key, under CmLock.
NTSTATUS ReturnKeyInformation(const CmKey &key, KEY_INFORMATION_CLASS cls, PVOID buffer, ULONG length,
                              PULONG resultLength) {
    switch (cls) {
    case KeyBasicInformation: {
        KEY_BASIC_INFORMATION info{};
        info.LastWriteTime.QuadPart = key.LastWriteTime;
        info.NameLength = CmBytes(key.Name);
        // The fixed part is cut at offsetof Name rather than sizeof, so that the appended
        // characters begin where the struct's Name member lies and not after its padding.
        CmRecord r(info, offsetof(KEY_BASIC_INFORMATION, Name));
        r.Append(key.Name);
        return r.Return(buffer, length, resultLength);
    }
    case KeyNodeInformation: {
        KEY_NODE_INFORMATION info{};
        info.LastWriteTime.QuadPart = key.LastWriteTime;
        info.NameLength = CmBytes(key.Name);
        info.ClassLength = CmBytes(key.Class);
        // The class follows the name directly, with no alignment, so this sum has to match the
        // order of the two Append calls below. A 6-byte name puts the class 6 bytes past the start
        // of Name.
        info.ClassOffset = key.Class.empty() ? kNoClass : offsetof(KEY_NODE_INFORMATION, Name) + info.NameLength;
        CmRecord r(info, offsetof(KEY_NODE_INFORMATION, Name));
        r.Append(key.Name);
        r.Append(key.Class);
        return r.Return(buffer, length, resultLength);
    }
    case KeyFullInformation: {
        KEY_FULL_INFORMATION info{};
        info.LastWriteTime.QuadPart = key.LastWriteTime;
        info.ClassLength = CmBytes(key.Class);
        info.ClassOffset = key.Class.empty() ? kNoClass : offsetof(KEY_FULL_INFORMATION, Class);
        info.SubKeys = static_cast<ULONG>(key.Subkeys.size());
        info.Values = static_cast<ULONG>(key.Values.size());
        // The maxima cover direct subkeys only and stay zero when there are none. Subkeys with
        // 6-byte and 10-byte names report 10.
        for (auto &[up, sub] : key.Subkeys) {
            info.MaxNameLen = std::max(info.MaxNameLen, CmBytes(sub->Name));
            info.MaxClassLen = std::max(info.MaxClassLen, CmBytes(sub->Class));
        }
        for (auto &v : key.Values) {
            info.MaxValueNameLen = std::max(info.MaxValueNameLen, CmBytes(v.Name));
            info.MaxValueDataLen = std::max(info.MaxValueDataLen, static_cast<ULONG>(v.Data.size()));
        }
        CmRecord r(info, offsetof(KEY_FULL_INFORMATION, Class));
        r.Append(key.Class);
        return r.Return(buffer, length, resultLength);
    }
    case KeyNameInformation: {
        // A key stores just its own Name and a Parent pointer, so the path is put together on
        // request, while the caller's lock keeps the tree still.
        std::u16string path = CmFullPath(key);
        KEY_NAME_INFORMATION info{};
        info.NameLength = CmBytes(path);
        CmRecord r(info, offsetof(KEY_NAME_INFORMATION, Name));
        r.Append(path);
        return r.Return(buffer, length, resultLength);
    }
    // Reached by a class that passes the callers' CmValidKeyClass test but has no layout here; the
    // callers refuse other classes earlier, with STATUS_INVALID_INFO_CLASS.
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// With create set, the walk stops at the parent and the last component is looked up or added here;
// otherwise the walk resolves the whole path. Only that last component is ever added here, and a
// failed walk returns its status unchanged.
NTSTATUS OpenOrCreate(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition, bool create) {
    if (!KeyHandle)
        return STATUS_INVALID_PARAMETER;
    *KeyHandle = nullptr;
    const ULONG known =
        REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_DONT_VIRTUALIZE | REG_OPTION_OPEN_LINK;
    if (CreateOptions & ~known)
        return STATUS_INVALID_PARAMETER; // links are not kept in this registry
    // Length counts bytes, so it must be even, and a null Buffer is accepted only with a zero
    // Length. The limit is in characters: 510 bytes (255) pass, 512 bytes (256) fail.
    if (Class && (Class->Length % 2 || (!Class->Buffer && Class->Length) || Class->Length / 2 > 255))
        return STATUS_INVALID_PARAMETER;
    CmPath path;
    NTSTATUS status = CmParsePath(ObjectAttributes, path);
    if (!NT_SUCCESS(status))
        return status;
    if (path.Components.size() + 1 > kCmMaxDepth)
        return STATUS_INVALID_PARAMETER;

    // Declared outside the locked scope so that this reference keeps the record alive until
    // CmOpenHandle has run.
    std::shared_ptr<CmKey> key;
    ULONG disposition = REG_OPENED_EXISTING_KEY;
    {
        std::lock_guard guard(CmLock());
        // The 1 holds back the last component: creating A\B\C leaves key at B. A path without
        // components has nothing to create, so it is simply opened, even for a create.
        status = CmWalk(path, create && !path.Components.empty() ? 1 : 0, key);
        if (!NT_SUCCESS(status))
            return status;
        if (create && !path.Components.empty()) {
            const std::u16string &name = path.Components.back();
            // Subkeys is keyed by the upcased name while Name keeps the caller's spelling.
            // Creating "FOO" where "Foo" exists therefore opens "Foo".
            std::u16string up = CmUpcase(name);
            auto it = key->Subkeys.find(up);
            if (it != key->Subkeys.end()) {
                key = it->second;
            } else {
                bool isVolatile = CreateOptions & REG_OPTION_VOLATILE;
                // A volatile key accepts only volatile children, since a lasting child would hang
                // from a parent that does not last. A volatile child under a lasting parent is
                // allowed.
                if (key->Volatile && !isVolatile)
                    return STATUS_CHILD_MUST_BE_VOLATILE;
                auto sub = std::make_shared<CmKey>();
                sub->Name = name;
                if (Class)
                    sub->Class.assign(Class->Buffer, Class->Length / 2);
                // A plain pointer, because the parent already owns the child through Subkeys;
                // owning references both ways would keep the two alive forever.
                sub->Parent = key.get();
                sub->Volatile = isVolatile;
                sub->LastWriteTime = CmNow();
                key->Subkeys.emplace(up, sub);
                // Must come before key is switched to the new subkey, as key still names the
                // parent here. Both get the same time stamp.
                key->LastWriteTime = sub->LastWriteTime;
                key = sub;
                disposition = REG_CREATED_NEW_KEY;
                if (!isVolatile)
                    CmMarkDirty();
            }
        }
    }
    status = CmOpenHandle(key, DesiredAccess, ObjectAttributes->Attributes, KeyHandle);
    if (!NT_SUCCESS(status))
        return status;
    // Written only once the handle is open, so a failed call leaves the caller's variable
    // untouched.
    if (Disposition)
        *Disposition = disposition;
    return STATUS_SUCCESS;
}

} // namespace

extern "C" {

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, Class, CreateOptions, Disposition, true);
}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, nullptr, 0, nullptr, false);
}

// Takes no lock itself, unlike its neighbours. The local shared_ptr keeps the record alive for the
// whole of CmDeleteKey, even if that drops the tree's reference.
NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
    std::shared_ptr<CmKey> key;
    NTSTATUS status = CmReferenceKey(KeyHandle, DELETE, key);
    if (!NT_SUCCESS(status))
        return status;
    return CmDeleteKey(*key);
}

NTSTATUS ZwFlushKey(HANDLE KeyHandle) {
    std::shared_ptr<CmKey> key;
    // An access mask of 0 means that a flush asks for no particular right on the handle.
    NTSTATUS status = CmReferenceKey(KeyHandle, 0, key);
    if (!NT_SUCCESS(status))
        return status;
    {
        // The scope ends before CmFlushHive, so this function does not hold CmLock during the
        // flush.
        std::lock_guard guard(CmLock());
        if (key->Deleted)
            return STATUS_KEY_DELETED;
    }
    return CmFlushHive();
}

NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                    PULONG ResultLength) {
    if (!CmValidKeyClass(KeyInformationClass))
        return STATUS_INVALID_INFO_CLASS;
    std::shared_ptr<CmKey> key;
    // The name can be asked for through a handle opened with any access; the other classes need
    // KEY_QUERY_VALUE.
    NTSTATUS status = CmReferenceKey(KeyHandle, KeyInformationClass == KeyNameInformation ? 0 : KEY_QUERY_VALUE, key);
    if (!NT_SUCCESS(status))
        return status;
    std::lock_guard guard(CmLock());
    if (key->Deleted)
        return STATUS_KEY_DELETED;
    return ReturnKeyInformation(*key, KeyInformationClass, KeyInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                        ULONG Length, PULONG ResultLength) {
    if (!CmValidKeyClass(KeyInformationClass))
        return STATUS_INVALID_INFO_CLASS;
    std::shared_ptr<CmKey> key;
    NTSTATUS status = CmReferenceKey(KeyHandle, KEY_ENUMERATE_SUB_KEYS, key);
    if (!NT_SUCCESS(status))
        return status;
    if (KeyInformationClass == KeyNameInformation)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(CmLock());
    if (key->Deleted)
        return STATUS_KEY_DELETED;
    // Index counts from zero: with three subkeys 0 to 2 are valid and 3 ends the enumeration. The
    // test also keeps std::next from running past the end.
    if (Index >= key->Subkeys.size())
        return STATUS_NO_MORE_ENTRIES;
    // Index is a position in the container and not a lasting identity, so subkeys added or deleted
    // between two calls can shift what an index returns.
    auto it = std::next(key->Subkeys.begin(), Index);
    return ReturnKeyInformation(*it->second, KeyInformationClass, KeyInformation, Length, ResultLength);
}

} // extern "C"
