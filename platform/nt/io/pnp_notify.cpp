// Device interfaces and their notifications. An interface is a symbolic link named after
// the device and the class GUID; enabling it makes the link and tells every callback
// registered for the class, disabling it removes both. Callbacks run in the caller's
// context, one at a time, outside the interface lock.
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "io/io_internal.h"
#include "ob/namespace.h"

extern "C" {
// Keeps one table of interfaces and one list of callback registrations, and turns state changes in
// the first into calls to the second. Registering an interface only records its name, class and
// target; switching it on or off makes or deletes the link and then goes through Announce.
// Announce picks the matching registrations under Lock but calls them with only Delivery held, so
// a callback can re-enter these functions on its own thread. Code that needs both locks takes
// Delivery before Lock.
const GUID GUID_DEVICE_INTERFACE_ARRIVAL = {
    0xcb3a4004, 0x46f0, 0x11d0, {0xb0, 0x8f, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3f}};
const GUID GUID_DEVICE_INTERFACE_REMOVAL = {
    0xcb3a4005, 0x46f0, 0x11d0, {0xb0, 0x8f, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3f}};
}

namespace {

using namespace tvnt::internal;

struct Interface {
    GUID Class;
    std::u16string Target; // the device's name
    bool Enabled = false;
    ULONGLONG Order = 0; // when it was registered: existing interfaces are reported in that order
};

struct Notification {
    GUID Class;
    PDRIVER_NOTIFICATION_CALLBACK_ROUTINE Callback;
    PVOID Context;
    // Cleared on unregistration and read just before a call, both under Delivery.
    bool Active = true;
};

struct Registry {
    std::mutex Lock;                                // interfaces and registrations
    std::recursive_mutex Delivery;                  // one notification at a time, in order
    std::map<std::u16string, Interface> Interfaces; // by upper-cased link name
    std::list<std::shared_ptr<Notification>> Notifications;
    // The last Order given out. The first interface gets 1, which leaves 0 to mean not yet
    // numbered.
    ULONGLONG Registered = 0;
};

Registry &State() {
    // Allocated once and never destroyed, so it stays usable while other static objects are torn
    // down at exit.
    static auto *state = new Registry;
    return *state;
}

bool SameGuid(const GUID &a, const GUID &b) {
    return RtlEqualMemory(&a, &b, sizeof(GUID));
}

// Gives the braced lower-case form, such as {cb3a4004-46f0-11d0-b08f-00609713053f} for the arrival
// event. That is 38 characters and a terminator, which fits the 48-byte buffer.
std::u16string GuidText(const GUID &guid) {
    char text[48];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Calls one callback with a record built on the stack. The name is a private copy because
// UNICODE_STRING wants a writable pointer; the string and the record last only for the call, so a
// callback must copy what it keeps. Lengths are in bytes: 10 characters give 20.
void Deliver(const std::shared_ptr<Notification> &entry, const GUID &event, const std::u16string &link) {
    std::u16string name = link;
    UNICODE_STRING text{(USHORT)(name.size() * sizeof(WCHAR)), (USHORT)(name.size() * sizeof(WCHAR)), name.data()};
    DEVICE_INTERFACE_CHANGE_NOTIFICATION record{1, sizeof(DEVICE_INTERFACE_CHANGE_NOTIFICATION), event, entry->Class,
                                                &text};
    entry->Callback(&record, entry->Context);
}

void Announce(const GUID &event, const GUID &cls, const std::u16string &link) {
    Registry &state = State();
    std::lock_guard delivery(state.Delivery);
    // A copy of the matching entries, because a callback may register or unregister while the loop
    // below runs. The shared pointers keep an entry alive even after it leaves the list.
    std::list<std::shared_ptr<Notification>> targets;
    {
        std::lock_guard guard(state.Lock);
        for (auto &entry : state.Notifications)
            if (SameGuid(entry->Class, cls))
                targets.push_back(entry);
    }
    // An earlier callback in this same round may have unregistered a later one, so Active is
    // checked right before each call.
    for (auto &entry : targets)
        if (entry->Active)
            Deliver(entry, event, link);
}

} // namespace

extern "C" {

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
    if (PhysicalDeviceObject == nullptr || InterfaceClassGuid == nullptr || SymbolicLinkName == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string device = IoDeviceName(PhysicalDeviceObject);
    if (device.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    std::u16string instance = device.substr(1);
    for (auto &c : instance)
        if (c == u'\\')
            c = u'#';
    std::u16string link(u"\\??\\ROOT#");
    link += instance;
    link += u'#';
    link += GuidText(*InterfaceClassGuid);
    if (ReferenceString != nullptr && ReferenceString->Length != 0) {
        link += u'\\';
        link += ObToString(ReferenceString);
    }
    {
        std::lock_guard guard(State().Lock);
        // The upper-cased key makes names that differ only in case share one entry. Registering
        // again finds that entry and keeps its Enabled state.
        Interface &entry = State().Interfaces[ObUpcase(link)];
        entry.Class = *InterfaceClassGuid;
        entry.Target = device;
        // Numbered only once, so a repeated registration keeps its first place in the order.
        if (entry.Order == 0)
            entry.Order = ++State().Registered;
    }
    UNICODE_STRING text{(USHORT)(link.size() * sizeof(WCHAR)), (USHORT)(link.size() * sizeof(WCHAR)), link.data()};
    // The caller receives its own allocated copy of the name and has to free it.
    return RtlDuplicateUnicodeString(0, &text, SymbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    std::u16string link = ObToString(SymbolicLinkName);
    GUID cls;
    std::u16string target;
    {
        std::lock_guard guard(State().Lock);
        auto it = State().Interfaces.find(ObUpcase(link));
        if (it == State().Interfaces.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Asking for the state it already has succeeds without touching the link or calling
        // anyone, so callbacks see no repeated arrival or removal.
        if (it->second.Enabled == (Enable != FALSE))
            return STATUS_SUCCESS;
        it->second.Enabled = Enable != FALSE;
        // Copied out under the lock, since the link calls and the callbacks below run without it.
        cls = it->second.Class;
        target = it->second.Target;
    }
    UNICODE_STRING targetText{(USHORT)(target.size() * sizeof(WCHAR)), (USHORT)(target.size() * sizeof(WCHAR)),
                              target.data()};
    NTSTATUS status =
        Enable ? IoCreateSymbolicLink(SymbolicLinkName, &targetText) : IoDeleteSymbolicLink(SymbolicLinkName);
    // The flag was set before the link existed. If it stayed set after a failure, the next enable
    // would return success early with no link made.
    if (!NT_SUCCESS(status) && Enable) {
        std::lock_guard guard(State().Lock);
        State().Interfaces[ObUpcase(link)].Enabled = false;
        return status;
    }
    Announce(Enable ? GUID_DEVICE_INTERFACE_ARRIVAL : GUID_DEVICE_INTERFACE_REMOVAL, cls, link);
    return STATUS_SUCCESS;
}

NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory, ULONG EventCategoryFlags,
                                        PVOID EventCategoryData, PDRIVER_OBJECT DriverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine, PVOID Context,
                                        PVOID *NotificationEntry) {
    *NotificationEntry = nullptr;
    if (EventCategory != EventCategoryDeviceInterfaceChange)
        return STATUS_NOT_SUPPORTED;
    if (EventCategoryData == nullptr || CallbackRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto entry = std::make_shared<Notification>();
    entry->Class = *static_cast<const GUID *>(EventCategoryData);
    entry->Callback = CallbackRoutine;
    entry->Context = Context;
    Registry &state = State();
    // Held from the snapshot through the replay, so another thread's announcement reaches the new
    // callback only after the existing interfaces have been reported.
    std::lock_guard delivery(state.Delivery);
    std::map<ULONGLONG, std::u16string> existing; // in registration order, as the system reports them
    {
        std::lock_guard guard(state.Lock);
        state.Notifications.push_back(entry);
        if (EventCategoryFlags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES)
            for (auto &[key, iface] : state.Interfaces)
                if (iface.Enabled && SameGuid(iface.Class, entry->Class))
                    existing[iface.Order] = u"\\??\\" + key.substr(4); // shown as registered, less the case
    }
    *NotificationEntry = entry.get();
    // Lock is free again here, so the callback can call back into these functions; Delivery is
    // recursive and allows that on this thread.
    for (const auto &[order, link] : existing)
        Deliver(entry, GUID_DEVICE_INTERFACE_ARRIVAL, link);
    return STATUS_SUCCESS;
}

// Waits for a delivery in progress, so the callback is not running when this returns
// (unless it is the caller).
NTSTATUS IoUnregisterPlugPlayNotificationEx(PVOID NotificationEntry) {
    Registry &state = State();
    std::lock_guard delivery(state.Delivery);
    std::lock_guard guard(state.Lock);
    // The handle is only compared with the listed addresses and never dereferenced, so an unknown
    // or already removed one just gets STATUS_INVALID_PARAMETER.
    for (auto it = state.Notifications.begin(); it != state.Notifications.end(); ++it)
        if (it->get() == NotificationEntry) {
            (*it)->Active = false;
            state.Notifications.erase(it);
            return STATUS_SUCCESS;
        }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry) {
    return IoUnregisterPlugPlayNotificationEx(NotificationEntry);
}

} // extern "C"
