// Registry keys are the kernel's keys, reached over the transport: the machine's hive
// (HKEY_LOCAL_MACHINE). HKEY_CURRENT_USER is the user's own hive, kept in the user's
// configuration folder (user_hive.h) and never in the machine.
#include <cstring>

#include "advapi32/user_hive.h"
#include "kernel32/objects.h"
#include "tvwin32/transport.h"
#include "winreg.h"
#include "winternl.h"

namespace tvwin32 {
namespace {

// Owns one key opened on a transport and closes it there when the last shared pointer goes. A call
// still holding the object therefore keeps the key usable even if its handle is closed meanwhile.
struct KeyObject : Object {
    KeyObject() : Object(ObjectKind::RegistryKey) {}
    ~KeyObject() override {
        if (Road)
            Road->Close(Remote);
    }
    std::shared_ptr<Transport> Road;
    ULONGLONG Remote = 0;
};

LSTATUS Error(NTSTATUS status) {
    return (LSTATUS)RtlNtStatusToDosError(status);
}

// The transport and kernel key a handle stands for; parent 0 with a machine path for the
// predefined key.
LSTATUS ResolveParent(HKEY key, std::shared_ptr<Transport> &road, ULONGLONG &parent, std::u16string &prefix) {
    // The prefix ends in a backslash so that a subkey name can be appended directly. The user's
    // hive gets an empty prefix instead, as its paths start at the hive's own root.
    if (key == HKEY_LOCAL_MACHINE) {
        road = CurrentTransport();
        parent = 0;
        prefix = u"\\Registry\\Machine\\";
        return ERROR_SUCCESS;
    }
    if (key == HKEY_CURRENT_USER) {
        road = UserHive();
        parent = 0;
        prefix.clear();
        return ERROR_SUCCESS;
    }
    if ((ULONG_PTR)key >= 0x80000000u && (ULONG_PTR)key <= 0x80000006u)
        return ERROR_FILE_NOT_FOUND; // no other hives on this machine
    std::shared_ptr<Object> object = ReferenceHandle((HANDLE)key);
    if (!object || object->Kind != ObjectKind::RegistryKey)
        return ERROR_INVALID_HANDLE;
    // prefix is not written on this way, so the caller has to pass it in empty, as OpenKey does.
    auto k = std::static_pointer_cast<KeyObject>(object);
    road = k->Road;
    parent = k->Remote;
    return ERROR_SUCCESS;
}

// Every key on the way to path (beyond its first prefixLength characters), made where missing.
bool CreateParents(Transport &road, ULONGLONG parent, const std::u16string &path, size_t prefixLength, DWORD options) {
    // The search starts one past the first character after the prefix, so a leading backslash does
    // not count as an empty key name. For `\Registry\Machine\Software\A\B` the prefix is 18 long,
    // and the loop makes `\Registry\Machine\Software` and then `\Registry\Machine\Software\A`; the
    // last key, B, is left to the caller.
    for (size_t at = path.find(u'\\', prefixLength + 1); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
        ULONGLONG made = 0;
        ULONG disposition = 0;
        NTSTATUS status =
            road.RegOpenKey(parent, path.substr(0, at), KEY_CREATE_SUB_KEY, true, options, &made, &disposition);
        if (!NT_SUCCESS(status))
            return false;
        // The key only has to exist: each later step names its full path from the same parent, so
        // no handle is needed.
        road.Close(made);
    }
    return true;
}

// The common way for opening and creating. The subkey is appended to what ResolveParent gives, the
// transport opens the path, and a new KeyObject goes into the handle table. *result is cleared
// first, so a failure leaves a null key behind.
LSTATUS OpenKey(HKEY hKey, LPCWSTR subKey, REGSAM access, bool create, DWORD options, PHKEY result,
                LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::shared_ptr<Transport> road;
    ULONGLONG parent = 0;
    std::u16string path;
    if (LSTATUS error = ResolveParent(hKey, road, parent, path); error != ERROR_SUCCESS)
        return error;
    size_t prefixLength = path.size();
    if (subKey)
        path += subKey;
    // This also removes the end of the machine prefix when there is no subkey:
    // `\Registry\Machine\` becomes `\Registry\Machine`.
    while (!path.empty() && path.back() == u'\\')
        path.pop_back();
    auto key = std::make_shared<KeyObject>();
    ULONG nativeDisposition = 0;
    NTSTATUS status = road->RegOpenKey(parent, path, access, create, options, &key->Remote, &nativeDisposition);
    // The direct attempt comes first, so the parents are walked only when something is missing. If
    // CreateParents fails, status still holds the first error and that is what the caller gets.
    if (create && (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND)) {
        // The kernel makes one key at a time: the missing keys on the way come first.
        if (CreateParents(*road, parent, path, prefixLength, options))
            status = road->RegOpenKey(parent, path, access, create, options, &key->Remote, &nativeDisposition);
    }
    if (!NT_SUCCESS(status))
        return Error(status);
    // Set only after success: the destructor closes Remote only when Road is there, so a failed
    // open has nothing to close.
    key->Road = std::move(road);
    if (disposition)
        *disposition = nativeDisposition;
    *result = (HKEY)InsertHandle(key);
    return ERROR_SUCCESS;
}

// The kind has to be checked before the cast, since other objects have handles of the same sort
// and static_pointer_cast checks nothing. The predefined keys have no case here, unlike in
// ResolveParent, so callers pass a key they have opened.
std::shared_ptr<KeyObject> KeyOf(HKEY hKey) {
    std::shared_ptr<Object> object = ReferenceHandle((HANDLE)hKey);
    if (!object || object->Kind != ObjectKind::RegistryKey)
        return nullptr;
    return std::static_pointer_cast<KeyObject>(object);
}

} // namespace
} // namespace tvwin32

using namespace tvwin32;

extern "C" LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenKey(hKey, lpSubKey, samDesired, false, 0, phkResult, nullptr);
}

extern "C" LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                                   const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return OpenKey(hKey, lpSubKey, samDesired, true, dwOptions, phkResult, lpdwDisposition);
}

extern "C" LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                    LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    auto key = KeyOf(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    // A capacity of 0 asks for the type and size alone. For a value of 10 bytes, a null lpData
    // gives size 10 and success, a buffer of 4 gives size 10 and ERROR_MORE_DATA with nothing
    // copied, and a buffer of 16 gets the data and size 10.
    ULONG capacity = (lpData && lpcbData) ? *lpcbData : 0;
    ULONG type = 0, full = 0;
    std::vector<BYTE> data;
    NTSTATUS status =
        key->Road->RegQueryValue(key->Remote, lpValueName ? lpValueName : u"", capacity, &type, &data, &full);
    if (!NT_SUCCESS(status))
        return Error(status);
    if (lpType)
        *lpType = type;
    // Stored before the capacity is tested, so that a caller whose buffer is too small learns how
    // much to allocate.
    if (lpcbData)
        *lpcbData = full;
    if (!lpData)
        return ERROR_SUCCESS;
    if (full > capacity)
        return ERROR_MORE_DATA;
    std::memcpy(lpData, data.data(), full);
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                                  DWORD cbData) {
    // Null data with a count of 0 is accepted and stores an empty value.
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    auto key = KeyOf(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    // A null name is passed on as an empty one, as in the query and delete calls, so both
    // spellings reach the same value.
    NTSTATUS status = key->Road->RegSetValue(key->Remote, lpValueName ? lpValueName : u"", dwType, lpData, cbData);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : Error(status);
}

extern "C" LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    auto key = KeyOf(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    NTSTATUS status = key->Road->RegDeleteValue(key->Remote, lpValueName ? lpValueName : u"");
    return NT_SUCCESS(status) ? ERROR_SUCCESS : Error(status);
}

extern "C" LSTATUS RegCloseKey(HKEY hKey) {
    // Checking the kind first keeps this call from closing a handle that belongs to a file, a
    // token or another object.
    if (!KeyOf(hKey))
        return ERROR_INVALID_HANDLE;
    RemoveHandle((HANDLE)hKey);
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                 LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    auto key = KeyOf(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    std::u16string name;
    NTSTATUS status = key->Road->RegEnumKey(key->Remote, dwIndex, &name);
    if (!NT_SUCCESS(status))
        return Error(status);
    // The room must include the terminator, the returned count does not: "Run" needs 4 characters
    // and reports 3. When the name does not fit, *lpcchName keeps the caller's value.
    if (name.size() + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *lpcchName = (DWORD)name.size();
    // Keys here have no class names, and their times are not carried.
    if (lpClass && lpcchClass && *lpcchClass) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    // An empty name would resolve to hKey itself and delete that key instead of one below it.
    if (!lpSubKey || !lpSubKey[0])
        return ERROR_INVALID_PARAMETER;
    HKEY doomed = nullptr;
    LSTATUS error = OpenKey(hKey, lpSubKey, DELETE, false, 0, &doomed, nullptr);
    if (error != ERROR_SUCCESS)
        return error;
    auto key = KeyOf(doomed);
    NTSTATUS status = key->Road->RegDeleteKey(key->Remote);
    // This drops the handle made above whether or not the deletion worked. The local key still
    // holds the object, so the transport's Close follows when the function returns.
    RegCloseKey(doomed);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : Error(status);
}

// Bottom up: every subkey's own subkeys go first, each key once it has none.
extern "C" LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    HKEY top = nullptr;
    LSTATUS error = OpenKey(hKey, lpSubKey, KEY_ENUMERATE_SUB_KEYS | DELETE, false, 0, &top, nullptr);
    if (error != ERROR_SUCCESS)
        return error;
    for (;;) {
        // Key names have at most 255 characters, so 256 leaves room for the terminator. The length
        // is set anew in each round because the call overwrites it with the name's own length.
        WCHAR name[256];
        DWORD length = 256;
        // The index stays 0 because each deletion moves the remaining subkeys up: with A, B and C,
        // B is first once A is gone.
        error = RegEnumKeyExW(top, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) {
            error = ERROR_SUCCESS;
            break;
        }
        // The name is not empty, so the nested call deletes the subkey itself after its contents.
        // An error ends the loop at each level, and what was deleted before it stays deleted.
        if (error == ERROR_SUCCESS)
            error = RegDeleteTreeW(top, name);
        if (error != ERROR_SUCCESS)
            break;
    }
    // Reached without error only when the enumeration found nothing left, which RegDeleteKey
    // needs.
    if (error == ERROR_SUCCESS && lpSubKey && lpSubKey[0]) {
        auto key = KeyOf(top);
        NTSTATUS status = key->Road->RegDeleteKey(key->Remote);
        error = NT_SUCCESS(status) ? ERROR_SUCCESS : Error(status);
    }
    RegCloseKey(top);
    return error;
}
