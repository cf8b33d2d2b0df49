// Shutdown notification: registered devices get IRP_MJ_SHUTDOWN, newest registration
// first, when the system shuts down.
#include <algorithm>
#include <vector>

#include "io/device_database.h"
#include "io/io_internal.h"

namespace {

std::vector<PDEVICE_OBJECT> &Registered() // under IoDatabaseLock; each holds a reference
{
    static auto *devices = new std::vector<PDEVICE_OBJECT>;
    return *devices;
}

} // namespace

using namespace tvnt::internal;

extern "C" {

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard guard(IoDatabaseLock());
    auto &devices = Registered();
    if (std::find(devices.begin(), devices.end(), DeviceObject) == devices.end()) {
        devices.push_back(DeviceObject);
        ObfReferenceObject(DeviceObject);
    }
    DeviceObject->Flags |= DO_SHUTDOWN_REGISTERED;
    return STATUS_SUCCESS;
}

VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT DeviceObject) {
    bool found = false;
    {
        std::lock_guard guard(IoDatabaseLock());
        auto &devices = Registered();
        auto it = std::find(devices.begin(), devices.end(), DeviceObject);
        if (it != devices.end()) {
            devices.erase(it);
            found = true;
        }
        // Cleared only when set: a device never registered keeps its flags unwritten while
        // other threads still build requests from them.
        if (DeviceObject->Flags & DO_SHUTDOWN_REGISTERED)
            DeviceObject->Flags &= ~DO_SHUTDOWN_REGISTERED;
    }
    if (found)
        ObfDereferenceObject(DeviceObject);
}

} // extern "C"

namespace tvnt {

VOID IoRunSystemShutdown() {
    std::vector<PDEVICE_OBJECT> devices;
    {
        std::lock_guard guard(IoDatabaseLock());
        devices.swap(Registered());
    }
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
        PDEVICE_OBJECT device = *it;
        device->Flags &= ~DO_SHUTDOWN_REGISTERED;
        KEVENT event;
        IO_STATUS_BLOCK iosb{};
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_SHUTDOWN, device, nullptr, 0, nullptr, &event, &iosb);
        if (irp != nullptr)
            IoSendAndWait(device, irp, &event, &iosb);
        ObfDereferenceObject(device);
    }
}

} // namespace tvnt
