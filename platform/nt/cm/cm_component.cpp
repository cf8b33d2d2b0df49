// Start and stop of the registry: the tree, the keys every boot has, the hive file.
#include "internal/components.h"
#include "cm/hive.h"
#include "cm/hive_file.h"
#include "cm/hive_writer.h"
#include "cm/key_object.h"

namespace tvnt::internal {
namespace {

// The shorter path is padded with a null, which is where EnsurePath stops.
const char16_t *const kBootKeys[][4] = {
    {u"Machine", u"System", u"CurrentControlSet", u"Services"},
    {u"Machine", u"System", u"MountedDevices", nullptr},
};

// Keys that a loaded hive already has stay as they are; only missing ones are made. The map is
// keyed by the upper-case name while Name keeps its case, so MACHINE leads to a key named Machine.
void EnsurePath(CmKey &root, const char16_t *const *names, size_t count) {
    CmKey *key = &root;
    for (size_t i = 0; i < count && names[i]; ++i) {
        std::u16string name = names[i];
        auto &slot = key->Subkeys[CmUpcase(name)];
        if (!slot) {
            slot = std::make_shared<CmKey>();
            slot->Name = name;
            slot->Parent = key;
        }
        key = slot.get();
    }
}

// Handles that outlive the registry see their keys as deleted.
void DetachAll(CmKey &key) {
    // Children go first, while the map still holds them: clearing it frees each subkey that no
    // handle shares.
    for (auto &[up, sub] : key.Subkeys)
        DetachAll(*sub);
    key.Parent = nullptr;
    key.Deleted = true;
    key.Subkeys.clear();
}

} // namespace

NTSTATUS CmStart(const BootOptions &options) {
    CmRegisterKeyType();
    std::shared_ptr<CmKey> root;
    if (!options.StateFolder.empty())
        root = CmLoadHiveFile(options.StateFolder);
    if (!root)
        root = std::make_shared<CmKey>();
    root->Name = u"REGISTRY";
    for (auto &path : kBootKeys)
        EnsurePath(*root, path, 4);
    {
        std::lock_guard guard(CmLock());
        CmSetRoot(root);
    }
    CmStartWriter(options.StateFolder);
    return STATUS_SUCCESS;
}

void CmStop() {
    // The writer's last save reads the tree through CmRoot, so it must finish before the keys are
    // detached and the root is dropped.
    CmStopWriter();
    std::lock_guard guard(CmLock());
    if (auto root = CmRoot())
        DetachAll(*root);
    CmSetRoot(nullptr);
}

} // namespace tvnt::internal
