// The service manager's part of the machine: the driver services recorded under
// "\Registry\Machine\System\CurrentControlSet\Services", started in order at boot (boot,
// system, then automatic start; a service's DependOnService first) by loading each
// module and calling its DriverEntry through the I/O manager.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <ntddk.h>

namespace tvhost {

constexpr ULONG SERVICE_KERNEL_DRIVER = 1;
constexpr ULONG SERVICE_BOOT_START = 0;
constexpr ULONG SERVICE_SYSTEM_START = 1;
constexpr ULONG SERVICE_AUTO_START = 2;
constexpr ULONG SERVICE_DEMAND_START = 3;
constexpr ULONG SERVICE_DISABLED = 4;

extern const char16_t ServicesKeyPath[];
extern const char16_t SetupKeyPath[];
extern const char16_t RootEnumKeyPath[];

// Installs the driver packages (*.inf) of moduleFolder at the first boot of a state folder
// (no "System\Setup" key yet): the services they add and the root-enumerated devices they
// serve ("Enum\ROOT\NAME\0000"). Then marks the set-up done: an uninstall is never undone
// by a later boot.
NTSTATUS RecordPackagedServices(const std::string &moduleFolder);

class ServiceManager {
public:
    // Relative ImagePath values name modules in moduleFolder (the program's own folder).
    explicit ServiceManager(std::string moduleFolder) : ModuleFolder(std::move(moduleFolder)) {}
    ServiceManager(const ServiceManager &) = delete;
    ServiceManager &operator=(const ServiceManager &) = delete;

    // Starts every service whose Start value is boot, system or automatic. A service that
    // fails is logged and the others go on.
    void StartRecorded();
    // Starts one service by name, whatever its Start value (but disabled).
    NTSTATUS Start(const std::u16string &name);
    bool Running(const std::u16string &name);
    // Unloads the running drivers, last started first.
    void UnloadAll();

private:
    NTSTATUS StartLocked(const std::u16string &name, int depth);
    NTSTATUS Load(const std::u16string &name, HANDLE key);

    struct LoadedDriver {
        PDRIVER_OBJECT Driver = nullptr;
        void *Module = nullptr;
        ULONG Order = 0;
    };
    std::string ModuleFolder;
    std::recursive_mutex Lock;
    std::map<std::u16string, LoadedDriver> Started; // by upper-case name
    ULONG NextOrder = 0;
    // While the recorded services start: each service's result, so a failed dependency is
    // tried (and logged) once.
    std::map<std::u16string, NTSTATUS> *Tried = nullptr;
};

} // namespace tvhost
