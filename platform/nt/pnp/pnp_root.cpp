// Root devices: the machine's registry records them under "Enum\ROOT\<class>\<n>", each
// with the service that drives it. The PnP manager's own driver owns their physical
// devices and answers for them what a root bus answers.
#include "io/io_internal.h"
#include "nt/cm.h"
#include "pnp/pnp_internal.h"

namespace tvnt::internal {
namespace {

// Keeps a driver object of its own and creates with it the physical devices for root instances
// found in the registry. PnpStartRootDriver has to run first, since PnpAddRootDevices does nothing
// while RootDriver is null. For a given driver, PnpAddRootDevices walks class and instance keys,
// matches each Service value, finds or creates the node in PnpRoots and passes it to
// PnpStartRootNode. Requests that reach the bottom of those stacks arrive at the dispatch routines
// RootEntry installed. PnpStopRootDriver removes the nodes and devices before it unloads the
// driver.
constexpr WCHAR RootEnumPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT";

PDRIVER_OBJECT RootDriver = nullptr;

// Owns one registry handle and closes it at the end of the scope, so an early return or continue
// leaks nothing. It must not be copied, because both copies would close the same handle.
struct Key {
    HANDLE Value = nullptr;
    ~Key() {
        if (Value != nullptr)
            ZwClose(Value);
    }
};

NTSTATUS Open(HANDLE parent, const std::u16string &name, Key *key) {
    // UNICODE_STRING lengths are in bytes without a NUL: "ROOT" gives 8. The text is borrowed from
    // name, which outlives the call.
    UNICODE_STRING text{(USHORT)(name.size() * 2), (USHORT)(name.size() * 2), const_cast<PWSTR>(name.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    return ZwOpenKey(&key->Value, KEY_READ, &attributes);
}

std::vector<std::u16string> Subkeys(HANDLE key) {
    std::vector<std::u16string> names;
    // A registry key name has at most 255 characters, 510 bytes, so the 512 spare bytes hold it.
    alignas(8) UCHAR buffer[sizeof(KEY_BASIC_INFORMATION) + 512];
    for (ULONG index = 0;; index++) {
        ULONG length = 0;
        if (!NT_SUCCESS(ZwEnumerateKey(key, index, KeyBasicInformation, buffer, sizeof buffer, &length)))
            break;
        auto *info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
        // Name carries no NUL, so its length must come from NameLength, which counts bytes.
        names.emplace_back(info->Name, info->NameLength / sizeof(WCHAR));
    }
    return names;
}

// A string or multi-string value without its final NULs; empty when missing.
std::u16string Text(HANDLE key, const char16_t *name) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    alignas(8) UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 1024];
    ULONG length = 0;
    // A value too large for the buffer also fails here and reads as missing.
    if (!NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof buffer, &length)))
        return {};
    auto *info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    if (info->Type != REG_SZ && info->Type != REG_MULTI_SZ && info->Type != REG_EXPAND_SZ)
        return {};
    std::u16string text(reinterpret_cast<const char16_t *>(info->Data), info->DataLength / sizeof(WCHAR));
    // Only trailing NULs go; the separators inside a multi-string stay, so "A\0B\0\0" becomes
    // "A\0B".
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

bool SameText(const std::u16string &a, const std::u16string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]))
            return false;
    return true;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// What a root bus answers for its devices: state changes succeed; relations name the
// device itself; everything else keeps the status it carries.
NTSTATUS RootPnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_CAPABILITIES:
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            auto *relations = static_cast<PDEVICE_RELATIONS>(
                ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), MakePoolTag("PnpR")));
            if (relations == nullptr)
                return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
            relations->Count = 1;
            relations->Objects[0] = device;
            // The receiver of the relations drops one reference for each object and frees the
            // block, so the reference is taken before the IRP is completed.
            ObfReferenceObject(device);
            irp->IoStatus.Information = (ULONG_PTR)relations;
            return Complete(irp, STATUS_SUCCESS);
        }
        // Other relation types keep their status. PnpSendRequest starts with STATUS_NOT_SUPPORTED,
        // so unless a driver above answers BusRelations, PnpEnumerate leaves the children alone.
        break;
    default:
        break;
    }
    // Read before completion, because the IRP may already be freed once IoCompleteRequest returns.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS RootPower(PDEVICE_OBJECT, PIRP irp) {
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS RootOther(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS RootEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // Fills the whole table first; the PnP and power entries must be set after this loop or they
    // would be overwritten.
    for (auto &dispatch : driver->MajorFunction)
        dispatch = RootOther;
    driver->MajorFunction[IRP_MJ_PNP] = RootPnp;
    driver->MajorFunction[IRP_MJ_POWER] = RootPower;
    return STATUS_SUCCESS;
}

// Finds the node of an earlier pass, ignoring case, so that one registry instance doesn't get two
// devices. PnpRoots keeps ownership of the result.
PnpNode *RootNodeFor(const std::u16string &instance) {
    for (auto &node : PnpRoots())
        if (SameText(node->Facts.InstanceId, instance))
            return node.get();
    return nullptr;
}

PnpNode *NewRootNode(const std::u16string &instance, HANDLE key) {
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(
            IoCreateDevice(RootDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo)))
        return nullptr;
    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE;
    // The I/O manager clears this flag only for devices made during driver entry; a device created
    // later must clear it itself before others can attach.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    auto node = std::make_unique<PnpNode>();
    node->Pdo = pdo;
    ObfReferenceObject(pdo); // the node's own; the creation's goes with IoDeleteDevice
    node->Facts.InstanceId = instance;
    // Drops the instance part: "ROOT\SYSTEM\0000" gives "ROOT\SYSTEM".
    node->Facts.DeviceId = instance.substr(0, instance.rfind(u'\\'));
    node->Facts.HardwareIds = Text(key, u"HardwareID");
    node->Facts.Capabilities.Size = sizeof(DEVICE_CAPABILITIES);
    node->Facts.Capabilities.Version = 1;
    // The node is complete before it is published, so the lock covers only the list. The returned
    // pointer stays good when the vector grows, since the vector holds pointers to nodes.
    std::lock_guard guard(PnpTreeLock());
    PnpRoots().push_back(std::move(node));
    return PnpRoots().back().get();
}

} // namespace

PDRIVER_OBJECT PnpRootDriver() {
    return RootDriver;
}

NTSTATUS PnpStartRootDriver() {
    return tvnt::IoLoadDriver(u"PnpManager", RootEntry, nullptr, &RootDriver);
}

void PnpStopRootDriver() {
    // PnpRemoveNode erases from PnpRoots, so the loop below runs over a copy of the pointers.
    std::vector<PnpNode *> roots;
    for (auto &node : PnpRoots())
        roots.push_back(node.get());
    for (PnpNode *node : roots) {
        // Saved first because PnpRemoveNode destroys the node. That call drops the node's
        // reference, and IoDeleteDevice then gives up the creation's.
        PDEVICE_OBJECT pdo = node->Pdo;
        PnpRemoveNode(node, false);
        IoDeleteDevice(pdo);
    }
    if (RootDriver != nullptr)
        tvnt::IoUnloadDriver(RootDriver);
    RootDriver = nullptr;
}

void PnpAddRootDevices(PDRIVER_OBJECT driver) {
    if (RootDriver == nullptr || driver == RootDriver)
        return;
    std::u16string service(driver->DriverExtension->ServiceKeyName.Buffer,
                           driver->DriverExtension->ServiceKeyName.Length / sizeof(WCHAR));
    // A missing Service value reads as empty text, so an empty name would match each instance that
    // has none.
    if (service.empty())
        return;
    Key root;
    if (!NT_SUCCESS(Open(nullptr, RootEnumPath, &root)))
        return;
    for (const std::u16string &cls : Subkeys(root.Value)) {
        Key classKey;
        if (!NT_SUCCESS(Open(root.Value, cls, &classKey)))
            continue;
        for (const std::u16string &number : Subkeys(classKey.Value)) {
            Key instanceKey;
            if (!NT_SUCCESS(Open(classKey.Value, number, &instanceKey)) ||
                !SameText(Text(instanceKey.Value, u"Service"), service))
                continue;
            std::u16string instance = u"ROOT\\" + cls + u"\\" + number;
            PnpNode *node = RootNodeFor(instance);
            if (node == nullptr)
                node = NewRootNode(instance, instanceKey.Value);
            // Skips a node whose stack is already built. One whose AddDevice failed, or whose
            // stack was taken down by PnpRemoveStack, is tried again.
            if (node != nullptr && !node->Added)
                PnpStartRootNode(node, driver);
        }
    }
}

} // namespace tvnt::internal
