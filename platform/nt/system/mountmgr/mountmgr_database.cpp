// The volumes the mount manager knows and the points they have.
#include "system/mountmgr/mount_manager.h"

namespace tvnt::mountmgr {
namespace {

// Keeps the list of known volumes in memory and derives mount points from it on request. The list
// and its lock are separate statics, and nothing here takes the lock: the caller holds
// DatabaseLock during the call and for as long as it uses a pointer from FindDevice. A volume
// counts as present while its device object can still be referenced by name.
bool DeviceExists(const std::u16string &name) {
    UNICODE_STRING nameView = View(name);
    PVOID device = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByName(&nameView, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDeviceObjectType,
                                            KernelMode, nullptr, &device)))
        return false;
    ObDereferenceObject(device);
    return true;
}

// A criterion not given matches every device. The link is left out here because MatchPoints tests
// it against each letter.
bool Matches(const PointCriteria &criteria, const MountedDevice &device) {
    return (!criteria.DeviceName || SameName(*criteria.DeviceName, device.Name)) &&
           (!criteria.UniqueId || *criteria.UniqueId == device.UniqueId);
}

} // namespace

std::mutex &DatabaseLock() {
    static std::mutex lock;
    return lock;
}

std::vector<MountedDevice> &Devices() {
    static std::vector<MountedDevice> devices;
    return devices;
}

void ForgetGoneDevices() {
    std::vector<MountedDevice> &devices = Devices();
    for (auto it = devices.begin(); it != devices.end();) {
        if (DeviceExists(it->Name)) {
            ++it;
            continue;
        }
        // The links go first, because erasing the entry destroys the name and letters needed to
        // find them.
        for (WCHAR letter : it->Letters)
            DeleteLetterLinkTo(letter, it->Name);
        it = devices.erase(it);
    }
}

// The pointer leads into the vector, so adding or erasing a device can invalidate it.
MountedDevice *FindDevice(std::u16string_view deviceName) {
    for (MountedDevice &device : Devices()) {
        if (SameName(device.Name, deviceName))
            return &device;
    }
    return nullptr;
}

std::vector<MountPoint> MatchPoints(const PointCriteria &criteria, bool linksOnly) {
    std::optional<WCHAR> wanted;
    if (criteria.Link) {
        wanted = LetterOfLinkName(*criteria.Link);
        if (!wanted)
            return {}; // only drive letters are points here
    }
    std::vector<MountPoint> points;
    for (const MountedDevice &device : Devices()) {
        if (!Matches(criteria, device))
            continue;
        // A volume without letters can never satisfy a wanted link, so it is listed only when no
        // link was asked for.
        if (device.Letters.empty() && !linksOnly && !wanted)
            points.push_back({std::u16string(), device.UniqueId, device.Name});
        for (WCHAR letter : device.Letters) {
            if (!wanted || *wanted == letter)
                points.push_back({LetterPointName(letter), device.UniqueId, device.Name});
        }
    }
    return points;
}

void DeleteAllLinks() {
    for (MountedDevice &device : Devices()) {
        for (WCHAR letter : device.Letters)
            DeleteLetterLinkTo(letter, device.Name);
    }
    Devices().clear();
}

} // namespace tvnt::mountmgr
