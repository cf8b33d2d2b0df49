/*
 * Holds the one registry tree and the mutex that guards it, with helpers that work on its keys.
 * CmFullPath and CmFindValue leave locking to the caller, while CmDeleteKey takes the mutex itself
 * and must be called without it, since it is not recursive. Name lookups go through CmUpcase on
 * both sides.
 */
#include "cm/hive.h"

#include "nt/ke.h"
#include "nt/rtl.h"

namespace tvnt::internal {
namespace {
std::mutex gLock;
std::shared_ptr<CmKey> gRoot;
} // namespace

std::u16string CmUpcase(const std::u16string &name) {
    std::u16string up(name);
    for (auto &c : up)
        c = RtlUpcaseUnicodeChar(c);
    return up;
}

std::mutex &CmLock() {
    return gLock;
}
std::shared_ptr<CmKey> CmRoot() {
    return gRoot;
}
void CmSetRoot(std::shared_ptr<CmKey> root) {
    gRoot = std::move(root);
}

std::u16string CmFullPath(const CmKey &key) {
    std::vector<const CmKey *> chain;
    for (const CmKey *k = &key; k; k = k->Parent)
        chain.push_back(k);
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += u"\\" + (*it)->Name;
    return path;
}

// The result points into key.Values, so adding or removing values can leave it dangling.
CmValue *CmFindValue(CmKey &key, const std::u16string &name) {
    std::u16string up = CmUpcase(name);
    for (auto &v : key.Values)
        if (CmUpcase(v.Name) == up)
            return &v;
    return nullptr;
}

LONGLONG CmNow() {
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return t.QuadPart;
}

NTSTATUS CmDeleteKey(CmKey &key) {
    std::lock_guard guard(gLock);
    if (key.Deleted)
        return STATUS_KEY_DELETED;
    if (!key.Parent || !key.Subkeys.empty())
        return STATUS_CANNOT_DELETE; // the root, or a key that still has subkeys
    CmKey *parent = key.Parent;
    parent->LastWriteTime = CmNow();
    key.Deleted = true;
    key.Parent = nullptr;
    key.Values.clear();
    // Marked before the unlink, yet no save falls between the two: CmFlushHive serializes under
    // this same lock.
    if (!key.Volatile)
        CmMarkDirty();
    parent->Subkeys.erase(CmUpcase(key.Name)); // may drop the last reference but the caller's
    return STATUS_SUCCESS;
}

} // namespace tvnt::internal
