// Registry calls on u16strings, for the machine's own use and for its callers. They run
// in the calling thread's mode: kernel handles for the machine, the caller's process
// handles (and access checks) for a thread acting for a client.
#pragma once

#include <string>
#include <vector>

#include <ntddk.h>

namespace tvhost {

struct KeyValue {
    ULONG Type = REG_NONE;
    ULONG FullLength = 0;   // the value's whole length
    std::vector<BYTE> Data; // at most the capacity asked for
};

NTSTATUS OpenKey(HANDLE parent, const std::u16string &path, ACCESS_MASK access, bool create, ULONG options, HANDLE *key,
                 ULONG *disposition = nullptr);
NTSTATUS QueryValue(HANDLE key, const std::u16string &name, ULONG capacity, KeyValue *value);
NTSTATUS SetValue(HANDLE key, const std::u16string &name, ULONG type, const void *data, ULONG length);
NTSTATUS DeleteValue(HANDLE key, const std::u16string &name);
// The index-th subkey's name; STATUS_NO_MORE_ENTRIES past the last.
NTSTATUS SubkeyName(HANDLE key, ULONG index, std::u16string *name);
// The names of a key's subkeys, in the registry's order.
NTSTATUS SubkeyNames(HANDLE key, std::vector<std::u16string> *names);

// Value helpers for the machine's own records.
NTSTATUS SetDword(HANDLE key, const std::u16string &name, ULONG value);
NTSTATUS SetString(HANDLE key, const std::u16string &name, ULONG type, const std::u16string &value);
// Reads a REG_DWORD; false when missing or of another shape.
bool ReadDword(HANDLE key, const std::u16string &name, ULONG *value);
// Reads a REG_SZ/REG_EXPAND_SZ (or each string of a REG_MULTI_SZ); false when missing or malformed.
bool ReadStrings(HANDLE key, const std::u16string &name, std::vector<std::u16string> *values);

} // namespace tvhost
