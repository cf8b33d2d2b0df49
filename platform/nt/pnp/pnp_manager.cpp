// The PnP manager's entry points: invalidations from drivers, the function drivers the
// system registers, the I/O manager's hooks around driver load and unload, and its start
// and stop at boot and shutdown.
#include <map>

#include "pnp/pnp_internal.h"

namespace tvnt::internal {
namespace {

// Keeps the list that maps device IDs to function drivers and passes tree work from drivers and
// the I/O manager to the PnP worker. Invalidations are queued and return at once, while the load
// and unload hooks wait for the worker to finish. Each list entry owns a reference on its driver,
// and FunctionLock guards the list.
struct FunctionDriver {
    std::u16string Id; // upper case
    PDRIVER_OBJECT Driver;
};

std::mutex FunctionLock;
std::vector<FunctionDriver> &FunctionDrivers() {
    // Allocated once and never destroyed, so the list stays usable while static objects are torn
    // down at exit.
    static auto *drivers = new std::vector<FunctionDriver>;
    return *drivers;
}

std::u16string Upper(std::u16string text) {
    for (auto &c : text)
        c = RtlUpcaseUnicodeChar(c);
    return text;
}

// Each string of a multi-string (strings separated by NULs).
std::vector<std::u16string> Split(const std::u16string &multi) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start < multi.size()) {
        size_t end = multi.find(u'\0', start);
        if (end == std::u16string::npos)
            end = multi.size();
        // Empty strings are skipped: "A\0B\0\0" yields "A" at 0 and "B" at 2, and the NUL at 4
        // adds nothing.
        if (end > start)
            parts.push_back(multi.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

// The device's own ID order decides first, then the order of registration. The driver returned
// carries no extra reference; the list's entry holds the one there is.
PDRIVER_OBJECT PnpFunctionDriverFor(const std::u16string &hardwareIds, const std::u16string &compatibleIds) {
    std::lock_guard guard(FunctionLock);
    // Hardware IDs are the better match, so they are tried first.
    for (const std::u16string *list : {&hardwareIds, &compatibleIds})
        for (const std::u16string &id : Split(*list))
            for (const FunctionDriver &entry : FunctionDrivers())
                if (entry.Id == Upper(id))
                    return entry.Driver;
    return nullptr;
}

void PnpForgetFunctionDrivers() {
    std::vector<FunctionDriver> drivers;
    {
        std::lock_guard guard(FunctionLock);
        // The entries are moved out under the lock and released after it, because a last
        // dereference runs a delete procedure and that should not happen with FunctionLock held.
        drivers.swap(FunctionDrivers());
    }
    for (FunctionDriver &entry : drivers)
        ObfDereferenceObject(entry.Driver);
}

void PnpDriverLoaded(PDRIVER_OBJECT driver) {
    // PnpRun waits, so this must not be called on the worker itself.
    PnpRun([driver] { PnpAddRootDevices(driver); });
}

void PnpDriverUnloading(PDRIVER_OBJECT driver) {
    PnpRun([driver] { PnpRemoveDriverDevices(driver); });
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type) {
    if (DeviceObject == nullptr || Type != BusRelations)
        return; // only bus relations change the tree here
    // Keeps the device object valid until the queued work has run. Its node may have left the tree
    // by then, so the work looks it up again and does nothing if it is gone.
    ObfReferenceObject(DeviceObject);
    PnpQueue([DeviceObject] {
        if (PnpNode *node = PnpFindNode(DeviceObject))
            PnpEnumerate(node);
        ObfDereferenceObject(DeviceObject);
    });
}

VOID IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject) {
    if (PhysicalDeviceObject == nullptr)
        return;
    ObfReferenceObject(PhysicalDeviceObject);
    PnpQueue([PhysicalDeviceObject] {
        if (PnpNode *node = PnpFindNode(PhysicalDeviceObject))
            PnpQueryState(node);
        ObfDereferenceObject(PhysicalDeviceObject);
    });
}

} // extern "C"

namespace tvnt {

NTSTATUS PnpRegisterFunctionDriver(PCWSTR Id, PDRIVER_OBJECT Driver) {
    if (Id == nullptr || Id[0] == 0 || Driver == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(FunctionLock);
    ObfReferenceObject(Driver);
    // IDs are stored in upper case, as the lookup compares them with upper-cased device IDs.
    // Duplicates are not rejected: each gets its own entry and reference, and the earliest one
    // matches.
    FunctionDrivers().push_back({Upper(Id), Driver});
    return STATUS_SUCCESS;
}

VOID PnpUnregisterFunctionDriver(PDRIVER_OBJECT Driver) {
    std::vector<FunctionDriver> gone;
    {
        std::lock_guard guard(FunctionLock);
        auto &drivers = FunctionDrivers();
        for (auto it = drivers.begin(); it != drivers.end();)
            if (it->Driver == Driver) {
                gone.push_back(*it);
                // erase returns the next entry, so the iterator advances only in the other branch.
                it = drivers.erase(it);
            } else {
                ++it;
            }
    }
    for (FunctionDriver &entry : gone)
        ObfDereferenceObject(entry.Driver);
}

NTSTATUS PnpStart() {
    return PnpStartRootDriver();
}

VOID PnpStop() {
    PnpWaitIdle();
    // The root driver stops on the worker, where the tree may be changed. The function drivers are
    // forgotten last, after the work that could still look them up.
    PnpRun([] { PnpStopRootDriver(); });
    PnpWaitIdle();
    PnpForgetFunctionDrivers();
}

} // namespace tvnt
