// The device tree: adding a child (identify, function driver, AddDevice, start), asking a
// bus for its children again, and removing a node with everything above and below it.
#include <algorithm>

#include "ob/namespace.h"
#include "pnp/pnp_internal.h"

namespace tvnt::internal {
namespace {

// Holds one node per physical device and takes each through discovery, start and removal.
// PnpAddChild links a node, reads its facts, picks a function driver by its ids and starts it; a
// started node is enumerated, which adds its children the same way, level by level. Root nodes
// come with their facts and enter at PnpStartRootNode. Removal runs from the leaves up:
// PnpRemoveStack clears the children and sends the remove request, and PnpRemoveNode also unlinks
// and frees the node. PnpTreeLock is taken here for list changes and lookups, not around requests
// to drivers.
void QueryFacts(PnpNode *node) {
    PDEVICE_OBJECT pdo = node->Pdo;
    PnpDeviceFacts &facts = node->Facts;
    facts.DeviceId = PnpQueryText(pdo, IRP_MN_QUERY_ID, BusQueryDeviceID, false);
    facts.InstanceId = PnpQueryText(pdo, IRP_MN_QUERY_ID, BusQueryInstanceID, false);
    facts.HardwareIds = PnpQueryText(pdo, IRP_MN_QUERY_ID, BusQueryHardwareIDs, true);
    facts.CompatibleIds = PnpQueryText(pdo, IRP_MN_QUERY_ID, BusQueryCompatibleIDs, true);
    facts.Description = PnpQueryText(pdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription, false);
    facts.Location = PnpQueryText(pdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextLocationInformation, false);

    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof(capabilities);
    capabilities.Version = 1;
    // All ones means "unknown", which is what remains when no driver fills these fields in.
    capabilities.Address = capabilities.UINumber = MAXULONG;
    PnpSend(
        pdo, IRP_MN_QUERY_CAPABILITIES,
        [&](PIO_STACK_LOCATION stack) { stack->Parameters.DeviceCapabilities.Capabilities = &capabilities; }, nullptr);
    facts.Capabilities = capabilities;

    ULONG_PTR information = 0;
    if (NT_SUCCESS(PnpSend(pdo, IRP_MN_QUERY_BUS_INFORMATION, nullptr, &information)) && information != 0) {
        // The answer is a pool block that now belongs to this side, so it is copied and then
        // freed.
        facts.BusInformation = *reinterpret_cast<PPNP_BUS_INFORMATION>(information);
        ExFreePool(reinterpret_cast<PVOID>(information));
    }
}

// AddDevice of the node's function driver, then the start of the stack.
void StartNode(PnpNode *node) {
    PDRIVER_OBJECT driver = node->FunctionDriver;
    if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr)
        return;
    if (!NT_SUCCESS(driver->DriverExtension->AddDevice(driver, node->Pdo)))
        return;
    // Set before the start request: if the start fails, the node stays added but not started, and
    // PnpAddRootDevices won't call AddDevice a second time.
    node->Added = true;
    if (!NT_SUCCESS(PnpSend(node->Pdo, IRP_MN_START_DEVICE, nullptr, nullptr)))
        return;
    // Must precede PnpEnumerate, which returns at once for a node that isn't started.
    node->Started = node->Facts.Started = true;
    PnpQueryState(node);
    PnpEnumerate(node);
}

std::vector<std::unique_ptr<PnpNode>> &SiblingsOf(PnpNode *node) {
    return node->Parent != nullptr ? node->Parent->Children : PnpRoots();
}

PnpNode *FindIn(std::vector<std::unique_ptr<PnpNode>> &nodes, PDEVICE_OBJECT pdo) {
    for (auto &node : nodes) {
        if (node->Pdo == pdo)
            return node.get();
        if (PnpNode *found = FindIn(node->Children, pdo))
            return found;
    }
    return nullptr;
}

} // namespace

std::recursive_mutex &PnpTreeLock() {
    // Allocated and not freed, so no destructor runs at exit while other threads may still use it.
    // It is recursive because PnpQueryDevice holds it while PnpFindNode takes it again.
    static auto *lock = new std::recursive_mutex;
    return *lock;
}

std::vector<std::unique_ptr<PnpNode>> &PnpRoots() {
    static auto *roots = new std::vector<std::unique_ptr<PnpNode>>;
    return *roots;
}

// The lock is released on return, so the pointer is good only until the node is removed, unless
// the caller holds the lock itself.
PnpNode *PnpFindNode(PDEVICE_OBJECT pdo) {
    std::lock_guard guard(PnpTreeLock());
    return FindIn(PnpRoots(), pdo);
}

// Takes over the reference on pdo that came with the bus relations; PnpRemoveNode drops it.
void PnpAddChild(PnpNode *parent, PDEVICE_OBJECT pdo) {
    auto owned = std::make_unique<PnpNode>();
    PnpNode *node = owned.get();
    node->Pdo = pdo;
    node->Parent = parent;
    {
        std::lock_guard guard(PnpTreeLock());
        parent->Children.push_back(std::move(owned));
    }
    // Has to come before the driver is chosen, which goes by the ids read here.
    QueryFacts(node);
    node->FunctionDriver = PnpFunctionDriverFor(node->Facts.HardwareIds, node->Facts.CompatibleIds);
    node->Facts.FunctionDriver = node->FunctionDriver;
    StartNode(node);
}

void PnpStartRootNode(PnpNode *node, PDRIVER_OBJECT driver) {
    node->FunctionDriver = node->Facts.FunctionDriver = driver;
    StartNode(node);
}

void PnpEnumerate(PnpNode *node) {
    if (!node->Started)
        return;
    ULONG_PTR information = 0;
    NTSTATUS status = PnpSend(
        node->Pdo, IRP_MN_QUERY_DEVICE_RELATIONS,
        [](PIO_STACK_LOCATION stack) { stack->Parameters.QueryDeviceRelations.Type = BusRelations; }, &information);
    if (!NT_SUCCESS(status))
        return; // a device that is no bus, or a bus that could not answer: the children stay
    std::vector<PDEVICE_OBJECT> reported;
    // Success with no block counts as an empty list, so all children are removed below.
    if (auto *relations = reinterpret_cast<PDEVICE_RELATIONS>(information)) {
        reported.assign(relations->Objects, relations->Objects + relations->Count);
        ExFreePool(relations);
    }
    // Collected first, because PnpRemoveNode erases from node->Children. With children A and B and
    // a report of B and C, A is removed, B loses its extra reference and C is added.
    std::vector<PnpNode *> gone;
    for (auto &child : node->Children)
        if (std::find(reported.begin(), reported.end(), child->Pdo) == reported.end())
            gone.push_back(child.get());
    for (PnpNode *child : gone)
        PnpRemoveNode(child, true);
    for (PDEVICE_OBJECT pdo : reported) {
        // Looked up afresh for each entry, so a device reported twice is added once and its second
        // reference dropped.
        bool known = std::any_of(node->Children.begin(), node->Children.end(),
                                 [&](const std::unique_ptr<PnpNode> &child) { return child->Pdo == pdo; });
        if (known)
            ObfDereferenceObject(pdo); // the node holds its own
        else
            PnpAddChild(node, pdo);
    }
}

void PnpRemoveStack(PnpNode *node, bool surprise) {
    // Each call erases the last child, so the loop ends when none is left and the parent's stack
    // goes down after its children's.
    while (!node->Children.empty())
        PnpRemoveNode(node->Children.back().get(), surprise);
    if (surprise && node->Started)
        PnpSend(node->Pdo, IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr);
    PnpSend(node->Pdo, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
    // The node itself stays in the tree, and with Added cleared it can be started again.
    node->Added = node->Started = node->Facts.Started = false;
}

void PnpRemoveNode(PnpNode *node, bool surprise) {
    PnpRemoveStack(node, surprise);
    // Saved because the erase below destroys the node, while its reference is still to be dropped.
    PDEVICE_OBJECT pdo = node->Pdo;
    {
        std::lock_guard guard(PnpTreeLock());
        auto &siblings = SiblingsOf(node);
        std::erase_if(siblings, [&](const std::unique_ptr<PnpNode> &entry) { return entry.get() == node; });
    }
    ObfDereferenceObject(pdo);
}

void PnpQueryState(PnpNode *node) {
    ULONG_PTR information = 0;
    // On failure the last known state stays; success with zero clears it.
    if (NT_SUCCESS(PnpSend(node->Pdo, IRP_MN_QUERY_PNP_DEVICE_STATE, nullptr, &information)))
        node->Facts.DeviceState = (PNP_DEVICE_STATE)information;
}

void PnpRemoveDriverDevices(PDRIVER_OBJECT driver) {
    // Deepest first, so that a stack is taken down before the bus under it.
    std::function<void(std::vector<std::unique_ptr<PnpNode>> &)> walk = [&](auto &nodes) {
        // Removal erases from the list being walked, so the loop uses a copy.
        std::vector<PnpNode *> snapshot;
        for (auto &node : nodes)
            snapshot.push_back(node.get());
        for (PnpNode *node : snapshot) {
            // This driver created the physical device, so the whole node goes. Where it is only
            // the function driver, as below, the device belongs to another driver and just the
            // stack is taken down.
            if (node->Pdo->DriverObject == driver) {
                PnpRemoveNode(node, false);
                continue;
            }
            walk(node->Children);
            if (node->FunctionDriver == driver && node->Added)
                PnpRemoveStack(node, false);
        }
    };
    walk(PnpRoots());
}

} // namespace tvnt::internal

namespace tvnt {

bool PnpQueryDevice(PDEVICE_OBJECT PhysicalDevice, PnpDeviceFacts *Facts) {
    std::lock_guard guard(internal::PnpTreeLock());
    internal::PnpNode *node = internal::PnpFindNode(PhysicalDevice);
    if (node == nullptr)
        return false;
    *Facts = node->Facts;
    return true;
}

std::vector<PDEVICE_OBJECT> PnpDevicesOf(PDRIVER_OBJECT Driver) {
    std::vector<PDEVICE_OBJECT> devices;
    std::lock_guard guard(internal::PnpTreeLock());
    std::function<void(std::vector<std::unique_ptr<internal::PnpNode>> &)> walk = [&](auto &nodes) {
        for (auto &node : nodes) {
            if (node->FunctionDriver == Driver && node->Added) {
                // The caller receives one reference per device and must drop each.
                ObfReferenceObject(node->Pdo);
                devices.push_back(node->Pdo);
            }
            walk(node->Children);
        }
    };
    walk(internal::PnpRoots());
    return devices;
}

} // namespace tvnt
