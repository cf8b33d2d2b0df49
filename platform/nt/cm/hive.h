// The registry tree in memory. One lock guards the whole tree; keys are shared between
// the tree and the key objects that name them, so a deleted key outlives its open
// handles. Names compare without case; subkeys enumerate in upper-case name order,
// values in the order they were first set. Private to the kernel library.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nt/cm.h"

namespace tvnt::internal {

constexpr size_t kCmMaxKeyNameChars = 255;
constexpr size_t kCmMaxValueNameChars = 16383;
constexpr size_t kCmMaxDepth = 512;
constexpr size_t kCmMaxValueData = 64u << 20;

struct CmValue {
    std::u16string Name;
    ULONG Type = REG_NONE;
    std::vector<UCHAR> Data;
};

struct CmKey {
    std::u16string Name; // as created
    std::u16string Class;
    CmKey *Parent = nullptr; // null for the root and for deleted keys
    bool Volatile = false;
    bool Deleted = false;
    LONGLONG LastWriteTime = 0;
    std::map<std::u16string, std::shared_ptr<CmKey>> Subkeys; // by upper-case name
    std::vector<CmValue> Values;
};

std::u16string CmUpcase(const std::u16string &name);

// The lock for every access to the tree.
std::mutex &CmLock();
// The "\Registry" key; valid between CmStart and CmStop.
std::shared_ptr<CmKey> CmRoot();
void CmSetRoot(std::shared_ptr<CmKey> root);

// A non-volatile change happened: the hive file is due to be written.
void CmMarkDirty();

// Path helpers, all under CmLock.
std::u16string CmFullPath(const CmKey &key); // "\REGISTRY\MACHINE\System..."
CmValue *CmFindValue(CmKey &key, const std::u16string &name);

// System time for last-write times.
LONGLONG CmNow();

// Takes CmLock: unlinks a key without subkeys; its handles then see STATUS_KEY_DELETED.
NTSTATUS CmDeleteKey(CmKey &key);

} // namespace tvnt::internal
