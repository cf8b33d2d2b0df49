// The PnP manager's own records: the device tree, the requests it sends down a stack, and
// its worker. Private to the kernel library.
//
// A node stands for one physical device object (PDO): a root device the manager created
// itself, or a child a bus driver reported. The node holds a reference on its PDO from the
// moment it is known until it is removed. Only the PnP worker changes the tree; readers
// (facts for tests, invalidations) take the tree lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nt/pnp.h"

namespace tvnt::internal {

struct PnpNode {
    PDEVICE_OBJECT Pdo = nullptr;
    PnpNode *Parent = nullptr;
    std::vector<std::unique_ptr<PnpNode>> Children;
    std::u16string Service; // root devices: the service the machine's registry names
    PDRIVER_OBJECT FunctionDriver = nullptr;
    bool Added = false;   // AddDevice ran and succeeded
    bool Started = false; // IRP_MN_START_DEVICE succeeded
    PnpDeviceFacts Facts{};
};

// The tree's lock: taken by readers and by the worker while it changes the tree.
std::recursive_mutex &PnpTreeLock();
// The root nodes (under the tree lock).
std::vector<std::unique_ptr<PnpNode>> &PnpRoots();
// The node of a PDO anywhere in the tree, or null (under the tree lock).
PnpNode *PnpFindNode(PDEVICE_OBJECT pdo);

// --- requests down a stack (worker only) ---

// Sends an IRP_MJ_PNP request to the top of pdo's stack and waits for it. The request
// starts as STATUS_NOT_SUPPORTED, as the system sends it; fill sets its parameters.
NTSTATUS PnpSend(PDEVICE_OBJECT pdo, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)> &fill,
                 ULONG_PTR *information);
// IRP_MN_QUERY_ID / IRP_MN_QUERY_DEVICE_TEXT: the answer (freed here), empty when none.
std::u16string PnpQueryText(PDEVICE_OBJECT pdo, UCHAR minor, int type, bool multi);

// --- the tree's work (worker only) ---

// A new PDO: identified, given its function driver and started. Takes over the reference.
void PnpAddChild(PnpNode *parent, PDEVICE_OBJECT pdo);
// A root node whose driver is now loaded: AddDevice and start, as for a child.
void PnpStartRootNode(PnpNode *node, PDRIVER_OBJECT driver);
// Asks a started node for its bus relations and adds and removes children by the answer.
void PnpEnumerate(PnpNode *node);
// Surprise removal (when started) and removal of the node's stack, children first; the
// node leaves the tree and its PDO reference goes.
void PnpRemoveNode(PnpNode *node, bool surprise);
// The same for the stack on the node alone: the node and its PDO stay.
void PnpRemoveStack(PnpNode *node, bool surprise);
// Asks the device for its PnP state again.
void PnpQueryState(PnpNode *node);

// The root devices the registry records for a service, for the driver now loaded.
void PnpAddRootDevices(PDRIVER_OBJECT driver);
// Removes every node whose stack holds a device of driver (before the driver unloads).
void PnpRemoveDriverDevices(PDRIVER_OBJECT driver);

// The driver that owns root devices ("\Driver\PnpManager").
PDRIVER_OBJECT PnpRootDriver();
NTSTATUS PnpStartRootDriver();
void PnpStopRootDriver();

// The function driver registered for one of the IDs, or null.
PDRIVER_OBJECT PnpFunctionDriverFor(const std::u16string &hardwareIds, const std::u16string &compatibleIds);
void PnpForgetFunctionDrivers();

// --- the worker ---

// Runs work on the PnP worker after everything queued before it.
void PnpQueue(std::function<void()> work);
// Runs work on the worker and waits for it (never call from the worker).
void PnpRun(std::function<void()> work);
bool PnpOnWorker();

// Called by the I/O manager around driver load and unload.
void PnpDriverLoaded(PDRIVER_OBJECT driver);
void PnpDriverUnloading(PDRIVER_OBJECT driver);

} // namespace tvnt::internal

namespace tvnt {
// Boot and shutdown: the root driver; at the stop every root device goes.
NTSTATUS PnpStart();
VOID PnpStop();
} // namespace tvnt
