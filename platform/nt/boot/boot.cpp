// Boot and shutdown: the components start in a fixed order and stop in reverse; a
// component that fails to start stops the ones before it.
#include <mutex>

#include "internal/components.h"
#include "nt/fs.h"
#include "nt/mountmgr.h"
#include "pnp/pnp_internal.h"
#include "system/disk/disk_class.h"

namespace tvnt {
namespace {

std::mutex BootLock;
bool Booted = false;

struct Component {
    NTSTATUS (*Start)(const BootOptions &);
    void (*Stop)();
};

SIZE_T LeakedBlocks = 0;
void StopEx() {
    LeakedBlocks = internal::ExStop();
}
// The host volume is the machine's "C:" drive, there from boot like a system volume.
NTSTATUS FsStart(const BootOptions &) {
    return HostVolumeStart();
}
NTSTATUS PnpComponentStart(const BootOptions &) {
    return PnpStart();
}
NTSTATUS MountMgrStart(const BootOptions &) {
    return MountManagerStart();
}
// The disk class driver and partition manager, over every disk a bus reports.
NTSTATUS DiskClassComponentStart(const BootOptions &) {
    return DiskClassStart();
}
// The disk file systems, mounted on the volumes given letters by the mount manager.
NTSTATUS StandinStart(const BootOptions &) {
    return FsStandinStart();
}

const Component Components[] = {
    {internal::KeStart, internal::KeStop},
    {internal::ExStart, StopEx},
    {internal::SysStart, internal::SysStop},
    {internal::MmStart, internal::MmStop},
    {internal::CmStart, internal::CmStop},
    {PnpComponentStart, PnpStop},
    {FsStart, HostVolumeStop},
    {MountMgrStart, MountManagerStop},
    {DiskClassComponentStart, DiskClassStop},
    {StandinStart, FsStandinStop},
};

void StopFrom(size_t count) {
    while (count > 0)
        Components[--count].Stop();
}

} // namespace

NTSTATUS Boot(const BootOptions &options) {
    std::lock_guard lock(BootLock);
    if (Booted)
        return STATUS_INVALID_DEVICE_STATE;
    for (size_t i = 0; i < std::size(Components); i++) {
        NTSTATUS status = Components[i].Start(options);
        if (!NT_SUCCESS(status)) {
            StopFrom(i);
            return status;
        }
    }
    Booted = true;
    return STATUS_SUCCESS;
}

SIZE_T Shutdown() {
    std::lock_guard lock(BootLock);
    if (!Booted)
        return 0;
    LeakedBlocks = 0;
    StopFrom(std::size(Components));
    Booted = false;
    return LeakedBlocks;
}

} // namespace tvnt
