// One machine for a whole manager test program, started in a state folder of its own: the
// engine library connects once per process, so every test of the program shares it. The
// machine ends with the program however it ends; at the end no machine serves the folder.
#pragma once

#include "e2e_support.h"
#include "engine_connection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace mgr::testing {

class MachineEnvironment : public ::testing::Environment {
public:
    // prefix names the program's temporary folder.
    explicit MachineEnvironment(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        Root = MakeTempFolder(prefix_);
        ASSERT_FALSE(Root.empty());
        Folder = Root + "/state";
        ::setenv("TELLVANE_HOME", Folder.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
        Host = std::make_unique<e2e::Machine>(Folder);
        ASSERT_TRUE(Host->Start()) << "the machine did not answer";
    }
    void TearDown() override {
        DisconnectEngine();
        if (Host)
            Host->Stop();
        Host.reset();
        // A machine a tool started on first use (tvcmd, when the test's had gone) goes too: the
        // folder is removed below, and a machine left on it keeps its devices mounted there.
        if (const pid_t pid = e2e::PidOnFile(Folder); pid > 0 && ::kill(pid, SIGTERM) == 0) {
            ADD_FAILURE() << "a machine the test did not start served " << Folder << ":\n"
                          << ReadWholeFile(Folder + "/host.log");
            EXPECT_TRUE(e2e::WaitGone(pid, 60000)) << "the machine a tool started did not stop";
        }
        std::error_code error;
        std::filesystem::remove_all(Root, error);
        EXPECT_FALSE(error) << Root << ": " << error.message();
    }

    static inline std::string Root, Folder;
    std::unique_ptr<e2e::Machine> Host;

private:
    std::string prefix_;
};

} // namespace mgr::testing
