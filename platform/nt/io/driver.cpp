// Driver objects: "\Driver\X" with its dispatch table, extensions of its clients, and
// loading a driver by calling its entry point.
#include <mutex>
#include <new>
#include <vector>

#include "internal/ke.h"
#include "io/io_internal.h"
#include "ob/namespace.h"
#include "pnp/pnp_internal.h"

namespace tvnt::internal {
namespace {

// Keeps a driver object's private state right behind its DRIVER_OBJECT and carries the driver from
// load to deletion. Loading creates the object, fills in defaults, names it and then calls the
// entry point; unloading notifies PnP, calls the driver's unload routine, removes the name and
// drops a reference. Client extensions live in a per-driver list under that driver's own lock and
// stay until the object is deleted, when the type's delete procedure frees them.
struct ClientExtension {
    PVOID Id;
    PVOID Memory;
};

// Follows DRIVER_OBJECT and DRIVER_EXTENSION in the driver's body.
struct DriverExtra {
    DRIVER_EXTENSION Extension;
    std::mutex Lock;
    std::vector<ClientExtension> Clients;
};

// Valid only for bodies made by IoLoadDriver, which sizes them for both structures and constructs
// the second.
DriverExtra *ExtraOf(PDRIVER_OBJECT driver) {
    return reinterpret_cast<DriverExtra *>(driver + 1);
}

// Default for every major function. The status is returned as a constant because the IRP may be
// gone once it has been completed.
NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Frees what the driver object owns, but not the body itself. DriverExtra was built with placement
// new, so its destructor has to be called by hand, and last, since the loop and the string frees
// still use it.
void DeleteDriver(PVOID object) {
    auto *driver = static_cast<PDRIVER_OBJECT>(object);
    DriverExtra *extra = ExtraOf(driver);
    for (ClientExtension &client : extra->Clients)
        ExFreePoolWithTag(client.Memory, IoMiscTag);
    RtlFreeUnicodeString(&driver->DriverName);
    RtlFreeUnicodeString(&extra->Extension.ServiceKeyName);
    extra->~DriverExtra();
}

} // namespace

void IoRegisterDriverType() {
    ObjectTypeInitializer init;
    init.PoolTag = MakePoolTag("Driv");
    init.Delete = DeleteDriver;
    init.ValidAccess = 0x001F0001;
    ObSetTypeProcedures(*IoDriverObjectType, init);
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID *DriverObjectExtension) {
    *DriverObjectExtension = nullptr;
    DriverExtra *extra = ExtraOf(DriverObject);
    // Held from the duplicate check to the insertion, so two callers with the same Id cannot both
    // succeed.
    std::lock_guard guard(extra->Lock);
    for (const ClientExtension &client : extra->Clients)
        if (client.Id == ClientIdentificationAddress)
            return STATUS_OBJECT_NAME_COLLISION;
    // A size of zero still allocates one byte, so the client gets a non-null pointer that a later
    // lookup can return.
    PVOID memory =
        ExAllocatePoolWithTag(NonPagedPoolNx, DriverObjectExtensionSize ? DriverObjectExtensionSize : 1, IoMiscTag);
    if (memory == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(memory, DriverObjectExtensionSize);
    extra->Clients.push_back({ClientIdentificationAddress, memory});
    *DriverObjectExtension = memory;
    return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress) {
    DriverExtra *extra = ExtraOf(DriverObject);
    std::lock_guard guard(extra->Lock);
    // The list holds pointers to separate blocks, so a returned pointer stays good when the vector
    // grows.
    for (const ClientExtension &client : extra->Clients)
        if (client.Id == ClientIdentificationAddress)
            return client.Memory;
    return nullptr;
}

} // extern "C"

namespace tvnt {

NTSTATUS IoLoadDriver(PCWSTR DriverName, PDRIVER_INITIALIZE DriverEntry, PCWSTR RegistryPath,
                      PDRIVER_OBJECT *DriverObject) {
    *DriverObject = nullptr;
    if (DriverName == nullptr || DriverName[0] == 0 || DriverEntry == nullptr)
        return STATUS_INVALID_PARAMETER;
    IoRegisterTypes();
    std::u16string name(DriverName);
    // "Foo" becomes "\Driver\Foo"; a name that starts with a backslash is taken as a full path.
    if (name[0] != u'\\')
        name = u"\\Driver\\" + name;
    PVOID object = nullptr;
    NTSTATUS status = ObCreateObject(*IoDriverObjectType, sizeof(DRIVER_OBJECT) + sizeof(DriverExtra), 0, &object);
    if (!NT_SUCCESS(status))
        return status;
    auto *driver = static_cast<PDRIVER_OBJECT>(object);
    // Must come before the first failure path that dereferences the driver, because DeleteDriver
    // reads and destroys this structure. The parentheses also zero Extension.
    DriverExtra *extra = new (ExtraOf(driver)) DriverExtra();
    driver->Type = IO_TYPE_DRIVER;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &extra->Extension;
    extra->Extension.DriverObject = driver;
    driver->DriverInit = DriverEntry;
    // Filled before DriverEntry runs, so a driver sets only the functions it handles.
    for (auto &dispatch : driver->MajorFunction)
        dispatch = InvalidRequest;

    UNICODE_STRING text{(USHORT)(name.size() * sizeof(WCHAR)), (USHORT)(name.size() * sizeof(WCHAR)), name.data()};
    std::u16string path = RegistryPath ? std::u16string(RegistryPath) : std::u16string();
    // The service key name is the part after the last backslash, or the whole path when it has
    // none; a null RegistryPath gives an empty name.
    std::u16string service = path.substr(path.rfind(u'\\') == std::u16string::npos ? 0 : path.rfind(u'\\') + 1);
    UNICODE_STRING serviceText{(USHORT)(service.size() * sizeof(WCHAR)), (USHORT)(service.size() * sizeof(WCHAR)),
                               service.data()};
    // Points into the local path string, so a driver that needs it after DriverEntry returns must
    // copy it.
    UNICODE_STRING registry{(USHORT)(path.size() * sizeof(WCHAR)), (USHORT)(path.size() * sizeof(WCHAR)), path.data()};
    status = RtlDuplicateUnicodeString(0, &text, &driver->DriverName);
    if (NT_SUCCESS(status))
        status = RtlDuplicateUnicodeString(0, &serviceText, &extra->Extension.ServiceKeyName);
    if (NT_SUCCESS(status))
        status = ObInsertObjectName(driver, name, OBJ_PERMANENT);
    if (!NT_SUCCESS(status)) {
        ObfDereferenceObject(driver);
        return status;
    }
    status = DriverEntry(driver, &registry);
    if (!NT_SUCCESS(status)) {
        // A failed entry must have released what it made; the driver object goes.
        ObRemoveObjectName(driver);
        // The name goes first, so the path no longer leads to the object when its reference is
        // dropped.
        ObfDereferenceObject(driver);
        return status;
    }
    *DriverObject = driver;
    internal::PnpDriverLoaded(driver); // its root devices, when the registry records any
    return STATUS_SUCCESS;
}

NTSTATUS IoUnloadDriver(PDRIVER_OBJECT DriverObject) {
    if (DriverObject == nullptr)
        return STATUS_INVALID_PARAMETER;
    internal::PnpDriverUnloading(DriverObject); // its stacks leave the device tree first
    if (DriverObject->DriverUnload != nullptr)
        DriverObject->DriverUnload(DriverObject);
    ObRemoveObjectName(DriverObject);
    // Drops the reference left from loading; if others are still held, the object and its client
    // extensions outlive this call.
    ObfDereferenceObject(DriverObject);
    return STATUS_SUCCESS;
}

} // namespace tvnt
