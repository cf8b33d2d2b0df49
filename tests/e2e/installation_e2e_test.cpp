// Installing, removing and starting the drivers on a running machine, and what a machine
// started afterwards loads: the services and the root device the installer records.
#include <cstdlib>

#include <windows.h>

#include "e2e_support.h"

namespace e2e {
namespace {

class Installation : public E2eTest {
protected:
    // The subkeys of a key of the machine's registry, read as a tool reads them.
    std::vector<std::string> RegistrySubkeys(const std::u16string &path) {
        ::setenv("TELLVANE_HOME", Folder.c_str(), 1);
        std::vector<std::string> names;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return names;
        WCHAR name[256];
        DWORD length = 256;
        for (DWORD i = 0; RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
             i++, length = 256)
            names.emplace_back(name, name + length);
        RegCloseKey(key);
        return names;
    }
    size_t EngineStarts() const {
        std::string log = HostLog();
        size_t count = 0;
        for (size_t at = log.find("service TvEngine started"); at != std::string::npos;
             at = log.find("service TvEngine started", at + 1))
            count++;
        return count;
    }
    ProgramResult Client(const std::vector<std::string> &args) { return RunProgram(Folder, ClientPath(), args); }
    std::string Inf() const { return ProgramPath("tvport.inf"); }
};

TEST_F(Installation, UninstallLeavesAMachineWithoutEngineAndInstallBringsItBack) {
    StartMachine();
    // A new state folder comes with the drivers installed and running.
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Code, 0);
    ProgramResult started = Client({"start-engine"});
    EXPECT_EQ(started.Out, "start: ok\n") << started.Err; // already running counts as started

    ProgramResult removed = Client({"uninstall", Inf()});
    EXPECT_EQ(removed.Out, "uninstall: ok\n");
    ProgramResult again = Client({"uninstall", Inf()});
    EXPECT_EQ(again.Out, "uninstall: ok\n"); // nothing installed: still done
    ProgramResult noService = Client({"start-engine"});
    EXPECT_EQ(noService.Out, "start failed (err 1060)\n"); // ERROR_SERVICE_DOES_NOT_EXIST
    StopMachine();

    StartMachine();
    EXPECT_EQ(EngineStarts(), 1u); // the first boot's only
    ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_EQ(list.Code, 1);
    EXPECT_EQ(list.Err.substr(0, list.Err.find('\n') + 1), "tvcmd: cannot initialise tvapi (err 2)\n");
    EXPECT_NE(list.Err.find("tvcmd: list failed: the engine is not running\n"), std::string::npos) << list.Err;
    ProgramResult legacy = RunProgram(Folder, ProgramPath("tvlegacy"), {"/del:R"});
    EXPECT_EQ(legacy.Code, 1);
    EXPECT_NE(legacy.Err.find("tvcmd: cannot initialise tvapi (err 2)\n"), std::string::npos) << legacy.Err;
    ProgramResult client = Client({"auto-list"});
    EXPECT_EQ(client.Code, 1);
    EXPECT_EQ(client.Out, "connect failed (err 2)\n"); // ERROR_FILE_NOT_FOUND: no engine device

    // Installed twice: one root device; the second run starts the engine at once.
    ProgramResult first = Client({"install", Inf(), "0"});
    EXPECT_EQ(first.Out, "restart needed: 0\ninstall: ok\n") << first.Err;
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Code, 1); // not started yet
    ProgramResult second = Client({"install", Inf(), "1"});
    EXPECT_EQ(second.Out, "restart needed: 0\ninstall: ok\n") << second.Err;
    ProgramResult now = Tvcmd(Folder, {"list"});
    EXPECT_EQ(now.Code, 0) << now.Err;
    EXPECT_EQ(RegistrySubkeys(u"System\\CurrentControlSet\\Enum\\ROOT\\SCSIADAPTER"), std::vector<std::string>{"0000"});
    StopMachine();

    StartMachine(); // installed: the boot loads it
    EXPECT_EQ(EngineStarts(), 3u);
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Code, 0);
    EXPECT_EQ(Client({"uninstall", Inf()}).Out, "uninstall: ok\n");
    EXPECT_EQ(RegistrySubkeys(u"System\\CurrentControlSet\\Enum\\ROOT\\SCSIADAPTER"), std::vector<std::string>{});
}

} // namespace
} // namespace e2e
