/*
 * Records the services and root devices of packaged drivers in the registry on a first boot, and
 * starts, tracks and unloads driver services. Starting goes from StartRecorded or Start to
 * StartLocked, which checks the service's key and starts its dependencies by calling itself, and
 * then to Load, which maps the module and has the I/O manager run its DriverEntry. Started, Tried
 * and NextOrder are shared state, used only with Lock held. RecordPackagedServices has to run
 * before StartRecorded for a new machine's drivers to be found at that boot.
 */
#include "services.h"

#include <algorithm>
#include <filesystem>
#include <dlfcn.h>
#include <sys/stat.h>
#include <vector>

#include "driver_packages.h"
#include "log.h"
#include "nt/io.h"
#include "platform_text/utf.h"
#include "registry_keys.h"
#include "text.h"

namespace tvhost {

const char16_t ServicesKeyPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
const char16_t SetupKeyPath[] = u"\\Registry\\Machine\\System\\Setup";
const char16_t RootEnumKeyPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT";

namespace {

// Statuses the service manager reports that the kernel headers do not name.
constexpr NTSTATUS StatusImageAlreadyLoaded = (NTSTATUS)0xC000010EL;
constexpr NTSTATUS StatusDllNotFound = (NTSTATUS)0xC0000135L;
constexpr NTSTATUS StatusDriverEntrypointNotFound = (NTSTATUS)0xC0000263L;
constexpr NTSTATUS StatusDriverUnableToLoad = (NTSTATUS)0xC000026CL;
// Equal to the status of a disabled service, so only the log tells the two cases apart.
constexpr NTSTATUS StatusDependentServiceFailed = StatusDriverUnableToLoad;

// Dependency chains longer than this are a loop.
constexpr int MaxDependencyDepth = 16;

// The strings of a REG_MULTI_SZ value, each ended by a null but the last (SetString ends the
// list).
std::u16string MultiString(const std::vector<std::u16string> &strings) {
    std::u16string joined;
    for (const std::u16string &text : strings)
        joined += text + u'\0';
    // The last null goes because SetString adds two: {"a", "b"} is returned as "a", null, "b".
    if (!joined.empty())
        joined.pop_back();
    return joined;
}

std::u16string ServiceKeyOf(const std::u16string &name) {
    // The name must have passed ValidServiceName: a backslash in it would lead to a key further
    // down.
    return std::u16string(ServicesKeyPath) + u"\\" + name;
}

bool ValidServiceName(const std::u16string &name) {
    return !name.empty() && name.size() <= 256 && name.find(u'\\') == std::u16string::npos &&
           name.find(u'/') == std::u16string::npos && name.find(u'\0') == std::u16string::npos;
}

// Closes its key at the end of the scope. Open into one object again only while Value is null, or
// the earlier handle is lost.
struct KeyHandle {
    HANDLE Value = nullptr;
    ~KeyHandle() {
        if (Value)
            ZwClose(Value);
    }
};

// ImagePath: a file name in the module folder, or the absolute path of one there (a Linux
// path or "C:\..." for the host root). Drivers run as the machine: no other file is loaded.
bool ResolveImagePath(const std::string &moduleFolder, const std::u16string &image, std::string *path) {
    std::string text;
    // A null inside the name would end the path early in the C calls that Load makes with it.
    if (!tvplatform::Utf16ToUtf8(image, text) || text.empty() || text.find('\0') != std::string::npos)
        return false;
    // "C:\mods\a.so" becomes "/mods/a.so" and then takes the absolute branch below.
    if (text.size() >= 3 && (text[0] == 'C' || text[0] == 'c') && text[1] == ':' && text[2] == '\\') {
        std::replace(text.begin(), text.end(), '\\', '/');
        text = text.substr(2);
    }
    if (text[0] == '/') {
        size_t slash = text.rfind('/');
        std::error_code error;
        // Canonical forms are compared, so links and ".." in the folder are resolved first. The
        // second call resets error, but a failed first one leaves folder empty, which cannot equal
        // a resolved module folder. For "/a.so" the slash is at 0 and the folder is the root
        // itself.
        auto folder = std::filesystem::canonical(slash == 0 ? "/" : text.substr(0, slash), error);
        auto modules = std::filesystem::canonical(moduleFolder, error);
        if (error || folder != modules)
            return false;
        text = text.substr(slash + 1);
    }
    // Whatever form came in, one plain file name must be left. "C:\mods\" ends up empty and is
    // refused.
    if (text.empty() || text.find('/') != std::string::npos || text.find('\\') != std::string::npos || text == "." ||
        text == "..")
        return false;
    *path = moduleFolder + "/" + text;
    return true;
}

// Each packaged root device as instance 0000 of its class, unless recorded before.
NTSTATUS RecordRootDevices(const std::vector<PackagedRootDevice> &devices) {
    KeyHandle enumKey;
    // Dropping the 5 characters of "\ROOT" leaves the path of Enum. The levels are then created
    // one by one from their parents, since a key can be created only under one that exists.
    std::u16string enumPath(RootEnumKeyPath, std::char_traits<char16_t>::length(RootEnumKeyPath) - 5);
    NTSTATUS status = OpenKey(nullptr, enumPath, KEY_ALL_ACCESS, true, REG_OPTION_NON_VOLATILE, &enumKey.Value);
    if (!NT_SUCCESS(status))
        return status;
    KeyHandle root;
    status = OpenKey(enumKey.Value, u"ROOT", KEY_ALL_ACCESS, true, REG_OPTION_NON_VOLATILE, &root.Value);
    if (!NT_SUCCESS(status))
        return status;
    for (const PackagedRootDevice &device : devices) {
        KeyHandle classKey;
        status = OpenKey(root.Value, device.Class, KEY_ALL_ACCESS, true, REG_OPTION_NON_VOLATILE, &classKey.Value);
        if (!NT_SUCCESS(status))
            return status;
        KeyHandle key;
        ULONG disposition = 0;
        status =
            OpenKey(classKey.Value, u"0000", KEY_ALL_ACCESS, true, REG_OPTION_NON_VOLATILE, &key.Value, &disposition);
        if (!NT_SUCCESS(status))
            return status;
        // Only a key created just now is filled in; values already under an existing instance stay
        // as they are.
        if (disposition != REG_CREATED_NEW_KEY)
            continue;
        // The list runs in order and to its end even when an early write fails; the loop below
        // then returns the first failure.
        NTSTATUS steps[] = {
            SetString(key.Value, u"HardwareID", REG_MULTI_SZ, device.HardwareId),
            SetString(key.Value, u"Service", REG_SZ, device.Service),
        };
        for (NTSTATUS step : steps)
            if (!NT_SUCCESS(step))
                return step;
        TVHOST_LOG("recorded root device %s", Printable(device.Class).c_str());
    }
    return ZwFlushKey(root.Value);
}

} // namespace

// A new state folder is a machine set up with the system installed: its first boot records
// the services of the driver packages beside the modules, as their installer would, and marks
// the set-up done ("System\Setup"). Later boots record nothing, so a machine whose drivers
// were uninstalled starts without them.
NTSTATUS RecordPackagedServices(const std::string &moduleFolder) {
    // Used twice: the open below must fail for the function to go on, so Value is null again when
    // the key is created at the end.
    KeyHandle setup;
    if (NT_SUCCESS(OpenKey(nullptr, SetupKeyPath, KEY_READ, false, 0, &setup.Value)))
        return STATUS_SUCCESS;
    KeyHandle services;
    NTSTATUS status = OpenKey(nullptr, ServicesKeyPath, KEY_ALL_ACCESS, true, REG_OPTION_NON_VOLATILE, &services.Value);
    if (!NT_SUCCESS(status))
        return status;
    DriverPackages packages = ReadDriverPackages(moduleFolder);
    for (const PackagedService &service : packages.Services) {
        KeyHandle key;
        ULONG disposition = 0;
        status = OpenKey(services.Value, service.Name, KEY_ALL_ACCESS, true, REG_OPTION_NON_VOLATILE, &key.Value,
                         &disposition);
        if (!NT_SUCCESS(status))
            return status;
        if (disposition != REG_CREATED_NEW_KEY)
            continue; // recorded before: an administrator's changes stay
        // A service without dependencies gets no DependOnService value at all, which StartLocked
        // reads as an empty list.
        NTSTATUS steps[] = {
            SetDword(key.Value, u"Type", service.Type),
            SetDword(key.Value, u"Start", service.Start),
            SetDword(key.Value, u"ErrorControl", service.ErrorControl),
            SetString(key.Value, u"ImagePath", REG_EXPAND_SZ, service.ImagePath),
            service.DependOnService.empty()
                ? STATUS_SUCCESS
                : SetString(key.Value, u"DependOnService", REG_MULTI_SZ, MultiString(service.DependOnService)),
        };
        for (NTSTATUS step : steps)
            if (!NT_SUCCESS(step))
                return step;
        TVHOST_LOG("recorded service %s", Printable(service.Name).c_str());
    }
    status = RecordRootDevices(packages.RootDevices);
    if (!NT_SUCCESS(status))
        return status;
    // Marked last: a set-up cut short is taken up again at the next boot.
    status = OpenKey(nullptr, SetupKeyPath, KEY_ALL_ACCESS, true, REG_OPTION_NON_VOLATILE, &setup.Value);
    if (NT_SUCCESS(status))
        status = SetDword(setup.Value, u"SystemSetupInProgress", 0);
    return NT_SUCCESS(status) ? ZwFlushKey(services.Value) : status;
}

void ServiceManager::StartRecorded() {
    // Filled in a scope of its own, so that the registry handles are closed before any driver
    // runs.
    std::vector<std::pair<ULONG, std::u16string>> order;
    {
        KeyHandle services;
        if (!NT_SUCCESS(OpenKey(nullptr, ServicesKeyPath, KEY_READ, false, 0, &services.Value)))
            return;
        std::vector<std::u16string> names;
        SubkeyNames(services.Value, &names);
        for (const std::u16string &name : names) {
            KeyHandle key;
            // A key without a readable Start keeps this default and is left out, as are demand
            // start (3) and disabled (4).
            ULONG start = SERVICE_DISABLED;
            if (NT_SUCCESS(OpenKey(services.Value, name, KEY_READ, false, 0, &key.Value)) &&
                ReadDword(key.Value, u"Start", &start) && start <= SERVICE_AUTO_START)
                order.emplace_back(start, name);
        }
    }
    // Stable, so services with the same Start keep the registry's order: A(2), B(0), C(2) start as
    // B, A, C.
    std::stable_sort(order.begin(), order.end(), [](auto &a, auto &b) { return a.first < b.first; });
    std::lock_guard guard(Lock);
    std::map<std::u16string, NTSTATUS> tried;
    // Points to a local map, so it must be null again before this method returns. Lock is held for
    // that whole time, so other threads never see it; a call back on this thread passes the
    // recursive lock and shares the results.
    Tried = &tried;
    for (auto &[start, name] : order)
        StartLocked(name, 0);
    Tried = nullptr;
}

NTSTATUS ServiceManager::Start(const std::u16string &name) {
    std::lock_guard guard(Lock);
    return StartLocked(name, 0);
}

bool ServiceManager::Running(const std::u16string &name) {
    std::lock_guard guard(Lock);
    // Waits while another thread starts or unloads services, as they hold Lock throughout.
    return Started.count(Upper(name)) != 0;
}

// Needs Lock held. Goes through the cheap refusals first, then the registry key, then the
// dependencies, and calls Load only when all of those are running.
NTSTATUS ServiceManager::StartLocked(const std::u16string &name, int depth) {
    if (!ValidServiceName(name))
        return STATUS_OBJECT_NAME_INVALID;
    std::u16string id = Upper(name);
    // An error status even though the service runs: whoever only needs it running has to accept
    // this value, as the dependency loop below does.
    if (Started.count(id))
        return StatusImageAlreadyLoaded;
    // Looked up after Started, so what is found here is as a rule an earlier failure, returned
    // without loading the module again.
    if (Tried != nullptr) {
        if (auto it = Tried->find(id); it != Tried->end())
            return it->second;
    }
    std::string logName = Printable(name);
    // A service enters Started only after its DriverEntry succeeded, so a loop is not noticed
    // there. One that depends on itself comes through here at depths 0 to 16, is refused at 17,
    // and the failure passes back up to the first call.
    if (depth > MaxDependencyDepth) {
        TVHOST_LOG("service %s: dependencies form a loop", logName.c_str());
        return StatusDependentServiceFailed;
    }
    KeyHandle key;
    NTSTATUS status = OpenKey(nullptr, ServiceKeyOf(name), KEY_READ, false, 0, &key.Value);
    // A missing Services key and a missing service look the same to the caller.
    if (!NT_SUCCESS(status))
        return status == STATUS_OBJECT_PATH_NOT_FOUND ? STATUS_OBJECT_NAME_NOT_FOUND : status;
    ULONG type = 0, start = SERVICE_DISABLED;
    if (!ReadDword(key.Value, u"Type", &type) || type != SERVICE_KERNEL_DRIVER) {
        TVHOST_LOG("service %s: not a kernel driver (Type)", logName.c_str());
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    // Only a Start that reads as disabled stops the service; demand start passes, and so does a
    // key without the value.
    if (ReadDword(key.Value, u"Start", &start) && start == SERVICE_DISABLED) {
        TVHOST_LOG("service %s: disabled", logName.c_str());
        return StatusDriverUnableToLoad;
    }
    std::vector<std::u16string> dependencies;
    // The result can be ignored: on false the list is empty, and the service counts as having no
    // dependencies.
    ReadStrings(key.Value, u"DependOnService", &dependencies);
    // The first failure ends the start, but dependencies started before it stay running.
    for (const std::u16string &dependency : dependencies) {
        NTSTATUS got = StartLocked(dependency, depth + 1);
        if (!NT_SUCCESS(got) && got != StatusImageAlreadyLoaded) {
            TVHOST_LOG("service %s not started: %s did not start", logName.c_str(), Printable(dependency).c_str());
            return StatusDependentServiceFailed;
        }
    }
    NTSTATUS loaded = Load(name, key.Value);
    if (Tried != nullptr)
        (*Tried)[id] = loaded;
    return loaded;
}

NTSTATUS ServiceManager::Load(const std::u16string &name, HANDLE key) {
    std::string logName = Printable(name);
    std::vector<std::u16string> image;
    std::string path;
    // image[0] exists whenever ReadStrings returns true, as it never does so with an empty list.
    if (!ReadStrings(key, u"ImagePath", &image) || !ResolveImagePath(ModuleFolder, image[0], &path)) {
        TVHOST_LOG("service %s: ImagePath missing, or not a module of %s", logName.c_str(), ModuleFolder.c_str());
        return STATUS_OBJECT_NAME_INVALID;
    }
    struct stat facts {};
    // Checked before dlopen, which fails with a null for any cause, so that a missing module gets
    // a status of its own.
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
        TVHOST_LOG("service %s not started: driver module %s is missing", logName.c_str(), path.c_str());
        return StatusDllNotFound;
    }
    // RTLD_NOW makes a module with unresolved functions fail here instead of in the middle of a
    // driver's work. RTLD_LOCAL keeps its symbols, DriverEntry among them, from serving other
    // modules' lookups.
    void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        TVHOST_LOG("service %s not started: cannot load %s: %s", logName.c_str(), path.c_str(), ::dlerror());
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(::dlsym(module, "DriverEntry"));
    if (entry == nullptr) {
        TVHOST_LOG("service %s not started: %s exports no DriverEntry", logName.c_str(), path.c_str());
        ::dlclose(module);
        // DriverEntry was never called, so this module could be closed, unlike one whose
        // DriverEntry failed.
        return StatusDriverEntrypointNotFound;
    }
    std::u16string registryPath = ServiceKeyOf(name);
    PDRIVER_OBJECT driver = nullptr;
    NTSTATUS status = tvnt::IoLoadDriver(reinterpret_cast<PCWSTR>(name.c_str()), entry,
                                         reinterpret_cast<PCWSTR>(registryPath.c_str()), &driver);
    if (!NT_SUCCESS(status)) {
        TVHOST_LOG("service %s not started: DriverEntry returned 0x%08X", logName.c_str(), (unsigned)status);
        // The module stays mapped: a failed driver may have left callbacks registered.
        return status;
    }
    // Recorded only after success. Dependencies were loaded before this point, so they have lower
    // Order values than the services that need them.
    Started[Upper(name)] = LoadedDriver{driver, module, NextOrder++};
    TVHOST_LOG("service %s started", logName.c_str());
    return STATUS_SUCCESS;
}

void ServiceManager::UnloadAll() {
    std::lock_guard guard(Lock);
    std::vector<LoadedDriver> running;
    for (auto &[id, entry] : Started)
        running.push_back(entry);
    // The map is sorted by name, so the start order comes back from Order, highest first. A
    // dependency with Order 0 is unloaded after the service with Order 1 that uses it.
    std::sort(running.begin(), running.end(), [](auto &a, auto &b) { return a.Order > b.Order; });
    for (LoadedDriver &entry : running)
        tvnt::IoUnloadDriver(entry.Driver);
    // Modules stay mapped until the process ends: threads or timers of a driver may
    // still be finishing their last instructions.
    Started.clear();
}

} // namespace tvhost
